"""GNU parallel over tools/sweep --print-commands, then --collect: the same
sweep.csv as the local sweep, byte for byte, on short runs of the default
physics world, whose speeds differ from gait to gait."""
import subprocess

import pytest

from conftest import clean_env, needs_mujoco, run, tool

SWEEP = tool("sweep")


def gnu_parallel():
    """GNU parallel, not moreutils' parallel of the same name"""
    try:
        out = subprocess.run(["parallel", "--version"], capture_output=True, text=True).stdout
    except OSError:
        return False
    return "GNU parallel" in out


@needs_mujoco
@pytest.mark.skipif(not gnu_parallel(), reason="GNU parallel not found: install Debian's parallel (bash tools/setup)")
def test_gnu_parallel_equals_local(controller, tmp_path):
    args = ["--phases", "30,60,90,120", "--seconds", "14", "--controller", controller]
    env = clean_env()
    r = run([SWEEP, *args, "--out", tmp_path / "local"], env=env)
    assert r.returncode == 0, "local sweep: " + r.stderr
    printed = run([SWEEP, *args, "--print-commands", "--out", tmp_path / "parallel"], env=env)
    assert printed.returncode == 0, printed.stderr
    r = run(["parallel", "-j", "4", "--halt", "never"], input=printed.stdout, env=env, stdin=None)
    assert r.returncode == 0, "a command run by GNU parallel failed: " + r.stderr
    r = run([SWEEP, "--collect", "--out", tmp_path / "parallel"], env=env)
    assert r.returncode == 0, "--collect: " + r.stderr
    local = (tmp_path / "local" / "sweep.csv").read_text()
    collected = (tmp_path / "parallel" / "sweep.csv").read_text()
    assert collected == local, "GNU parallel + --collect differ from the local sweep"
    assert sum(line.endswith(",ok") for line in collected.splitlines()) == 4, collected
