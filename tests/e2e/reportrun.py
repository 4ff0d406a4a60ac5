"""A run folder for the report tests: a real physics run under a robot name
that HTML and URLs must escape, with its state log and an H.264 video of
the walked time (the stand-in's recorder is elsewhere; any video of the
right length will do here), and tools/report's page of it."""
import os
import shutil

import pytest

from conftest import clean_env, run, tool, WORLD

SECONDS_RUN = 24    # the warm-up and 14 s of walking: the replay is looked at 12 s and 20 s in
FRAME_RATE = 31.25  # one frame per two 16 ms steps
ROBOT = "r<&>\"'1"
TITLE = 'Gait <b>report</b> & "tests"'


def needs_tools():
    missing = [t for t in ("octave-cli", "gnuplot", "ffmpeg") if not shutil.which(t)]
    if missing:
        pytest.skip(f"{missing[0]} not found (bash tools/setup installs it)")


def make_report_run(controller, work):
    """(run folder, tools/report's CompletedProcess)"""
    needs_tools()
    folder = work / "run"
    folder.mkdir()
    env = {k: v for k, v in clean_env().items() if k != "HEXAPOD_SIM_LOG"}
    env.update(HEXAPOD_SIM_WORLD=WORLD, HEXAPOD_SIM_SECONDS=str(SECONDS_RUN), HEXAPOD_SIM_ROBOT=ROBOT,
               HEXAPOD_SIM_STATE="state.csv")
    with open(folder / "console.txt", "w") as console:
        r = run([controller, "120"], cwd=folder, env=env, stdout=console, stderr=console)
    assert r.returncode == 0, "the controller failed: " + (folder / "console.txt").read_text()[-300:]
    r = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc=size=320x180:rate={FRAME_RATE}",
             "-t", str(SECONDS_RUN), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
             folder / "video.mp4"])
    assert r.returncode == 0, "ffmpeg could not make a video: " + r.stderr
    return folder, run([tool("report"), folder, "--title", TITLE])


def report_made(folder, r):
    """tools/report ended 0 and printed the page's path"""
    page = folder / "report.html"
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(page), "tools/report printed " + r.stdout
    assert page.is_file() and page.stat().st_size, "no report.html"
    return page
