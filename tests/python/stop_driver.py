"""A tool for test_processes: starts children through hexapod.processes,
prints their process groups, then waits, raises or writes to its standard
error until it is stopped.

  stop_driver.py MODE CHILDREN [GRACE]
MODE: wait, fail (a Failure), bug (a ValueError), chatter (a line on
standard error every 0.05 s); a child whose name starts with "stubborn"
ignores SIGTERM.
"""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools"))
from hexapod.base import cli, processes  # noqa: E402

CHILD = {
    "plain": "sleep 60 & wait",
    "stubborn": "trap '' TERM; sleep 60 & wait; sleep 60",
}


def main(argv):
    mode, children = argv[0], argv[1].split(",")
    if len(argv) > 2:
        processes.GRACE = float(argv[2])
    started = [processes.start(["sh", "-c", CHILD[c]]) for c in children]
    print(" ".join(str(p.pid) for p in started), flush=True)
    time.sleep(0.2)   # the children's own children are started
    if mode == "fail":
        raise cli.Failure("told to fail")
    if mode == "bug":
        raise ValueError("a fault of the tool")
    while True:
        if mode == "chatter":
            cli.say("driver", "still here")
        time.sleep(0.05)


cli.run("driver", main)
