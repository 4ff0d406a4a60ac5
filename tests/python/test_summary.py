"""The sweep's verdicts over worlds: the fastest gait by net speed, the
cheapest by steady-window cost of transport, and the tie rule that says
when the best two cannot be told apart (hexapod.io.summary)."""
import pytest

from hexapod.base.worlds import World
from hexapod.io import summary
from hexapod.io.table import Result
from hexapod.sweeps.runs import Run


def gait_runs(label, phase, seeds, key, values, others=None, reported=0.1):
    """one run per seed of label at phase, with key's value (and its other
    window's) from values (others)"""
    runs = []
    for i, seed in enumerate(seeds):
        run = Run("/nonexistent", phase, World(label, None, seed))
        run.result = Result()
        run.result.speeds = [reported]
        run.result.measures["net_speed"] = 0.1   # a world is ranked by cost only where it has net speeds
        run.result.measures[key] = values[i]
        if others is not None:
            run.result.measures[summary.RANKED[key]] = others[i]
        runs.append(run)
    return runs


ONE = [None]
SEEDS = [1, 2]

# (case, key, [(phase, seeds, values, other window's values)], best, runner-up, tie)
CASES = [
    ("clear winner, one seed", "net_speed",
     [(135, ONE, [0.1282], [0.1291]), (150, ONE, [0.1300], [0.1317])], "150", "135", False),
    # the whole walk says 135 by 0.3 %, the steady window says 150: a tie
    ("tie across windows, one seed", "net_speed",
     [(135, ONE, [0.1283], [0.1300]), (150, ONE, [0.1279], [0.1310])], "135", "150", True),
    ("ranges that only touch tie", "net_speed",
     [(135, ONE, [0.120], [0.125]), (150, ONE, [0.126], [0.125])], "150", "135", True),
    ("one window alone: equal values tie", "net_speed",
     [(135, ONE, [0.120], None), (150, ONE, [0.120], None)], "135", "150", True),
    ("one window alone: no range", "net_speed",
     [(135, ONE, [0.1201], None), (150, ONE, [0.1200], None)], "135", "150", False),
    ("tie across seeds", "net_speed",
     [(135, SEEDS, [0.110, 0.090], None), (150, SEEDS, [0.100, 0.095], None)], "135", "150", True),
    ("clear across seeds, whatever the windows say", "net_speed",
     [(135, SEEDS, [0.090, 0.100], [0.2, 0.2]), (150, SEEDS, [0.105, 0.110], [0.0, 0.0])], "150", "135", False),
    ("cheapest: the least, clear", "steady_cost_of_transport",
     [(165, ONE, [3.1], [3.2]), (180, ONE, [2.9], [3.0])], "180", "165", False),
    ("cheapest: the whole walk's reaches the runner-up", "steady_cost_of_transport",
     [(165, ONE, [3.1], [3.2]), (180, ONE, [2.9], [3.5])], "180", "165", True),
]


@pytest.mark.parametrize("case, key, gaits, best, runner_up, tied", CASES, ids=[c[0] for c in CASES])
def test_the_tie_rule(case, key, gaits, best, runner_up, tied):
    runs = [r for phase, seeds, values, others in gaits for r in gait_runs("flat", phase, seeds, key, values, others)]
    (b, bs), (r, rs) = summary.best_two(summary.gaits(runs), key, key == "net_speed")
    assert (b.name, r.name, summary.tie(bs, rs)) == (best, runner_up, tied)
    what = "fastest" if key == "net_speed" else "cheapest"
    line = next(line for line in summary.verdicts(runs) if line.startswith(what))
    assert (" a tie of " in line) == tied, line
    assert line.index(f"phase {best} ") < line.index(f"phase {runner_up} "), line


def test_the_fastest_is_by_net_speed_not_the_reported_path_speed():
    # 60 treads in place at an edge: the most path, the least progress
    runs = (gait_runs("steps", 60, ONE, "net_speed", [0.023], reported=0.136)
            + gait_runs("steps", 120, ONE, "net_speed", [0.104], reported=0.118))
    assert summary.verdicts(runs)[0] == \
        "fastest on steps by net speed: phase 120 at 0.104000 m/s; next phase 60 at 0.023000 m/s"


def test_a_steady_window_of_a_few_strides_is_not_ranked():
    # 240 degrees lifts late: a 40 s run's steady window holds 2 strides, and its
    # low figure would make it the cheapest on ice
    runs = (gait_runs("ice", 180, ONE, "steady_cost_of_transport", [2.98], [3.5])
            + gait_runs("ice", 240, ONE, "steady_cost_of_transport", [2.10], [4.9]))
    runs[0].result.measures["steady_strides"] = 13
    runs[1].result.measures["steady_strides"] = 2
    line = next(line for line in summary.verdicts(runs) if line.startswith("cheapest"))
    assert line == "cheapest on ice by steady-window cost of transport: phase 180 at 2.980000 " \
        "(2.980000 to 3.500000, whole walk and steady window) (the only gait with a value)", line


def test_runs_that_did_not_end_in_order_are_no_candidates():
    runs = gait_runs("flat", 150, ONE, "net_speed", [0.2]) + gait_runs("flat", 135, ONE, "net_speed", [0.1])
    runs[0].result.status = "ended early: the simulation went unstable"
    assert summary.verdicts(runs)[0] == \
        "fastest on flat by net speed: phase 135 at 0.100000 m/s (the only gait with a value)"
