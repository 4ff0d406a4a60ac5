"""A small real threshold search (tools/sweep --threshold): the payload at
phase 60 between 1 and 2 kg, which walking gives way in, and a gentle slope
it walks at both ends of, over two seeds. Its thresholds are those the
bisection gives from the runs the table holds, every run keeps its folder,
run.json and page, and the sweep's page shows the atlas and links them."""
import csv
import json
import shutil
import sys
from decimal import Decimal

import subprocess

import pytest

from conftest import TOOLS, clean_env, needs_mujoco, run, tool

sys.path.insert(0, TOOLS)
from hexapod.sweeps import threshold  # noqa: E402  (the bisection replayed on the table)

pytestmark = [needs_mujoco,
              pytest.mark.skipif(not shutil.which("gnuplot"), reason="gnuplot not found (bash tools/setup installs it)")]

SEEDS = (1, 2)


ARGS = ["--threshold", "payload:mass=1:2", "--threshold", "slope:angle=0:4", "--tolerance", "0.25",
        "--tolerance", "1", "--phases", "60", "--seeds", "1,2", "--seconds", "30", "--jobs", "4"]


def search(controller, out, *more):
    env = {k: v for k, v in clean_env().items() if k != "HEXAPOD_SIM_SEED"}
    return run([tool("sweep"), *ARGS, *more, "--controller", controller, "--out", out], env=env)


@pytest.fixture(scope="module")
def searched(controller, tmp_path_factory):
    out = tmp_path_factory.mktemp("threshold") / "search"
    r = search(controller, out)
    assert r.returncode == 0, "the search failed: " + r.stderr[-800:]
    with open(out / "sweep.csv", newline="") as f:
        table = list(csv.DictReader(f))
    with open(out / "thresholds.csv", newline="") as f:
        found = list(csv.reader(f))
    return out, r, table, found


def walked(row):
    speed = row["steady_net_speed"]
    return row["status"] == "ok" and speed != "" and float(speed) >= threshold.WALKING_SPEED


def test_the_thresholds_are_the_bisection_of_the_runs_the_table_holds(searched):
    _, _, table, found = searched
    assert found[0] == list(threshold.COLUMNS)
    rows = {(r[1], r[2]): r for r in found[1:]}
    assert set(rows) == {("payload", "mass"), ("slope", "angle")} and all(r[0] == "60" for r in found[1:])
    for (family, key), (low, high, tolerance) in {("payload", "mass"): ("1", "2", "0.25"),
                                                  ("slope", "angle"): ("0", "4", "1")}.items():
        midpoints, runs = [], 0
        for seed in SEEDS:
            at = {Decimal(r["world"].split("=")[1]): walked(r) for r in table
                  if r["world"].startswith(f"{family}:{key}=") and r["seed"] == str(seed)}
            search = threshold.bisect(at.__getitem__, Decimal(low), Decimal(high), Decimal(tolerance),
                                      threshold.HARDER_UP)
            assert set(search.answers) == set(at), "the table holds other runs than the search's"
            midpoints.append(search.midpoint)
            runs += search.runs
        row = rows[(family, key)]
        assert row[6:8] == ["2", str(runs)]
        if all(m is not None for m in midpoints):
            assert row[8] == "ok"
            assert float(row[3]) == pytest.approx(float(sum(midpoints)) / 2, abs=1e-6)
            assert float(row[4]) < float(row[3]) < float(row[5]) or row[4] == row[3] == row[5]
        else:
            assert row[3:6] == ["", "", ""] and row[8] != "ok"
    # the payload gives way inside its range; the gentle slope is walked at both ends
    assert rows[("payload", "mass")][8] == "ok"
    assert rows[("slope", "angle")][8] == "walks at both ends: seeds 1, 2"


def test_every_run_keeps_its_folder_record_and_page(searched):
    out, r, table, _ = searched
    with open(out / "sweep.json") as f:
        record = json.load(f)
    assert record["plan"]["walking_speed"] == threshold.WALKING_SPEED
    assert len(record["plan"]["runs"]) == len(table)
    for row in table:
        folder = out / row["world"].replace(":", "+").replace("=", "_") / f"phase_{row['phase']}"
        folder = folder.parent.with_name(folder.parent.name + f"_seed{row['seed']}") / folder.name
        with open(folder / "run.json") as f:
            assert json.load(f)["sweep_id"] == record["sweep_id"]
        assert (folder / "report.html").stat().st_size
    page = (out / "report.html").read_text()
    assert "Where walking gives way" in page and '<img src="thresholds.png"' in page
    assert page.count("/report.html\">page</a>") == len(table)
    assert (out / "thresholds.png").read_bytes().endswith(b"IEND\xaeB`\x82")
    assert "sweep: threshold: phase 60 slope angle: walks at both ends: seeds 1, 2" in r.stderr.splitlines()


def gnu_parallel():
    """GNU parallel, not moreutils' parallel of the same name"""
    try:
        return "GNU parallel" in subprocess.run(["parallel", "--version"], capture_output=True, text=True).stdout
    except OSError:
        return False


@pytest.mark.skipif(not gnu_parallel(), reason="GNU parallel not found: install Debian's parallel (bash tools/setup)")
def test_through_gnu_parallel_it_finds_what_the_local_search_finds(searched, controller, tmp_path):
    out, _, _, _ = searched
    r = search(controller, tmp_path / "parallel", "--no-run-pages", "--parallel", "parallel -j 4 --halt never")
    assert r.returncode == 0, "the search through GNU parallel failed: " + r.stderr[-800:]
    for name in ("thresholds.csv", "sweep.csv"):
        assert (tmp_path / "parallel" / name).read_bytes() == (out / name).read_bytes(), name
    rounds = sorted(p.name for p in (tmp_path / "parallel" / ".parallel").iterdir())
    assert rounds == [f"round_{n}.sh" for n in range(1, len(rounds) + 1)] and len(rounds) == 1 + 2
