"""The local runner: a sweep's runs on this machine, N at a time, each the
controller in its own process group; a stop ends the runs in progress in
order (SIGTERM, then SIGKILL after the grace period) and counts every run
that had not ended as interrupted, so the table of what finished is still
written. A run the stop came before is marked not started, with no numbers:
whatever its folder holds is an earlier sweep's. A run that cannot be
started (its run.json or console cannot be written: a full disk, a quota)
is not started, saying why, and so is every run after it; the runs in
progress end in their own time, so the table of what finished is written.
"""

import os
import time

from ..base import cli, processes
from ..io.table import NOT_STARTED
from .runs import Measuring, Progress, Result, Run, judge, judge_interrupted


def run_all(runs, controller, seconds, jobs, tool=None, after=None):
    """make the runs, jobs at a time; False when a stop cut the sweep short
    (every run is judged either way). tool and after: how the runs are
    measured and what follows (runs.Measuring)"""
    progress = Progress(len(runs))
    progress.say(f"{len(runs)} run{'s' if len(runs) != 1 else ''} of {cli.number_text(seconds)} s, "
                 f"{min(jobs, len(runs))} at a time, "
                 f"in {os.path.abspath(os.path.dirname(runs[0].folder))}")
    pending = list(runs)
    running = []
    # each run's gait measures in a worker as soon as it ends, while the next runs walk
    measuring = Measuring(jobs, progress.finished, tool, after)
    try:
        while pending or running or measuring.busy():
            while pending and len(running) < jobs:
                run = pending.pop(0)
                try:
                    run.start(controller, seconds)
                except OSError as e:
                    refuse_the_rest(run, pending, cli.os_error_text(e), progress)
                    continue
                running.append(run)
            for run in [r for r in running if r.poll()]:
                running.remove(run)
                # judged in a worker too: the loop only starts runs and draws
                progress.running = len(running)
                measuring.add_ended(run)
            progress.running = len(running)
            progress.draw()
            measuring.collect(timeout=0.05)
            if not measuring.busy():
                time.sleep(0.05)
        measuring.finish()
    except KeyboardInterrupt:
        progress.say("interrupted: ending the runs in progress")
        # every child and worker, also one whose start the stop cut short
        measuring.stop(runs)
        processes.stop_all()
        for run in pending:
            run.result = Result()
            run.result.status = NOT_STARTED
        # a run that had ended in its own time, its judging cut short, keeps its own status
        for run in [r for r in runs if r.result is None and r.process is None and r.exit_status is not None]:
            judge(run, tool=tool)
        judge_interrupted([r for r in runs if r.result is None], Run.poll, tool)
        progress.clear()
        return False
    except BaseException:
        measuring.stop()
        raise
    progress.clear()
    return True


def refuse_the_rest(run, pending, why, progress):
    """run could not be started for why (a file of its own that cannot be
    written): neither it nor any run still pending starts"""
    progress.say(f"cannot start {run.title}: {why}; no further run starts")
    run.result = Result()
    run.result.status = f"{NOT_STARTED}: {why}"
    for later in pending:
        later.result = Result()
        later.result.status = NOT_STARTED
    pending.clear()
