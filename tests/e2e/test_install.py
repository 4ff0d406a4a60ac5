"""An installed tree works on its own: installed into a temporary prefix, the
controller walks in the installed physics world from a folder outside the
source tree, the installed sweep runs the installed controller, the
installed plot tool reads a trace script, and the documentation is there."""
import csv
import json
import os
import shutil

import pytest

from conftest import BUILD, SOURCE, needs_mujoco, run

pytestmark = needs_mujoco


def own_env(**extra):
    """nothing of the caller's may point the installed tree back at the sources"""
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_") and k != "HEXAPOD_CONTROLLER"}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not BUILD:
        pytest.skip("HEXAPOD_TEST_BUILD_DIR not set (CTest sets it)")
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    r = run(["cmake", "--install", BUILD, "--prefix", prefix])
    assert r.returncode == 0, f"cmake --install {BUILD} --prefix {prefix}:\n{r.stdout}{r.stderr}"
    return prefix


@pytest.fixture(scope="module")
def walk(prefix):
    """a short walk with no HEXAPOD_SIM_WORLD, in a folder outside the source tree"""
    folder = prefix.parent / "walk"
    folder.mkdir()
    r = run([prefix / "bin" / "hexapod_controller", "120"], cwd=folder,
            env=own_env(HEXAPOD_SIM_SECONDS="3", HEXAPOD_SIM_LOG="calls.csv"))
    return folder, r


# catches a missing install rule: every piece the tree needs is in place
@pytest.mark.parametrize("path", [
    "bin/hexapod_controller", "bin/hexapod_world_files", "bin/hexapod-plot-trace", "bin/hexapod-sweep",
    "share/hexapod/worlds/hexapod.xml", "share/hexapod/worlds/hexapod_robot.xml", "share/doc/hexapod/README.md",
], ids=lambda p: p.replace("/", "_"))
def test_installed(prefix, path):
    assert os.path.lexists(prefix / path), "not installed: " + path


# catches a tool or a docs page left out of the globs
def test_every_tool_and_docs_page_installed(prefix):
    tools = [n for n in os.listdir(os.path.join(SOURCE, "tools"))
             if n != "setup" and os.path.isfile(os.path.join(SOURCE, "tools", n))]
    missing = [n for n in tools if not os.access(prefix / "share" / "hexapod" / "tools" / n, os.X_OK)]
    assert not missing, "tools not installed: " + ", ".join(missing)
    docs = os.listdir(os.path.join(SOURCE, "docs"))
    missing = [n for n in docs if not (prefix / "share" / "doc" / "hexapod" / "docs" / n).is_file()]
    assert not missing, "docs not installed: " + ", ".join(missing)


# catches a controller that finds no world of its own: the physics world's
# torso centre stands about 0.1 m up; the physics-free GPS stays at 0
def test_walks_in_the_installed_world(walk):
    folder, r = walk
    assert r.returncode == 0, r.stderr
    rows = [line for line in (folder / "Robot_hexapod.m").read_text().splitlines() if line[:1].isdigit()]
    assert len(rows) == 188, "the trace script does not hold 188 rows"
    height = None
    with open(folder / "calls.csv", newline="") as f:
        for row in csv.reader(f):
            if len(row) > 3 and row[1] == "wb_gps_get_values":
                height = float(row[3].split(";")[1])
    assert height is not None and height > 0.05, f"the torso's centre ends at {height} m: not the physics world"


# catches the installed controller reading the source tree's world: a broken
# installed world must be the one that is refused
def test_broken_installed_world_is_the_one_refused(prefix, walk):
    world = prefix / "share" / "hexapod" / "worlds" / "hexapod.xml"
    good = world.read_bytes()
    try:
        world.write_text("<mujoco>\n")
        r = run([prefix / "bin" / "hexapod_controller", "120"], cwd=walk[0], env=own_env(HEXAPOD_SIM_SECONDS="1"))
    finally:
        world.write_bytes(good)
    assert r.returncode == 2, r.stderr
    assert any(line.startswith(f"[sim] cannot load world {prefix}/") and "share/hexapod/worlds/hexapod.xml: " in line
               for line in r.stderr.splitlines()), r.stderr


# catches a sweep that runs the source tree's controller, or none: a 2-gait
# sweep from outside the source tree through the bin/ link
def test_installed_sweep_runs_the_installed_controller(prefix):
    sweep = prefix / "bin" / "hexapod-sweep"
    r = run([sweep, "--print-commands", "--phases", "60,120", "--out", "sw"], cwd=prefix.parent, env=own_env())
    assert f"{prefix}/bin/hexapod_controller" in r.stdout + r.stderr, \
        "does not run the installed controller: " + (r.stdout + r.stderr).split("\n")[0]
    r = run([sweep, "--phases", "60,120", "--seconds", "14", "--jobs", "2", "--out", "sw"], cwd=prefix.parent,
            env=own_env())
    assert r.returncode == 0, r.stderr
    table = (prefix.parent / "sw" / "sweep.csv").read_text()
    assert sum(line.endswith(",ok") for line in table.splitlines()) == 2, table
    # each run records the installed world's files, as the installed stand-in finds them
    records = sorted((prefix.parent / "sw").glob("**/run.json"))
    assert len(records) == 2
    worlds = prefix / "share" / "hexapod" / "worlds"
    for record in records:
        files = json.loads(record.read_text())["world_files"]
        assert sorted(files) == [str(worlds / n) for n in ("ground_grid.png", "hexapod.xml", "hexapod_robot.xml")]


# catches a plot tool that cannot run installed: it refuses a file that is
# not a trace script, and plots the walk's where Octave is installed
def test_installed_plot_tool_refuses_what_is_no_trace(prefix):
    (prefix.parent / "not_a_trace.m").write_text("x = 1;\n")
    r = run([prefix / "bin" / "hexapod-plot-trace", prefix.parent / "not_a_trace.m"])
    assert r.returncode == 1, r.stderr


@pytest.mark.skipif(not shutil.which("octave-cli"), reason="octave-cli not found: the plot is left out")
def test_installed_plot_tool_plots_the_walk(prefix, walk):
    folder, _ = walk
    r = run([prefix / "bin" / "hexapod-plot-trace", folder / "Robot_hexapod.m"])
    assert r.returncode == 0, r.stderr
    for i in (1, 2, 3, 4):
        path = folder / f"hexapod_figure{i}.png"
        assert path.is_file() and path.stat().st_size > 0, f"no hexapod_figure{i}.png"
