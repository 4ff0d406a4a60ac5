"""Every child is stopped, with its own children, whatever ends the tool: a
signal, a vanished standard error, a failure or a fault; a second signal
during the clean-up raises nothing."""
import os
import signal
import subprocess
import sys
import time

import pytest

from hexapod.base import processes

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "stop_driver.py")
SWEEP = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "sweep")


def live_members(group):
    """the pids of group's processes that are not zombies"""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            found.append(int(entry))
    return found


def assert_all_gone(groups, within=3.0):
    deadline = time.monotonic() + within
    while any(live_members(g) for g in groups) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = {g: live_members(g) for g in groups if live_members(g)}
    assert not left, f"left running: {left}"


def start_driver(mode, children, *grace, stderr=subprocess.PIPE):
    """the driver and its children's process groups, once they all run"""
    driver = subprocess.Popen([sys.executable, DRIVER, mode, children, *grace], stdout=subprocess.PIPE,
                              stderr=stderr, text=True)
    groups = [int(p) for p in driver.stdout.readline().split()]
    assert len(groups) == len(children.split(","))
    if mode != "wait" and mode != "chatter":
        return driver, groups   # it ends by itself
    time.sleep(0.3)
    assert all(live_members(g) for g in groups)   # each child and its sleep run
    return driver, groups


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_stop_signal_stops_every_child_and_its_group(signum):
    driver, groups = start_driver("wait", "plain,plain,plain")
    driver.send_signal(signum)
    _, err = driver.communicate(timeout=20)
    assert driver.returncode == 130
    assert err == ""
    assert_all_gone(groups)


@pytest.mark.parametrize("mode, status, said", [
    ("fail", 1, "driver: told to fail\n"),
    ("bug", 1, "ValueError: a fault of the tool"),
])
def test_an_exception_stops_every_child(mode, status, said):
    driver, groups = start_driver(mode, "plain,plain")
    _, err = driver.communicate(timeout=20)
    assert driver.returncode == status
    assert said in err
    assert_all_gone(groups)


def test_a_child_that_ignores_sigterm_is_killed_after_the_grace():
    driver, groups = start_driver("wait", "plain,stubborn", "0.5")
    begun = time.monotonic()
    driver.send_signal(signal.SIGINT)
    driver.communicate(timeout=20)
    assert driver.returncode == 130
    assert time.monotonic() - begun < 5
    assert_all_gone(groups)


def test_a_second_signal_during_the_clean_up_raises_nothing():
    driver, groups = start_driver("wait", "stubborn", "1.5")
    driver.send_signal(signal.SIGINT)
    time.sleep(0.3)
    driver.send_signal(signal.SIGTERM)
    driver.send_signal(signal.SIGHUP)
    _, err = driver.communicate(timeout=20)
    assert driver.returncode == 130
    assert "Traceback" not in err and err == ""
    assert_all_gone(groups)


def test_a_vanished_standard_error_is_an_orderly_stop():
    read_end, write_end = os.pipe()
    driver, groups = start_driver("chatter", "plain,plain", stderr=write_end)
    os.close(write_end)
    os.read(read_end, 100)
    os.close(read_end)   # the reader goes away: the next line is EPIPE
    driver.communicate(timeout=20)
    assert driver.returncode == 130
    assert_all_gone(groups)


@pytest.mark.skipif(not os.environ.get("HEXAPOD_TEST_CONTROLLER"), reason="HEXAPOD_TEST_CONTROLLER not set")
def test_a_stopped_sweep_writes_the_table_of_what_finished(tmp_path):
    # phase 30 ends at once; the others linger after the real controller's run
    wrapper = tmp_path / "controller"
    wrapper.write_text(f'#!/bin/bash\n"{os.environ["HEXAPOD_TEST_CONTROLLER"]}" "$@" || exit\n'
                       '[[ $1 == 30 ]] || { echo $$ >> ../lingering; sleep 60 & wait; }\n')
    wrapper.chmod(0o755)
    out = tmp_path / "sweep"
    sweep = subprocess.Popen([SWEEP, "--phases", "30,60,90", "--seconds", "14", "--jobs", "2",
                              "--world", "none", "--out", str(out), "--controller", str(wrapper)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lingering = out / "lingering"
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and len(lingering.read_text().split() if lingering.exists() else []) < 2:
        time.sleep(0.05)
    groups = [int(p) for p in lingering.read_text().split()]
    assert len(groups) == 2, "phases 60 and 90 never ran together"
    sweep.send_signal(signal.SIGHUP)
    _, err = sweep.communicate(timeout=30)
    assert sweep.returncode == 130, err
    assert "sweep: interrupted: ending the runs in progress" in err and "Traceback" not in err
    rows = (out / "sweep.csv").read_text().splitlines()
    assert rows[0] == "phase,mean,min,max,runs,averages,status"
    assert [r.split(",")[0] for r in rows[1:]] == ["30", "60", "90"]
    assert rows[1].endswith(",ok") and rows[2].endswith(",interrupted") and rows[3].endswith(",interrupted")
    assert_all_gone(groups)


# catches a stop that signals a group the child does not lead (nothing
# reaches it, and the wait for it never ends), and a child of our own group
# started in a new one (a pool's stop of its worker would not reach it)
@pytest.mark.parametrize("own_group", [True, False], ids=["own-group", "our-group"])
def test_a_stop_ends_a_child_in_either_group(own_group):
    child = processes.start(["sleep", "30"], own_group=own_group)
    assert (os.getpgid(child.pid) == child.pid) == own_group
    assert (os.getpgid(child.pid) == os.getpgrp()) != own_group
    began = time.monotonic()
    processes.stop([child], grace=5.0)
    assert child.returncode == -signal.SIGTERM and time.monotonic() - began < 4.0
    assert child not in processes.running()


# a stop that came while a job submission was being started (its child made,
# our start not yet returned) ended the tool without the submission's answer,
# so the array it took stayed held in the queue; now it waits for the answer
# as for a stop that comes later
def test_a_stop_as_a_child_starts_still_waits_for_its_answer(monkeypatch):
    real_start = processes.start

    def start_then_signal(*args, **kwargs):
        child = real_start(*args, **kwargs)
        os.kill(os.getpid(), signal.SIGTERM)
        return child
    for name in ("_stopping", "_pending"):
        monkeypatch.setattr(processes, name, getattr(processes, name))
    handlers = {s: signal.getsignal(s) for s in processes.STOP_SIGNALS}
    monkeypatch.setattr(processes, "start", start_then_signal)
    processes.install_stop_handlers()
    try:
        done, stopped = processes.run_to_end(["sh", "-c", "sleep 0.2; echo 4242"], 5)
    except processes.Stopped:
        pytest.fail("the stop ended the tool before the child's answer")
    finally:
        for s, handler in handlers.items():
            signal.signal(s, handler)
    assert stopped is not None and stopped.signum == signal.SIGTERM
    assert done.returncode == 0 and done.stdout.strip() == "4242"
