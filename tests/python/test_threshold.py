"""The threshold search (hexapod.sweeps.threshold): the bisection as a pure
function of a "walks at value?" answer, its rounds, each gait's threshold
over seeds, thresholds.csv's bytes, the arguments it refuses, and the
atlas on the sweep's page."""
import os
from decimal import Decimal

import pytest

from hexapod.base import cli
from hexapod.figures import plots
from hexapod.io import summary, table
from hexapod.io.table import Result
from hexapod.pages import sweep_page
from hexapod.cli import sweep as cli_sweep
from hexapod.sweeps import threshold
from hexapod.sweeps.threshold import (BOTH_ENDS, BRACKETED, HARD_END_ONLY, HARDER_DOWN, HARDER_UP, NEITHER_END,
                                      Bisection, bisect, gait_threshold, halvings, search_rounds)

D = Decimal


def below(limit):
    """walks at any value below limit: harder up"""
    return lambda value: value < limit


def above(limit):
    """walks at any value above limit: harder down"""
    return lambda value: value > limit


# (low, high, tolerance, harder, the value walking gives way at)
BRACKET_CASES = [
    (D(0), D(20), D("0.5"), HARDER_UP, D("7.3")),
    (D("0.005"), D("0.05"), D("0.002"), HARDER_UP, D("0.0301")),
    (D("0.05"), D(1), D("0.02"), HARDER_DOWN, D("0.333")),
    (D(0), D(2), D("0.05"), HARDER_UP, D("1.99")),      # just inside the hard end
    (D(0), D(2), D("0.05"), HARDER_UP, D("0.0001")),    # just inside the easy end
    (D(-20), D(20), D("0.5"), HARDER_UP, D("-3.2")),    # a range through 0
    (D(0), D(1), D(3), HARDER_UP, D("0.5")),            # a tolerance wider than the range: the ends alone
]


@pytest.mark.parametrize("low, high, tolerance, harder, limit", BRACKET_CASES,
                         ids=["slope", "steps", "ice-harder-down", "near-hard-end", "near-easy-end",
                              "through-zero", "wide-tolerance"])
def test_the_bracket_holds_the_threshold_within_the_tolerance(low, high, tolerance, harder, limit):
    walks_at = below(limit) if harder == HARDER_UP else above(limit)
    asked = []
    search = bisect(lambda v: asked.append(v) or walks_at(v), low, high, tolerance, harder)
    assert search.status == BRACKETED
    assert walks_at(search.walking) and not walks_at(search.failing)
    assert abs(search.walking - search.failing) <= tolerance
    assert min(search.walking, search.failing) <= limit <= max(search.walking, search.failing)
    # the two ends first, easy then hard, then one halving a run, none asked twice
    assert asked[:2] == ([low, high] if harder == HARDER_UP else [high, low])
    assert len(asked) == len(set(asked)) == search.runs == 2 + halvings(low, high, tolerance)
    assert search.midpoint == (search.walking + search.failing) / 2


# (walks at the easy end, at the hard end, the status)
END_CASES = [(True, True, BOTH_ENDS), (False, False, NEITHER_END), (False, True, HARD_END_ONLY)]


@pytest.mark.parametrize("harder", [HARDER_UP, HARDER_DOWN], ids=["harder-up", "harder-down"])
@pytest.mark.parametrize("easy, hard, status", END_CASES, ids=["both-ends", "neither-end", "hard-end-only"])
def test_a_range_without_a_bracket_says_so_after_its_two_ends(easy, hard, status, harder):
    low, high = D(0), D(10)
    easy_end = low if harder == HARDER_UP else high
    search = bisect(lambda v: easy if v == easy_end else hard, low, high, D("0.1"), harder)
    assert (search.status, search.runs, search.midpoint) == (status, 2, None)


def test_halvings_is_the_runs_after_the_two_ends():
    assert [halvings(D(0), D(20), t) for t in (D(20), D(10), D("0.5"), D("0.3"))] == [0, 1, 6, 7]


def test_rounds_ask_every_searchs_next_value_at_once_and_match_lone_searches():
    cases = {"a": (D(0), D(20), D("0.5"), HARDER_UP, D("7.3")),
             "b": (D("0.05"), D(1), D("0.02"), HARDER_DOWN, D("0.4")),
             "c": (D(0), D(2), D("0.05"), HARDER_UP, D(5))}   # walks at both ends: done after round 1
    searches = {k: Bisection(lo, hi, tol, h) for k, (lo, hi, tol, h, _) in cases.items()}
    rounds = []

    def walk_round(wanted):
        rounds.append(sorted(k for k, _ in wanted))
        return {(k, v): (below if cases[k][3] == HARDER_UP else above)(cases[k][4])(v) for k, v in wanted}

    assert search_rounds(searches, walk_round) == len(rounds)
    assert rounds[0] == ["a", "a", "b", "b", "c", "c"]
    assert all(len(r) == len(set(r)) for r in rounds[1:])   # one value a search a round after the ends
    for k, (lo, hi, tol, h, limit) in cases.items():
        alone = bisect((below if h == HARDER_UP else above)(limit), lo, hi, tol, h)
        assert searches[k].answers == alone.answers


def searched(midpoints):
    """{seed: a bracketed Bisection whose midpoint is each of midpoints}"""
    found = {}
    for seed, m in enumerate(midpoints, start=1):
        found[seed] = bisect(below(D(m)), D(0), D(20), D("0.5"), HARDER_UP)
    return found


def test_a_gaits_threshold_is_the_mean_midpoint_with_the_t_interval_over_seeds():
    by_seed = searched(["5.1", "6.2", "7.7"])
    mids = [float(s.midpoint) for s in by_seed.values()]
    found = gait_threshold(by_seed)
    t = summary.t_quantile(0.95, 2)
    assert t == pytest.approx(4.302653, abs=1e-6)
    half = t * (sum((m - sum(mids) / 3) ** 2 for m in mids) / 2) ** 0.5 / 3 ** 0.5
    assert (found.status, found.seeds, found.runs) == (BRACKETED, 3, sum(s.runs for s in by_seed.values()))
    assert found.threshold == pytest.approx(sum(mids) / 3)
    assert (found.low, found.high) == (pytest.approx(found.threshold - half), pytest.approx(found.threshold + half))
    one = gait_threshold(searched(["5.1"]))
    assert (one.low, one.high, one.threshold) == (None, None, pytest.approx(float(searched(["5.1"])[1].midpoint)))


def test_a_gait_bracketed_at_some_seeds_only_has_no_threshold_and_names_them():
    by_seed = searched(["5.1", "6.2", "7.7"])
    by_seed[2] = bisect(lambda v: True, D(0), D(20), D("0.5"), HARDER_UP)
    by_seed[4] = bisect(lambda v: True, D(0), D(20), D("0.5"), HARDER_UP)
    found = gait_threshold(by_seed)
    assert (found.threshold, found.low, found.high, found.seeds) == (None, None, None, 4)
    assert found.status == "bracketed: seeds 1, 3; walks at both ends: seeds 2, 4"


def result(status="ok", speed=None, measures_status="ok"):
    r = Result()
    r.status = status
    r.measures_status = measures_status
    if speed is not None:
        r.measures["steady_net_speed"] = speed
    return r


@pytest.mark.parametrize("r, walking", [
    (result(speed=0.05), True),
    (result(speed=0.008), True),
    (result(speed=0.0079), False),
    (result("blocked: steady net speed 0.0050 m/s below 0.008", speed=0.005), False),
    (result(speed=-0.2), False),
    (result(speed=None, measures_status="incomplete: no steady_net_speed"), False),
    (result("failed: the torso fell below the ground at 20.1 s (lowest -0.300 m)", speed=0.2), False),
    (result("failed: exit status 1"), False),
], ids=["walks", "at-the-floor", "below-the-floor", "blocked", "backwards", "no-steady-window", "fell", "crashed"])
def test_walks(r, walking):
    assert threshold.walks(r)[0] is walking


def test_thresholds_csv_bytes(tmp_path):
    slope = threshold.parse_spec("slope:angle=0:20")
    ice = threshold.parse_spec("ice:friction=0.05:1")
    found = [(60, slope, threshold.Threshold(7.3125, 6.1, 8.525, 5, 40, BRACKETED)),
             (60, ice, threshold.Threshold(None, None, None, 5, 10, "walks at both ends: seeds 1, 2, 3, 4, 5")),
             (37.5, slope, threshold.Threshold(2.25, None, None, 1, 8, BRACKETED))]
    path = tmp_path / "thresholds.csv"
    threshold.write_thresholds(path, found)
    assert path.read_bytes() == (
        b"phase,family,key,threshold,ci_low,ci_high,seeds,runs,status\n"
        b"60,slope,angle,7.312500,6.100000,8.525000,5,40,ok\n"
        b'60,ice,friction,,,,5,10,"walks at both ends: seeds 1, 2, 3, 4, 5"\n'
        b"37.5,slope,angle,2.250000,,,1,8,ok\n")


@pytest.mark.parametrize("text, harder, tolerance, world", [
    ("slope:angle=0:20", HARDER_UP, "0.5", "slope:angle=7.25"),
    ("steps:height=0.005:0.05", HARDER_UP, "0.002", "steps:height=7.25"),
    ("ice:friction=0.05:1", HARDER_DOWN, "0.02", "ice:friction=7.25"),
    ("payload:mass=0:2,cone=elliptic", HARDER_UP, "0.05", "payload:mass=7.25,cone=elliptic"),
], ids=["slope", "steps", "ice", "payload-with-a-key"])
def test_each_family_has_its_direction_and_tolerance(text, harder, tolerance, world):
    spec = threshold.parse_spec(text)
    assert (spec.parameter.harder, spec.tolerance) == (harder, D(tolerance))
    assert spec.world(D("7.250"), 3).label == world and spec.world(D("7.25"), 3).seed == 3


@pytest.mark.parametrize("argv, said", [
    (["--threshold", "slope:angle=20:0"], "LOW 20 is not below HIGH 0"),
    (["--threshold", "slope:angle=5"], "'5' is not LOW:HIGH"),
    (["--threshold", "flat:torque_scale=0:1"], "no parameter a threshold is searched on"),
    (["--threshold", "slope"], "expected FAMILY:KEY=LOW:HIGH"),
    (["--threshold", "rough:height=0:0.05,seed=3"], "seed= is --seeds'"),
    (["--threshold", "slope:angle=0:20,friction=0.5:1"], "only the searched key takes LOW:HIGH"),
    (["--threshold", "slope:angle=0:20", "--tolerance", "0"], "--tolerance '0': not a number above 0"),
    (["--threshold", "slope:angle=0:20", "--tolerance", "0.00001"], "more than 20 halvings"),
    (["--threshold", "slope:angle=0:20", "--threshold", "ice:friction=0.05:1", "--tolerance", "1"],
     "1 given for 2 --threshold"),
    (["--threshold", "slope:angle=0:20", "--worlds", "flat"], "not with --worlds"),
    (["--threshold", "slope:angle=0:20", "--collect"], "not with --collect"),
    (["--tolerance", "1"], "--tolerance: only with --threshold"),
    (["--parallel", "parallel"], "--parallel: only with --threshold"),
    (["--threshold", "slope:angle=0:20", "--parallel", "parallel", "--slurm"], "not with --slurm"),
], ids=["backwards", "no-range", "unknown-key", "no-key", "seed", "second-range", "zero-tolerance",
        "tiny-tolerance", "tolerance-count", "with-worlds", "with-collect", "tolerance-alone", "parallel-alone",
        "parallel-and-slurm"])
def test_refused_arguments(argv, said):
    with pytest.raises(cli.UsageError, match=said.replace("(", r"\(").replace("+", r"\+")):
        args = cli_sweep.parse_arguments(argv)
        threshold.parse(args, argv)


def make_search(tmp_path, rows):
    """a threshold search's folder: one run in sweep.csv, thresholds.csv of rows, thresholds.png"""
    out = tmp_path / "search"
    spec = threshold.parse_spec("slope:angle=0:20")
    run = threshold.Plan(str(out)).run(spec, D(10), 1, 60)
    run.result = result(speed=0.05)
    run.result.speeds = [0.06]
    os.makedirs(run.folder)
    for name in (os.path.basename(run.trace), "report.html"):
        with open(os.path.join(run.folder, name), "w") as f:
            f.write("%\n")
    table.write_csv(out / "sweep.csv", [run])
    (out / "thresholds.csv").write_text("phase,family,key,threshold,ci_low,ci_high,seeds,runs,status\n" + rows)
    (out / "thresholds.png").write_bytes(plots.PNG_SIGNATURE + b"\0" * 16 + plots.PNG_END)
    return out


def test_the_page_shows_each_gaits_threshold_per_parameter(tmp_path):
    out = make_search(tmp_path, "60,slope,angle,7.312500,6.100000,8.525000,5,40,ok\n"
                                '60,ice,friction,,,,5,10,"walks at both ends: seeds 1, 2"\n'
                                "120,slope,angle,2.250000,,,1,8,ok\n"
                                "90,slope,<b>angle</b>,1,,,1,8,ok\n")
    page, problems, _ = sweep_page.write(out)
    text = page.read_text()
    assert "<th>slope angle (deg)</th><th>ice friction</th>" in text
    assert "7.312 deg<br><span class=\"small\">95 % CI 6.1 to 8.525; 5 seeds, 40 runs" in text
    assert "walks at both ends: seeds 1, 2<br>10 runs" in text
    assert "one seed: no interval" in text and "not searched" in text   # 120 has no ice row
    assert '<img src="thresholds.png"' in text
    assert '<a href="slope%2Bangle_10_seed1/phase_60/report.html">' in text   # every run of the search linked
    assert "Fastest and cheapest" not in text and "sweep_map.png" not in text
    assert [p for p in problems if "thresholds.csv:5" in p and "is no world parameter" in p]
    assert "<b>angle" not in text


def test_a_page_without_the_searchs_columns_says_so(tmp_path):
    out = make_search(tmp_path, "")
    (out / "thresholds.csv").write_text("phase,threshold\n60,1\n")
    _, problems, _ = sweep_page.write(out)
    assert any("not a threshold search's table" in p for p in problems)
