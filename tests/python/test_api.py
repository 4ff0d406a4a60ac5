"""The notebook's tools (hexapod.load_run, run, load_sweep) on the synthetic
state log and on real runs and a real sweep of the controller: the state
log's columns, the measures of a window against gait.json's and the
gait-measures tool's, planted files refused as the page refuses them, a
failed run's [sim] line, and a sweep's records with its parameter columns."""
import csv
import json
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import hexapod
from conftest import TOOLS
from hexapod.base.errors import BadFile, Failure
from hexapod.gait import measures as gm
from hexapod.io import table
from hexapod.pages import sweep_page
from hexapod.io.runfolder import RunFolder

from statelog import header, synthetic_log

CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")
needs_controller = pytest.mark.skipif(not CONTROLLER, reason="HEXAPOD_TEST_CONTROLLER not set")
SECONDS = 22   # a steady window of four strides after the 10 s warm-up


@pytest.fixture
def synthetic(tmp_path):
    """a run folder holding the synthetic state log of a 30 s walk alone"""
    synthetic_log(tmp_path / "state.csv", seconds=30.0, period=1.0, work=0.05)
    return tmp_path


def with_controller(make):
    """make() with HEXAPOD_CONTROLLER the test's controller"""
    before = os.environ.get("HEXAPOD_CONTROLLER")
    os.environ["HEXAPOD_CONTROLLER"] = CONTROLLER
    try:
        return make()
    finally:
        if before is None:
            del os.environ["HEXAPOD_CONTROLLER"]
        else:
            os.environ["HEXAPOD_CONTROLLER"] = before


@pytest.fixture(scope="module")
def real_run(tmp_path_factory):
    """a real 22 s walk by hexapod.run, and its page's gait.json (tools/report)"""
    if not CONTROLLER:
        pytest.skip("HEXAPOD_TEST_CONTROLLER not set")
    folder = str(tmp_path_factory.mktemp("run") / "walk")
    run = with_controller(lambda: hexapod.run(60, world="slope:angle=5", seconds=SECONDS, seed=3, out=folder))
    subprocess.run([os.path.join(TOOLS, "report"), folder, "--expect-state", "--no-trace-figures"], check=True, capture_output=True)
    return run


def rewrite_column(path, name, value):
    """the state log at path with every field of column name set to value"""
    with open(path, newline="") as f:
        first = f.readline()
        rows = list(csv.reader(f))
    k = rows[0].index(name)
    for r in rows[1:]:
        r[k] = value
    with open(path, "w", newline="") as f:
        f.write(first)
        csv.writer(f).writerows(rows)


def test_the_state_log_is_every_column_as_floats_an_empty_field_nan(synthetic):
    path = synthetic / "state.csv"
    rewrite_column(path, "q_hip_r0_rad", "")   # a motor the model lacks
    run = hexapod.load_run(str(synthetic))
    assert list(run.state) == header(work=True)
    assert all(v.dtype == float and len(v) == round(30 / 0.016) for v in run.state.values())
    assert run.state["t_s"][0] == pytest.approx(0.016) and run.state["t_s"][-1] == pytest.approx(30.0)
    assert np.isnan(run.state["q_hip_r0_rad"]).all() and np.isfinite(run.state["x_m"]).all()
    assert run.settings["total_mass_kg"] == "1"
    assert run.info is None and run.replay is None


def test_the_default_window_is_the_gait_measures_tools(synthetic):
    """the whole walk from the warm-up: what gait-measures (and so gait.json) gives"""
    run = hexapod.load_run(str(synthetic))
    whole = run.measures()
    assert whole == gm.measure_file(str(synthetic / "state.csv"))
    assert whole["steady"]["strides"] >= 3


def test_a_window_is_measured_from_its_start_to_its_end(synthetic):
    run = hexapod.load_run(str(synthetic))
    whole, part = run.measures(), run.measures(15, 25)
    assert whole["walked_seconds"] == pytest.approx(20, abs=0.05)
    assert part["walked_seconds"] == pytest.approx(10, abs=0.05)
    assert part["distance"] == pytest.approx(whole["distance"] / 2, rel=0.02)
    # the walk runs at one speed: a window of it has that speed too
    assert part["net_speed"] == pytest.approx(0.1, rel=0.02) == whole["net_speed"]
    assert 15 <= part["steady"]["start"] < part["steady"]["end"] <= 25
    assert part["steady"]["strides"] < whole["steady"]["strides"]
    assert run.measures(end=20)["walked_seconds"] == pytest.approx(10, abs=0.05)


def test_a_window_too_short_says_so_as_a_short_run_does(synthetic):
    run = hexapod.load_run(str(synthetic))
    short = run.measures(12, 13.5)
    assert short["steady"] is None and "too short for a steady window" in short["steady_note"]
    after = run.measures(40)
    assert after["net_speed"] is None and after["walk_note"].startswith("no walk: the log ends at 30 s")


@pytest.mark.parametrize("start, end, message", [
    (-1, None, "start -1: expected seconds"),
    (20, 15, "end 15: expected seconds of t_s after the start, 20 s"),
    (None, 5, "end 5: expected seconds of t_s after the start, 10 s"),
    (math.nan, None, "start nan"),
], ids=["negative-start", "end-before-start", "end-in-the-warm-up", "not-a-number"])
def test_a_window_that_is_none_is_refused(synthetic, start, end, message):
    with pytest.raises(ValueError, match=message):
        hexapod.load_run(str(synthetic)).measures(start, end)


@pytest.mark.parametrize("name", ["state.csv", "run.json", "replay.js"])
def test_a_planted_link_is_refused(synthetic, tmp_path_factory, name):
    outside = tmp_path_factory.mktemp("outside") / name
    if name == "state.csv":
        os.replace(synthetic / name, outside)
    else:
        outside.write_text("{}")
    os.symlink(outside, synthetic / name)
    with pytest.raises(BadFile) as e:
        hexapod.load_run(str(synthetic))
    assert str(e.value) == f"{synthetic / name}: is a link: refused"


@pytest.mark.parametrize("name, text, message", [
    ("replay.js", "// hexapod replay\nalert(1);\n", "replay.js:2: not a replay: expected window.HEXAPOD_REPLAY"),
    ("run.json", "[1]", "run.json: not a JSON object"),
    ("state.csv", None, "state.csv:500: x_m is 'x', not a number"),
], ids=["replay-not-the-stand-ins", "run-json-no-object", "state-log-no-number"])
def test_a_file_not_of_its_form_is_one_bad_file_line(synthetic, name, text, message):
    if text is None:
        lines = (synthetic / name).read_text().split("\n")
        lines[499] = lines[499].replace(lines[499].split(",")[2], "x", 1)
        (synthetic / name).write_text("\n".join(lines))
    else:
        (synthetic / name).write_text(text)
    with pytest.raises(BadFile) as e:
        hexapod.load_run(str(synthetic))
    assert str(e.value).startswith(str(synthetic / message.split(":")[0])) and message in str(e.value)
    assert "\n" not in str(e.value)


def test_a_folder_without_a_state_log_is_refused(tmp_path):
    with pytest.raises(BadFile, match="state.csv: no such file: the run kept no state log"):
        hexapod.load_run(str(tmp_path))


@needs_controller
def test_a_real_run_has_its_record_replay_and_gait_json(real_run):
    info = real_run.info
    assert (info["phase"], info["world"], info["world_parameters"], info["seed"], info["seconds"]) == \
        (60.0, "slope:angle=5", {"angle": 5.0}, 3, float(SECONDS))
    assert info["settings"]["HEXAPOD_SIM_STATE"] == "state.csv" and "HEXAPOD_SIM_VIDEO" not in info["settings"]
    assert real_run.state["t_s"][-1] == pytest.approx(SECONDS)
    assert real_run.replay["world"] == "slope:angle=5" and len(real_run.replay["frames"]) > 100
    with open(os.path.join(real_run.folder, "gait.json")) as f:
        page = json.load(f)
    assert json.loads(json.dumps(real_run.measures())) == page
    part = real_run.measures(14, 20)
    assert part["rows"] < page["rows"] and part["walked_seconds"] == pytest.approx(6, abs=0.02)
    assert part["steady"] is None or part["steady"]["start"] >= 14


@needs_controller
def test_a_failed_run_raises_with_the_stand_ins_line(tmp_path):
    with pytest.raises(Failure, match=r"failed \(exit status 2\): \[sim\] HEXAPOD_SIM_WORLD=slope:angle=99: "):
        with_controller(lambda: hexapod.run(30, world="slope:angle=99", seconds=1, out=str(tmp_path)))
    assert "[sim]" in (tmp_path / "console.txt").read_text()


@pytest.fixture(scope="module")
def real_sweep(tmp_path_factory):
    """a real sweep of two phases over three worlds by parameter and one named"""
    if not CONTROLLER:
        pytest.skip("HEXAPOD_TEST_CONTROLLER not set")
    out = tmp_path_factory.mktemp("sweep") / "out"
    argv = [os.path.join(TOOLS, "sweep"), "--phases", "60,120", "--seconds", str(SECONDS), "--jobs", "4",
            "--worlds", "slope:angle=0:5:5;rough:height=0.01,seed=3;flat", "--seeds", "none",
            "--out", str(out),
            "--controller", CONTROLLER]
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
    subprocess.run(argv, check=True, capture_output=True, env=env)
    return out


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


@needs_controller
def test_a_sweep_is_one_record_per_run_with_its_parameters(real_sweep):
    lines = read_csv(real_sweep / "sweep.csv")
    assert lines[0] == table.GRID_COLUMNS + ["angle", "height"]
    assert [r[-2:] for r in lines[1:]] == [["0", ""]] * 2 + [["5", ""]] * 2 + [["", "0.01"]] * 2 + [["", ""]] * 2
    records = hexapod.load_sweep(str(real_sweep))
    assert [(r["family"], r["angle"], r["height"], r["seed"], r["phase"]) for r in records] == [
        ("slope", 0.0, None, None, 60.0), ("slope", 0.0, None, None, 120.0),
        ("slope", 5.0, None, None, 60.0), ("slope", 5.0, None, None, 120.0),
        ("rough", None, 0.01, 3, 60.0), ("rough", None, 0.01, 3, 120.0),
        ("flat", None, None, None, 60.0), ("flat", None, None, None, 120.0)]
    for record, row in zip(records, lines[1:]):
        fields = dict(zip(lines[0], row))
        assert record["status"] == fields["status"] == "ok"
        for key in ("net_speed", "cost_of_transport", "path_speed", "steady_cost_of_transport"):
            assert record[key] == float(fields[key])
        with open(os.path.join(record["folder"], "measures.json")) as f:
            steady = json.load(f)["steady"]
        assert (record["gait"], record["strides"], record["positive_work"], record["energy_per_metre"]) == \
            (steady["gait"], steady["strides"], steady["positive_work"], steady["energy_per_metre"])
        assert record["strides"] >= 3


@needs_controller
def test_a_table_without_the_parameter_columns_still_reads(real_sweep, tmp_path):
    """a table of before the parameter columns: the page and load_sweep read
    it by its columns' names, and --collect writes them again"""
    old = tmp_path / "old"
    shutil.copytree(real_sweep, old, symlinks=True)
    lines = read_csv(old / "sweep.csv")
    with open(old / "sweep.csv", "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(r[:-2] for r in lines)
    rows, problems = sweep_page.read_table(RunFolder(str(old)))
    assert not problems and len(rows) == 8
    assert hexapod.load_sweep(str(old)) == [dict(r, folder=r["folder"].replace(str(real_sweep), str(old)))
                                            for r in hexapod.load_sweep(str(real_sweep))]
    subprocess.run([os.path.join(TOOLS, "sweep"), "--collect", "--phases", "60,120", "--seconds", str(SECONDS),
                    "--worlds", "slope:angle=0:5:5;rough:height=0.01,seed=3;flat", "--seeds", "none", "--out", str(old)],
                   check=True, capture_output=True)
    assert read_csv(old / "sweep.csv") == lines

