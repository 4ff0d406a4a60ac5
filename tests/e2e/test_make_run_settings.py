"""make run against what a user (or a script quoting one) may hand it: no
quote, backtick, $(...), ;, newline or make function in a setting is ever
run; a PHASE, RUN_SECONDS, VIDEO or JOBS that is no such value is one [run]
line, before anything is made; the run is in the folder RUN_DIR names,
whatever CDPATH says or cd makes of a -."""
import os
import shutil

import pytest

from conftest import BUILD, SOURCE, executable, make_run_env

# values that each try to run "hexapod_mark NAME" (NAME written as @) from
# one quoting or another: the shell's, or make's own $(shell)
PAYLOADS = [
    ("backtick", "1`hexapod_mark @`"),
    ("dollar_paren", "1$(hexapod_mark @)"),
    ("single_quote", "1'; hexapod_mark @; '"),
    ("double_quote", '1"; hexapod_mark @; "'),
    ("semicolon", "1; hexapod_mark @"),
    ("newline", "1\nhexapod_mark @"),
    ("make_shell", "1$(shell hexapod_mark @)"),
]


@pytest.fixture
def marked(make_run, tmp_path):
    """(make, work): make run with a PATH whose hexapod_mark NAME leaves ran.NAME in work"""
    (tmp_path / "bin").mkdir()
    executable(tmp_path / "bin" / "hexapod_mark", f'#!/bin/sh\ntouch "{tmp_path}/ran.$1"\n')
    env = make_run_env(PATH=f"{tmp_path}/bin:{os.environ['PATH']}")

    def make(*settings):
        return make_run(*settings, env=env)
    return make, tmp_path


def commands_ran(work):
    """the names whose values ran a command"""
    return sorted(n[len("ran."):] for n in os.listdir(work) if n.startswith("ran."))


# paths: a folder of each such name, and the run in it whole; a world and a
# seed the stand-in refuses, having run nothing
@pytest.mark.parametrize("payload", [p for _, p in PAYLOADS], ids=[i for i, _ in PAYLOADS])
def test_paths_world_and_seed_run_nothing(marked, payload):
    make, work = marked
    folder, logs = work / "runs" / payload.replace("@", "RUN_DIR"), work / "logs" / payload.replace("@", "LOG_DIR")
    tree = work / "trees" / payload.replace("@", "BUILD")
    tree.parent.mkdir(parents=True)
    os.symlink(BUILD, tree)
    r = make(f"BUILD={tree}", f"RUN_DIR={folder}", f"LOG_DIR={logs}", "RUN_SECONDS=1", "VIDEO=0")
    assert r.returncode == 0, r.stderr[-500:] + r.stdout[-500:]
    assert commands_ran(work) == []
    assert (folder / "run.json").is_file() and (folder / "report.html").is_file(), "no run.json or page in RUN_DIR"
    assert (logs / "report.log").is_file(), "no report.log in LOG_DIR"
    r = make(f"BUILD={BUILD}", f"RUN_DIR={work}/world", f"LOG_DIR={work}/world_logs", "RUN_SECONDS=1", "VIDEO=0",
             "WORLD=" + payload.replace("@", "WORLD"), "SEED=" + payload.replace("@", "SEED"))
    assert r.returncode != 0, "WORLD and SEED: exit status 0"
    assert commands_ran(work) == []


# the numbers make run checks itself: refused before anything is made, in
# one [run] line (a value with a newline in it may take two)
@pytest.mark.parametrize("name", ["PHASE", "RUN_SECONDS", "VIDEO", "JOBS"])
@pytest.mark.parametrize("payload", [p for _, p in PAYLOADS], ids=[i for i, _ in PAYLOADS])
def test_checked_numbers_run_nothing(marked, payload, name):
    make, work = marked
    value = payload.replace("@", name)
    r = make(f"BUILD={BUILD}", f"RUN_DIR={work}/refused", f"LOG_DIR={work}/refused_logs", f"{name}={value}")
    assert r.returncode != 0
    assert commands_ran(work) == []
    assert r.stdout.startswith(f"[run] {name}="), r.stdout
    assert "\n" in value or r.stdout.count("\n") == 1, "not one line: " + r.stdout
    assert not (work / "refused").exists() and not (work / "refused_logs").exists(), "went on past its check"


# values that are no number of seconds, no 0 or 1, no count of jobs, no
# folder: each one line naming the variable
REFUSED = [
    ("RUN_SECONDS=0", "expected the simulated seconds"), ("RUN_SECONDS=0.0", "expected the simulated seconds"),
    ("RUN_SECONDS=-5", "expected the simulated seconds"), ("RUN_SECONDS=+5", "expected the simulated seconds"),
    ("RUN_SECONDS=1e3", "expected the simulated seconds"), ("RUN_SECONDS=20s", "expected the simulated seconds"),
    ("RUN_SECONDS=", "expected the simulated seconds"),
    ("RUN_SECONDS=.", "expected the simulated seconds"), ("RUN_SECONDS=nan", "expected the simulated seconds"),
    ("VIDEO=2", "expected 0 or 1"), ("VIDEO=yes", "expected 0 or 1"), ("VIDEO=", "expected 0 or 1"),
    ("VIDEO=01", "expected 0 or 1"),
    ("JOBS=0", "expected the number of build jobs"), ("JOBS=-1", "expected the number of build jobs"),
    ("JOBS=", "expected the number of build jobs"),
    ("RUN_DIR=", "expected a folder"), ("LOG_DIR=", "expected a folder"), ("BUILD=", "expected a folder"),
]


@pytest.mark.parametrize("setting, message", REFUSED, ids=[s.replace("=", "_") or "empty" for s, _ in REFUSED])
def test_refused_settings(make_run, tmp_path, setting, message):
    r = make_run(f"BUILD={BUILD}", f"RUN_DIR={tmp_path}/refused", f"LOG_DIR={tmp_path}/refused_logs", setting)
    assert r.returncode != 0
    said = r.stdout.rstrip("\n")
    assert said.startswith(f"[run] {setting}: {message}") and "\n" not in said, said
    assert not (tmp_path / "refused").exists() and not (tmp_path / "refused_logs").exists(), \
        "went on past its check"


# a folder named relative to make's, as the user means it: a CDPATH naming
# another folder of that name, a name cd reads as "the last folder": the run
# is in the folder named and no other, and nothing elsewhere is removed
@pytest.mark.parametrize("relative", [True, False], ids=["cdpath_folder_of_that_name", "dash_is_not_oldpwd"])
def test_folder_named_alone(make_run, tmp_path, relative):
    name = f"make_run_guard.{os.getpid()}.{tmp_path.name}"
    away = tmp_path / "away"
    (away / "cdpath" / "out" / name).mkdir(parents=True)
    (away / "last").mkdir()
    (away / "cdpath" / "out" / name / "run.json").write_text("the user's own\n")
    (away / "last" / "run.json").write_text("the user's own\n")
    folder = f"out/{name}" if relative else "-"
    try:
        r = make_run(f"BUILD={BUILD}", f"RUN_DIR={folder}", f"LOG_DIR={tmp_path}/named_logs", "RUN_SECONDS=1",
                     "VIDEO=0", env=make_run_env(CDPATH=str(away / "cdpath"), OLDPWD=str(away / "last")))
        assert r.returncode == 0, r.stdout[-500:] + r.stderr[-500:]
        assert os.path.isfile(os.path.join(SOURCE, folder, "run.json"))
        assert os.path.isfile(os.path.join(SOURCE, folder, "report.html"))
    finally:
        shutil.rmtree(os.path.join(SOURCE, folder), ignore_errors=True)
    assert os.listdir(away / "cdpath" / "out" / name) == ["run.json"], "the run was in the CDPATH's folder"
    assert (away / "cdpath" / "out" / name / "run.json").read_text() == "the user's own\n"
    assert os.listdir(away / "last") == ["run.json"], "the run was in the last folder (OLDPWD)"
    assert (away / "last" / "run.json").read_text() == "the user's own\n"
