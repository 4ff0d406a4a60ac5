"""Pushes and recovery, blocked runs, the geoms the robot touched, the
coordination strength and a removed leg, on synthetic state logs with known
answers (tests/e2e/statelog.py), measured in-process; the sweep's judging of
a blocked run and the track's outlines of the world's objects."""
import math

import numpy as np
import pytest

from hexapod.base.worlds import World
from hexapod.figures import plots
from hexapod.gait import measures, walking
from hexapod.gait.definitions import BLOCKED_BELOW_M_S
from hexapod.io import summary
from hexapod.io.table import Result
from hexapod.sweeps import runs as sweep_runs

from statelog import LEGS, synthetic_log

# the feet on a rectangle around the torso: the centre of mass inside
FEET = {leg: (0.15 * (int(leg[1]) - 1), 0.2 if leg[0] == "r" else -0.2) for leg in LEGS}
PUSH_AT = 24.0


def measure(tmp_path, **log):
    path = str(tmp_path / "state.csv")
    log.setdefault("seconds", 40.0)
    log.setdefault("period", 2.0)
    synthetic_log(path, work=0.05, feet=FEET, **log)
    return measures.measure_file(path, 10.0)


def held_back(t):
    """the torso held to half speed for 4 s, shoved 5 cm to the left and turned 10 degrees left"""
    return -0.05 * (min(t, PUSH_AT + 4.0) - PUSH_AT), -0.05, 10.0, 0.0, None


def nothing(t):
    return 0.0, 0.0, 0.0, 0.0, None


# r0 lifts at 1.2 s into each 2 s stride (duty 0.6): its strides start at
# 23.2, 25.2, 27.2, 29.2 s ...; a push at 24 s lands in the one from 23.2 s
@pytest.mark.parametrize("shove, steady_after, heading, lateral, fell", [
    # slowed in the strides from 23.2, 25.2 and 27.2 s: back to speed from 29.2 s
    (held_back, 5.2, 10.0, 0.05, False),
    # nothing happens: the stride it lands in and the next are inside the band
    (nothing, 0.0, 0.0, 0.0, False),
    # every foot lands 0.4 s late until 30 s: the speed holds, the phases do
    # not, until the stride from 31.2 s
    (lambda t: (0.0, 0.0, 0.0, 0.4 if t < 30.0 else 0.0, None), 7.2, 0.0, 0.0, False),
    # slowed for good: never back
    (lambda t: (-0.09 * (t - PUSH_AT), 0.0, 0.0, 0.0, None), None, None, None, False),
    # the torso below the floor plane after the push: the fall rule
    (lambda t: (0.0, 0.0, 0.0, 0.0, -0.05), 0.0, 0.0, 0.0, True),
], ids=["held-back", "no-effect", "feet-late", "never-back", "fell"])
def test_recovery_from_a_known_push(tmp_path, shove, steady_after, heading, lateral, fell):
    m = measure(tmp_path, pushes=[(PUSH_AT, PUSH_AT + 0.2, shove)])
    [r] = m["recovery"]
    assert r["push"] == 1 and r["t_s"] == pytest.approx(PUSH_AT) and r["end_s"] == pytest.approx(PUSH_AT + 0.208)
    assert r["fell"] is fell and r["band_strides"] == 5
    for key, want in (("time_to_steady_s", steady_after), ("heading_change_deg", heading),
                      ("lateral_offset_m", lateral)):
        assert (r[key] is None) if want is None else r[key] == pytest.approx(want, abs=1e-9), key
    # the commanded lifts keep the oscillator's time: no shift of the rhythm
    shift = r["phase_shift_deg"]
    assert (shift is None) if steady_after is None else shift == pytest.approx(0, abs=1e-6)
    assert r["min_stability_margin_m"] is not None


def test_two_pushes_each_with_its_band_and_one_too_early_for_one(tmp_path):
    m = measure(tmp_path, seconds=50.0, pushes=[(14.0, 14.2, nothing), (PUSH_AT, PUSH_AT + 0.2, held_back)])
    early, late = m["recovery"]
    # r0's first stride of the walk, from 11.2 s, is the switch-on's, and the next ends after 14 s: no band
    assert early["band_strides"] == 0 and early["time_to_steady_s"] is None and early["fell"] is False
    # the next band starts after the first push, which never had one: the strides from 15.2 to 23.2 s
    assert late["band_strides"] == 4 and late["time_to_steady_s"] == pytest.approx(5.2)


def test_a_log_without_the_columns_has_no_lists(tmp_path):
    m = measure(tmp_path)
    assert m["recovery"] is None and m["touched"] is None
    assert m["damage"] is None and m["pushes"] is None and m["missing_legs"] == []


def test_touched_is_each_pair_the_first_time(tmp_path):
    touches = {12.0: "box1:foot_r2", 12.496: "box1:foot_r2;box1:shin_r2", 15.008: "post:torso;box1:foot_r2"}
    m = measure(tmp_path, touches=touches)
    assert m["touched"] == [{"geom": "box1", "robot_geom": "foot_r2", "t_s": pytest.approx(12.0)},
                            {"geom": "box1", "robot_geom": "shin_r2", "t_s": pytest.approx(12.496)},
                            {"geom": "post", "robot_geom": "torso", "t_s": pytest.approx(15.008)}]
    assert measure(tmp_path, touches={})["touched"] == []


# --- blocked and walks() ---------------------------------------------------------------

@pytest.mark.parametrize("speed, blocked", [
    (0.1, False),
    (BLOCKED_BELOW_M_S, False),
    (0.005, True),
    (-0.02, True),
], ids=["walking", "at-the-floor", "creeping", "backwards"])
def test_blocked_below_the_floor(tmp_path, speed, blocked):
    m = measure(tmp_path, speed=speed)
    assert m["blocked"] is blocked
    ok, why = walking.walks(m)
    assert ok is not blocked
    assert why.startswith("blocked: steady net speed") if blocked else why.startswith("walks:")


@pytest.mark.parametrize("log, why", [
    (dict(seconds=8.0), "no walk"),
    (dict(seconds=14.0), "too short for a steady window"),
    (dict(dip=(20.0, -0.01)), "failed: the torso fell below the ground at 20.0 s"),
], ids=["no-walk", "no-steady-window", "fell"])
def test_walks_says_why_not(tmp_path, log, why):
    ok, said = walking.walks(measure(tmp_path, **log))
    assert not ok and said.startswith(why), said


def judged(steady_net_speed, status="ok", label="flat", phase=120):
    run = sweep_runs.Run("/nonexistent", phase, World(label, None, None))
    run.result = Result()
    run.result.status = status
    run.result.speeds = [0.1]
    values = {"net_speed": 0.1, "steady_net_speed": steady_net_speed, "steady_cost_of_transport": 3.0,
              "steady_strides": 12, "min_height": 0.1}
    sweep_runs.take_measures(run.result, values, "ok")
    return run


def test_a_blocked_run_is_neither_fastest_nor_cheapest():
    # 150 degrees treads in place with the lowest cost: blocked, it ranks by nothing
    blocked, walked = judged(0.002, phase=150), judged(0.1)
    assert blocked.result.status == "blocked: steady net speed 0.0020 m/s below 0.008"
    assert blocked.result.blocked and not blocked.result.ok and walked.result.ok
    blocked.result.measures["steady_cost_of_transport"] = 0.5
    lines = summary.verdicts([blocked, walked])
    assert all("phase 120 at" in line and "phase 150" not in line for line in lines), lines
    # a run that failed already keeps its reason
    assert judged(0.002, status="failed: exit status 1").result.status == "failed: exit status 1"


# --- coordination -----------------------------------------------------------------------

@pytest.mark.parametrize("log, low, high", [
    (dict(), 1.0 - 1e-9, 1.0),
    (dict(lift_jitter=(7, 0.5)), 0.0, 0.5),
], ids=["perfect", "scrambled"])
def test_coordination_strength(tmp_path, log, low, high):
    s = measure(tmp_path, seconds=60.0, **log)["steady"]
    assert low <= s["coordination_strength"] <= high


@pytest.mark.parametrize("phase", [60, 90, 120, 180])
def test_the_neighbour_phase_is_the_controllers_phase_lag(tmp_path, phase):
    # the controller's lifts: r2 at 0, r1 at PHASE, r0 at 2 PHASE, the left side half a cycle on
    lift = {"r2": 0, "r1": phase, "r0": 2 * phase, "l2": 180, "l1": 180 + phase, "l0": 180 + 2 * phase}
    offsets = {leg: ((lift[leg] / 360.0) - 0.6) % 1.0 for leg in LEGS}
    s = measure(tmp_path, offsets=offsets)["steady"]
    assert s["neighbour_phase"] == pytest.approx(phase, abs=3.0)


# --- a removed leg ------------------------------------------------------------------------

def test_a_removed_legs_log_is_measured(tmp_path):
    m = measure(tmp_path, removed=("r1",), pushes=[(PUSH_AT, PUSH_AT + 0.2, held_back)])
    s = m["steady"]
    assert m["missing_legs"] == ["r1"]
    assert m["duty_factor"]["r1"] is None and m["duty_factor"]["r0"] == pytest.approx(0.6, abs=0.01)
    assert s["duty_factor"]["r1"] is None and s["lift_phase"]["r1"] is None
    assert s["mean_duty_factor"] == pytest.approx(0.6, abs=0.01)
    # the left side and two segments still give their phases; r1's neighbours none
    assert s["neighbour_phase"] is not None and s["left_right_phase"] is not None
    assert s["gait"] == "other" and s["coordination_strength"] == pytest.approx(1.0)
    assert m["recovery"][0]["time_to_steady_s"] == pytest.approx(5.2)
    assert measures.shape_problem(m) is None


def test_a_removed_leg_draws_its_figures(tmp_path):
    if not plots.have_gnuplot():
        pytest.skip("gnuplot not found")
    path = tmp_path / "state.csv"
    synthetic_log(str(path), seconds=30.0, period=2.0, work=0.05, removed=("l0",),
                  pushes=[(PUSH_AT, PUSH_AT + 0.2, nothing)])
    drawn = plots.plot_walk(str(path), str(tmp_path))
    assert sorted(p.name for p in drawn) == sorted(plots.FIGURES)


# --- the track's objects ------------------------------------------------------------------

def element(kind, size, pos=(0, 0, 0), quat=(1, 0, 0, 0), body=-1):
    return {"type": kind, "size": list(size), "pos": list(pos), "quat": list(quat), "body": body}


YAW_90 = (math.cos(math.pi / 4), 0, 0, math.sin(math.pi / 4))


@pytest.mark.parametrize("e, xs, ys", [
    (element("box", (0.2, 0.1, 0.05), pos=(1, 0.5, 0.05)), (0.8, 1.2), (0.4, 0.6)),
    # turned a quarter about the vertical: its long side across
    (element("box", (0.2, 0.1, 0.05), pos=(1, 0.5, 0.05), quat=YAW_90), (0.9, 1.1), (0.3, 0.7)),
    (element("cylinder", (0.1, 0.3, 0), pos=(2, 0, 0.3)), (1.9, 2.1), (-0.1, 0.1)),
    (element("sphere", (0.05, 0, 0), pos=(0, -1, 0.05)), (-0.05, 0.05), (-1.05, -0.95)),
], ids=["box", "box-turned", "upright-cylinder", "sphere"])
def test_the_track_outlines_a_world_object_from_above(e, xs, ys):
    [outline] = plots.world_outlines([e])
    points = np.array(outline)
    assert points[:, 0].min() == pytest.approx(xs[0], abs=1e-3) and points[:, 0].max() == pytest.approx(xs[1], abs=1e-3)
    assert points[:, 1].min() == pytest.approx(ys[0], abs=1e-3) and points[:, 1].max() == pytest.approx(ys[1], abs=1e-3)
    assert outline[0] == outline[-1]


def test_the_ground_and_the_robot_are_no_objects():
    assert plots.world_outlines([element("plane", (0, 0, 1)), element("box", (1, 1, 1), body=0),
                                 element("hfield", (1, 1, 1))]) == []


def test_a_notebooks_run_of_a_removed_leg_measures_any_window(tmp_path):
    from hexapod import api
    synthetic_log(str(tmp_path / "state.csv"), seconds=40.0, period=2.0, removed=("r2",),
                  touches={30.0: "wall:foot_l2"})
    run = api.load_run(tmp_path)
    assert np.isnan(run.state["contact_r2"]).all()
    whole, early = run.measures(), run.measures(end=25.0)
    assert whole["missing_legs"] == early["missing_legs"] == ["r2"]
    assert [e["geom"] for e in whole["touched"]] == ["wall"] and early["touched"] == []
