"""The sweep's verdicts over worlds: the fastest gait by the steady window's
net speed, the cheapest by its cost of transport, the best two compared seed
by seed by the t-interval of their mean difference, and verdicts.csv
(hexapod.io.summary)."""
import pytest

from hexapod.base.worlds import World
from hexapod.io import summary
from hexapod.io.table import Result
from hexapod.sweeps.runs import Run


def gait_runs(label, phase, by_seed, key="steady_net_speed", strides=12, reported=0.1, whole=None):
    """one run per seed of label at phase, key's value by_seed[seed]; the
    steady window of strides strides; whole: the whole walk's net speed"""
    runs = []
    for seed, value in by_seed.items():
        run = Run("/nonexistent", phase, World(label, None, seed))
        run.result = Result()
        run.result.speeds = [reported]
        run.result.measures["net_speed"] = 0.1 if whole is None else whole
        run.result.measures["steady_strides"] = strides
        if value is not None:
            run.result.measures[key] = value
        runs.append(run)
    return runs


def sweep_of(label, gaits, key="steady_net_speed"):
    return [r for phase, by_seed in gaits.items() for r in gait_runs(label, phase, by_seed, key)]


def seeds(*values):
    return dict(enumerate(values, start=1))


# Student's t, 97.5 % quantile (the two-sided 95 % interval), from the
# printed tables to three decimals
T_TABLE = [(1, 12.706), (2, 4.303), (3, 3.182), (4, 2.776), (9, 2.262), (30, 2.042), (120, 1.980)]


@pytest.mark.parametrize("dof, t", T_TABLE, ids=[f"dof{d}" for d, _ in T_TABLE])
def test_t_quantile_against_the_table(dof, t):
    assert summary.t_quantile(0.95, dof) == pytest.approx(t, abs=5e-4)


@pytest.mark.parametrize("differences, mean, low, high", [
    ([1.0, 2.0, 3.0, 4.0], 2.5, 0.4457397, 4.5542603),
    ([0.1, -0.1], 0.0, -1.2706205, 1.2706205),
    ([0.003, 0.003, 0.003], 0.003, 0.003, 0.003),   # no spread between seeds: a point
], ids=["four", "two_around_zero", "equal"])
def test_the_interval_of_a_mean_difference(differences, mean, low, high):
    i = summary.mean_interval(differences)
    assert (i.mean, i.low, i.high, i.n) == (pytest.approx(mean), pytest.approx(low), pytest.approx(high),
                                            len(differences))


# (case, key, {phase: {seed: value}}, best, second, tie: True, False or None for no spread)
COST = "steady_cost_of_transport"
CASES = [
    # 180 is 4-5 % cheaper than 165 on each of nine starts: clear, though the
    # seeds spread the two by more than that
    ("cheaper on every seed", COST,
     {165: seeds(3.10, 3.40, 2.95, 3.22, 3.30, 3.05, 3.15, 3.50, 3.00),
      180: seeds(2.96, 3.25, 2.82, 3.07, 3.15, 2.91, 3.01, 3.34, 2.86)}, "180", "165", False),
    ("faster on every seed", "steady_net_speed",
     {135: seeds(0.128, 0.121, 0.133), 150: seeds(0.130, 0.124, 0.135)}, "150", "135", False),
    ("differences either way tie", "steady_net_speed",
     {135: seeds(0.110, 0.090, 0.100), 150: seeds(0.100, 0.095, 0.108)}, "150", "135", True),
    ("equal on every seed tie", "steady_net_speed",
     {135: seeds(0.1, 0.2), 150: seeds(0.1, 0.2)}, "135", "150", True),
    ("one seed: no spread", "steady_net_speed",
     {135: {None: 0.128}, 150: {None: 0.130}}, "150", "135", None),
    # only the seeds both have are paired: one here
    ("one seed in common: no spread", "steady_net_speed",
     {135: {1: 0.128, 2: 0.127}, 150: {2: 0.130, 3: 0.131}}, "150", "135", None),
]


@pytest.mark.parametrize("case, key, gaits, best, second, tie", CASES, ids=[c[0] for c in CASES])
def test_the_best_two_compared_seed_by_seed(case, key, gaits, best, second, tie):
    runs = sweep_of("flat", gaits, key)
    c = summary.comparison(summary.gaits(runs), key, key == "steady_net_speed")
    assert (c.best.name, c.second.name, c.tie) == (best, second, tie)
    what = "fastest" if key == "steady_net_speed" else "cheapest"
    line = next(line for line in summary.verdicts(runs) if line.startswith(what))
    assert line.index(f"phase {best} ") < line.index(f"phase {second} "), line
    assert (" a tie of " in line, " ahead of " in line) == (tie is True, tie is False), line
    if tie is None:
        assert "no spread, so neither a tie nor ahead" in line, line
    else:
        assert f"n = {c.interval.n} seeds)" in line, line


def test_a_line_says_the_interval_and_n():
    runs = sweep_of("rough", {135: seeds(0.128, 0.121, 0.133), 150: seeds(0.130, 0.124, 0.135)})
    assert summary.verdicts(runs)[0] == (
        "fastest on rough (seeds 1, 2, 3) by steady-window net speed: phase 150 at 0.129667 m/s, ahead of "
        "phase 135 by 0.002333 m/s (95 % CI 0.000899 to 0.003768, n = 3 seeds); next phase 135 at 0.127333 m/s")


def test_the_whole_walk_does_not_rank():
    # the whole walk (switch-on included) says 135, the steady window 150
    runs = (gait_runs("flat", 135, seeds(0.120, 0.121), whole=0.140)
            + gait_runs("flat", 150, seeds(0.125, 0.127), whole=0.110))
    c = summary.comparison(summary.gaits(runs), "steady_net_speed", True)
    assert c.best.name == "150"


def test_a_steady_window_of_a_few_strides_is_not_ranked():
    # 240 degrees lifts late: a 40 s run's steady window holds 2 strides, and its
    # low figure would make it the cheapest on ice
    runs = (gait_runs("ice", 180, {None: 2.98}, COST) + gait_runs("ice", 240, {None: 2.10}, COST, strides=2))
    line = next(line for line in summary.verdicts(runs) if line.startswith("cheapest"))
    assert line == "cheapest on ice by steady-window cost of transport: phase 180 at 2.980000 " \
        "(the only gait with a value)", line


def test_runs_that_did_not_end_in_order_are_no_candidates():
    runs = gait_runs("flat", 150, {None: 0.2}) + gait_runs("flat", 135, {None: 0.1})
    runs[0].result.status = "ended early: the simulation went unstable"
    assert summary.verdicts(runs)[0] == \
        "fastest on flat by steady-window net speed: phase 135 at 0.100000 m/s (the only gait with a value)"


def test_a_world_without_a_long_enough_window_says_so():
    runs = gait_runs("flat", 150, {None: 0.2}, strides=3) + gait_runs("flat", 135, {None: 0.1}, strides=3)
    assert summary.verdicts(runs)[0] == ("fastest on flat: no run has a steady window of 10 strides or more "
                                         "to rank by (see measures.json)")


def test_verdicts_csv_of_a_tiny_sweep(tmp_path):
    runs = sweep_of("rough", {135: seeds(0.128, 0.121, 0.133), 150: seeds(0.130, 0.124, 0.135)})
    for run, cost in zip(runs, (3.0, 3.3, 3.1, 3.1, 3.2, 3.3)):
        run.result.measures[COST] = cost
    runs += (sweep_of("flat", {135: {None: 0.128}, 150: {None: 0.130}})
             + sweep_of("ice", {150: {None: 0.1}})                # one gait: no row
             + gait_runs("steps", 150, {None: None}))             # no steady figure: no row
    for r in runs:
        r.world.index = ["rough", "flat", "ice", "steps"].index(r.world.label)
    summary.write_verdicts(tmp_path / "verdicts.csv", runs)
    assert (tmp_path / "verdicts.csv").read_text() == (
        "world,measure,best,second,difference,ci_low,ci_high,n,tie\n"
        "rough,steady_net_speed,150,135,0.002333,0.000899,0.003768,3,false\n"
        "rough,steady_cost_of_transport,135,150,-0.066667,-0.446125,0.312792,3,true\n"
        "flat,steady_net_speed,150,135,0.002000,,,1,\n")


def test_seeds_one_gait_lacks_can_make_the_second_the_one_ahead():
    # 135's mean counts a fast seed 3 that 150 has no run of; on the seeds
    # both walked 150 is ahead, and the line says so
    runs = sweep_of("rough", {135: {1: 0.100, 2: 0.100, 3: 0.200}, 150: {1: 0.120, 2: 0.121}})
    c = summary.comparison(summary.gaits(runs), "steady_net_speed", True)
    assert (c.best.name, c.second.name, c.tie, c.interval.n) == ("135", "150", False, 2)
    line = summary.verdicts(runs)[0]
    assert "phase 150 at 0.120500 m/s, ahead of phase 135 on the seeds both have by 0.020500 m/s" in line, line
