"""make run on a built tree is quiet: the note before the run, the
controller's own console, the line naming what the run left; nothing from
the package check, the build or make itself. Short runs, a failing encoder,
a phase that is no number, a world and seed."""
import json
import os

import pytest

from conftest import BUILD, SOURCE, executable, make_run_env, run



@pytest.fixture(scope="module")
def quiet(make_run, controller, tmp_path_factory):
    """what the controller prints for a run, and make run's screen for the same run"""
    work = tmp_path_factory.mktemp("make_run")
    (work / "direct").mkdir()
    direct = run([controller, "60"], cwd=work / "direct", env=make_run_env(HEXAPOD_SIM_SECONDS="14"))
    assert direct.returncode == 0, "the direct run failed"
    # an earlier run's video, state log and page, which this run (VIDEO=0) would not replace
    (work / "run").mkdir()
    for old in ("video.mp4", "state.csv", "report.html"):
        (work / "run" / old).write_text("left by an earlier run\n")
    r = make_run(f"BUILD={BUILD}", f"RUN_DIR={work}/run", f"LOG_DIR={work}/logs", "RUN_SECONDS=14", "VIDEO=0")
    return work, direct.stdout, r


# catches build, package or make output on the screen of a second run
def test_quiet_screen(quiet):
    work, console, r = quiet
    assert r.returncode == 0, r.stderr
    assert r.stderr == "", "make run wrote to standard error: " + r.stderr
    lines = r.stdout.split("\n")[:-1]
    assert lines[0] == (f"[run] walking at 60 degrees for 14 s in {work}/run/"
                        " ('WARNING: flag' lines are a normal event)")
    assert lines[-1].startswith("[run] ") and f"{work}/run/" in lines[-1], lines[-1]
    # between the two, exactly the controller's console
    assert "".join(line + "\n" for line in lines[1:-1]) == console


def test_quiet_run_leaves_its_files_and_no_earlier_video(quiet):
    work = quiet[0]
    assert (work / "run" / "Robot_hexapod.m").is_file() and (work / "run" / "hexapod.txt").is_file()
    assert not (work / "run" / "video.mp4").exists(), "an earlier run's video.mp4 is left beside this run's page"


# what made the run: run.json, named at the page's top
def test_run_json_and_the_page(quiet, controller):
    work = quiet[0]
    facts = json.loads((work / "run" / "run.json").read_text())
    assert set(facts) == {"phase", "world", "world_parameters", "seed", "seconds", "video_size",
                          "controller_version", "standin_version", "build_type", "host", "started", "command",
                          "settings", "non_default", "cwd", "controller_sha256", "world_file", "world_files"}
    worlds = os.path.dirname(facts["world_file"])
    assert set(facts["world_files"]) == {os.path.join(worlds, n) for n in
                                         ("hexapod.xml", "hexapod_robot.xml", "ground_grid.png")}, facts
    assert facts["non_default"] == {} and os.path.samefile(facts["cwd"], work / "run")
    assert (facts["phase"], facts["world"], facts["seconds"], facts["video_size"]) == (60.0, "flat", 14.0, None)
    assert facts["build_type"] and facts["controller_version"] and facts["started"].endswith("Z")
    assert os.path.realpath(facts["command"][0]) == controller and facts["command"][1:] == ["60"], facts
    page = (work / "run" / "report.html").read_text()
    assert '<table class="facts">' in page, "the page does not show run.json's facts"
    assert 'data-walk-figure="gait_diagram_strides"' in page, "the page does not show this run's gait diagram"


@pytest.fixture(scope="module")
def short(make_run, tmp_path_factory):
    """a run shorter than the warm-up, in a folder whose name has spaces,
    whose encoder fails, then the same without a video"""
    work = tmp_path_factory.mktemp("short")
    (work / "bin").mkdir()
    executable(work / "bin" / "ffmpeg", '#!/bin/sh\ncat > /dev/null\necho "disk full" >&2\nexit 1\n')
    folder = work / "my runs" / "short run"
    env = make_run_env(PATH=f"{work}/bin:{os.environ['PATH']}")
    failing = make_run(f"BUILD={BUILD}", f"RUN_DIR={folder}", f"LOG_DIR={work}/my logs", "RUN_SECONDS=5", env=env)
    without = make_run(f"BUILD={BUILD}", f"RUN_DIR={folder}", f"LOG_DIR={work}/my logs", "RUN_SECONDS=5",
                       "VIDEO=0")
    return work, folder, failing, without


# catches the report's refusal of the short run failing make run (exit 2),
# RUN_DIR split into two folders, and a promised video that failed without
# a word from make run
def test_short_run_whose_video_fails(short):
    work, folder, r, _ = short
    assert r.returncode != 0, "the page lacks the promised video, and make run ended 0"
    assert (folder / "Robot_hexapod.m").is_file() and (folder / "report.html").is_file()
    assert not (work / "my").exists() and not (work / "runs" / "short").exists(), \
        "RUN_DIR with spaces was split into several folders"
    assert "[sim] video video.mp4 not written: ffmpeg exited with status 1: disk full" in r.stderr.splitlines()
    out = r.stdout.splitlines()
    assert f"[run] no video: the stand-in could not record {folder}/video.mp4 (see the [sim] line above)" in out
    assert any(line.startswith("[run] note: the run ends within the controller's 10 s warm-up, too short for gait"
                               " measures") for line in out), r.stdout
    assert any(line.startswith("[report] the page lacks a part") for line in out), r.stdout
    assert "state log" not in r.stdout, "a whole state log was reported as failed"


# the same short run without a video: the page is whole but for the gait
# measures, which a run inside the warm-up cannot have, so make run ends 0
def test_short_run_without_video(short):
    r = short[3]
    assert r.returncode == 0, r.stdout
    assert any(line.startswith("[run] note: the run ends within the controller's 10 s warm-up")
               for line in r.stdout.splitlines()), r.stdout


# a phase lag that is no number is refused before the package check and the
# build, in one line (the controller would walk it at 0 degrees)
def test_phase_that_is_no_number(make_run, tmp_path):
    r = make_run(f"BUILD={BUILD}", f"RUN_DIR={tmp_path}/sixty", f"LOG_DIR={tmp_path}/sixty_logs", "PHASE=sixty")
    assert r.returncode != 0
    assert r.stdout == ("[run] PHASE=sixty: expected the phase lag in degrees, a decimal number such as 60 or"
                        " -22.5\n")
    assert not (tmp_path / "sixty").exists() and not (tmp_path / "sixty_logs").exists()


# WORLD and SEED reach the stand-in (a relative world file from make's
# folder): the state log's header names them
def test_world_and_seed_reach_the_run(make_run, tmp_path):
    r = make_run(f"BUILD={BUILD}", f"RUN_DIR={tmp_path}/world", f"LOG_DIR={tmp_path}/world_logs", "RUN_SECONDS=1",
                 "VIDEO=0", "WORLD=sim/worlds/rough.xml", "SEED=4")
    assert r.returncode == 0, r.stderr
    with open(tmp_path / "world" / "state.csv") as f:
        header = f.readline().rstrip("\n")
    assert header.endswith(f" world={SOURCE}/sim/worlds/rough.xml seed=4"), header
    assert r.stdout.startswith(f"[run] walking at 60 degrees for 1 s in world sim/worlds/rough.xml with seed 4 in"
                               f" {tmp_path}/world/"), r.stdout
