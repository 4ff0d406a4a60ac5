"""make run keeps one run to a folder: a second make run into a folder a run
is using is one [run] line and removes nothing; of two started together one
walks and the other leaves nothing of its own; a lock file planted as a link
is refused, unfollowed."""
import json
import os
import signal
import subprocess
import time

import pytest

from conftest import BUILD, SOURCE, make_run_env


@pytest.fixture
def walking(make_run, tmp_path):
    """a first run that walks for long, in its own process group, stopped by its pid"""
    busy = tmp_path / "busy"
    log = open(tmp_path / "first.txt", "w")
    first = subprocess.Popen(["make", "run", f"BUILD={BUILD}", f"RUN_DIR={busy}", f"LOG_DIR={tmp_path}/busy_logs",
                              "RUN_SECONDS=100000", "VIDEO=0"], cwd=SOURCE, env=make_run_env(),
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    try:
        for _ in range(600):
            if (busy / "run.json").is_file() and (busy / "state.csv").is_file() and (busy / "state.csv").stat().st_size:
                break
            time.sleep(0.1)
        yield busy
    finally:
        try:
            os.killpg(first.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        first.wait(timeout=60)
        log.close()


# a second run while the first walks: refused at once, the first's run.json
# and state log untouched
def test_second_run_into_a_busy_folder(make_run, walking, tmp_path):
    busy = walking
    assert (busy / "state.csv").is_file() and (busy / "state.csv").stat().st_size, \
        "the first run never walked: " + (tmp_path / "first.txt").read_text()[-300:]
    facts = (busy / "run.json").read_bytes()
    inode = (busy / "state.csv").stat().st_ino
    r = make_run(f"BUILD={BUILD}", f"RUN_DIR={busy}", f"LOG_DIR={tmp_path}/second_logs", "RUN_SECONDS=1", "VIDEO=0",
                 "PHASE=30")
    assert r.returncode != 0, "a second run into a busy folder: exit status 0"
    assert r.stdout == (f"[run] {busy}: another run is using this folder; wait for it to end, or name another with"
                        " RUN_DIR=\n"), r.stdout
    assert (busy / "run.json").read_bytes() == facts, "a second run into a busy folder replaced its run.json"
    assert (busy / "state.csv").stat().st_ino == inode, "a second run into a busy folder removed its state log"


# two runs started together: one walks and its page is its own, the other is
# one line and leaves nothing of its own
def test_two_runs_started_together(make_run, tmp_path):
    both = tmp_path / "both"
    both.mkdir()
    runs = {}
    for phase in (30, 45):
        out = open(tmp_path / f"both_{phase}.txt", "w")
        runs[phase] = (subprocess.Popen(
            ["make", "run", f"BUILD={BUILD}", f"RUN_DIR={both}", f"LOG_DIR={tmp_path}/both_logs_{phase}",
             "RUN_SECONDS=30", "VIDEO=0", f"PHASE={phase}"], cwd=SOURCE, env=make_run_env(),
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT), out)
    status = {}
    for phase, (p, out) in runs.items():
        status[phase] = p.wait(timeout=240)
        out.close()
    walked = [p for p, s in status.items() if s == 0]
    assert len(walked) == 1, f"two runs started together: exit statuses {status}"
    winner, loser = walked[0], ({30, 45} - set(walked)).pop()
    said = (tmp_path / f"both_{loser}.txt").read_text().splitlines()
    assert said[0].startswith(f"[run] {both}: another run is using this folder"), said[:5]
    assert len([line for line in said if not line.startswith("make: ***")]) == 1, said[:5]
    assert json.loads((both / "run.json").read_text())["phase"] == float(winner), "run.json is not the walking run's"
    page = (both / "report.html").read_text()
    assert "<title>Run of " in page and f"phase lag {winner}" in page.split("<title>", 1)[1].split("</title>")[0], \
        "the page's title is not the walking run's"


# a lock file planted as a link out of the folder: refused, unfollowed,
# nothing removed
def test_lock_file_planted_as_a_link(make_run, tmp_path):
    planted = tmp_path / "planted"
    planted.mkdir()
    (planted / "report.html").write_text("left by an earlier run\n")
    os.symlink(tmp_path / "elsewhere", planted / ".sweep.lock")
    r = make_run(f"BUILD={BUILD}", f"RUN_DIR={planted}", f"LOG_DIR={tmp_path}/planted_logs", "RUN_SECONDS=1",
                 "VIDEO=0")
    assert r.returncode != 0
    assert r.stdout == f"[run] {planted}/.sweep.lock: is a link: refused\n", r.stdout
    assert not (tmp_path / "elsewhere").exists(), "a lock file that is a link was followed"
    assert (planted / "report.html").read_text() == "left by an earlier run\n", "the folder was emptied anyway"
