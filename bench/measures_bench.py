#!/usr/bin/python3
"""The CPU time of the gait measures of one state log, in-process.

  bench/measures_bench.py [STATE.csv] [--repeats 30]

Measures the log (default: a synthetic 40 s log with the work and
centre-of-mass columns, written to a scratch folder by the tests' writer)
with hexapod.gait.measures.measure_file REPEATS times and prints the CPU time
(time.process_time) of one run: median, smallest and largest, and the same
for the reader alone (files.read_state_columns). The first run is a warm-up
and not counted; numpy's import is not counted either (printed apart).
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tools"), os.path.join(ROOT, "tests", "e2e")]

started = time.process_time()
import numpy  # noqa: E402,F401
NUMPY_IMPORT_S = time.process_time() - started

from hexapod.gait import measures  # noqa: E402
from hexapod.io import files  # noqa: E402


def cpu_times(call, repeats):
    call()
    times = []
    for _ in range(repeats):
        t0 = time.process_time()
        call()
        times.append(time.process_time() - t0)
    return times


def line(label, times):
    return (f"{label:<22} median {1e3 * statistics.median(times):6.1f} ms   "
            f"min {1e3 * min(times):6.1f}   max {1e3 * max(times):6.1f}   ({len(times)} runs)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("state", nargs="?", help="a state log (default: a synthetic 40 s one)")
    p.add_argument("--repeats", type=int, default=30)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="measures_bench.") as scratch:
        path = a.state
        if path is None:
            from statelog import synthetic_log
            path = os.path.join(scratch, "state.csv")
            synthetic_log(path, seconds=40.0, period=2.0, work=0.05)
        with open(path) as f:
            rows = sum(1 for _ in f) - 2
        print(f"{path}: {rows} rows, {os.path.getsize(path) / 1e6:.1f} MB; numpy import {1e3 * NUMPY_IMPORT_S:.0f} ms CPU")
        print(line("measure_file", cpu_times(lambda: measures.measure_file(path, 10.0, 1.24), a.repeats)))
        print(line("read_state_columns", cpu_times(
            lambda: files.read_state_columns(path, measures.NEEDED, measures.OPTIONAL), a.repeats)))


if __name__ == "__main__":
    main()
