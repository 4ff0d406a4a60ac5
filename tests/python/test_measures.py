"""The gait measures on synthetic state logs with known answers (the writer
of tests/e2e/statelog.py), measured in-process by measure_file."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import TOOLS
from hexapod.base import registry
from hexapod.gait import arithmetic as gait, measures
from hexapod.io import files

from statelog import LEGS, JOINTS, STEP, synthetic_log

TOOL = os.path.join(TOOLS, "gait-measures")
# the feet of a standing robot: rear, middle, front 0.15 m apart, 0.2 m to each side
STANCE = {f"{side}{k}": (0.15 * (k - 1), 0.2 if side == "r" else -0.2) for side in "rl" for k in range(3)}


def measure(tmp_path, **log):
    path = str(tmp_path / "state.csv")
    synthetic_log(path, **log)
    return measures.measure_file(path, 10.0)


# --- the support polygon ------------------------------------------------------------

SQUARE = [(-0.1, -0.1), (0.1, -0.1), (0.1, 0.1), (-0.1, 0.1)]


@pytest.mark.parametrize("feet, down, com, margin", [
    # four feet in a square; the two others far away and up
    (SQUARE + [(5, 5), (-5, 5)], [1, 1, 1, 1, 0, 0], (0.07, 0.0), 0.03),
    (SQUARE + [(5, 5), (-5, 5)], [1, 1, 1, 1, 0, 0], (0.0, -0.09), 0.01),
    (SQUARE + [(5, 5), (-5, 5)], [1, 1, 1, 1, 0, 0], (0.12, 0.0), -0.02),
    # beyond a corner: the distance to the corner
    (SQUARE + [(5, 5), (-5, 5)], [1, 1, 1, 1, 0, 0], (0.13, 0.14), -0.05),
    # feet inside the hull are no edge; the order of the feet does not matter
    (SQUARE[::-1] + [(0.05, 0.0), (0.0, 0.05)], [1] * 6, (0.07, 0.0), 0.03),
    # a triangle: (-0.02, -0.02) lies 0.04 / sqrt(2) from its slanted edge x + z = 0
    ([(-0.1, -0.1), (0.1, -0.1), (-0.1, 0.1), (9, 9), (9, 9), (9, 9)], [1, 1, 1, 0, 0, 0], (-0.02, -0.02),
     0.04 / math.sqrt(2)),
    # two feet, or three in a line: no polygon
    (SQUARE + [(5, 5), (-5, 5)], [1, 0, 1, 0, 0, 0], (0.0, 0.0), None),
    ([(-0.1, 0.0), (0.0, 0.0), (0.1, 0.0), (9, 9), (9, 9), (9, 9)], [1, 1, 1, 0, 0, 0], (0.0, 0.0), None),
])
def test_stability_margin_of_known_polygons(feet, down, com, margin):
    got = gait.stability_margins(np.array([feet], dtype=float), np.array([down], dtype=bool),
                                 np.array([com], dtype=float))[0]
    if margin is None:
        assert math.isnan(got)
    else:
        assert got == pytest.approx(margin, abs=1e-12)


def test_a_tripod_walk_stands_on_triangles(tmp_path):
    # three feet always down, the centre of mass 0.02 m ahead of the torso:
    # in each tripod's triangle it is nearest the slanted edge from the front
    # foot (0.15, +-0.2) to the middle one (0, -+0.2)
    m = measure(tmp_path, period=2.0, duty=0.5, feet=STANCE, com=(0.02, 0.0), work=0.05,
                offsets={"r0": 0.0, "r2": 0.0, "l1": 0.0, "l0": 0.5, "l2": 0.5, "r1": 0.5})["steady"]
    d = (0.4 * 0.13 - 0.15 * 0.2) / math.hypot(0.15, 0.4)
    assert m["fewer_than_three_feet"] == 0.0
    assert m["static_stability"] == 1.0
    assert m["mean_stability_margin"] == pytest.approx(d, abs=1e-9)
    assert m["min_stability_margin"] == pytest.approx(d, abs=1e-9)


def test_stability_without_centre_of_mass_columns_is_null(tmp_path):
    m = measure(tmp_path, period=2.0)["steady"]
    assert [m[k] for k in ("static_stability", "mean_stability_margin", "fewer_than_three_feet")] == [None] * 3


# --- coordination --------------------------------------------------------------------

def phases(**by_leg):
    return {leg: by_leg[leg] / 360.0 for leg in LEGS}


@pytest.mark.parametrize("offsets, gait_name, waves, left_right", [
    (phases(r0=0, r2=0, l1=0, l0=180, l2=180, r1=180), "tripod", ("none", "none"), 180),
    (phases(r0=0, l1=0, r1=120, l2=120, r2=240, l0=240), "tetrapod", ("back-to-front", "back-to-front"), 240),
    (phases(r0=0, r1=60, r2=120, l0=180, l1=240, l2=300), "wave", ("back-to-front", "back-to-front"), 180),
    # the controller's 60-degree walk: each side's front leg lifts first
    (phases(r0=0, r1=300, r2=240, l0=180, l1=120, l2=60), "wave", ("front-to-back", "front-to-back"), 180),
    # the controller's 120-degree walk: along each side 120 degrees apart, the
    # sides half a cycle apart
    (phases(r0=0, r1=240, r2=120, l0=180, l1=60, l2=300), "ripple", ("front-to-back", "front-to-back"), 180),
    # tripods with a ripple: six lifts, but not evenly spaced
    (phases(r0=0, l1=30, r2=60, l0=180, r1=210, l2=240), "other", ("front-to-back", "front-to-back"), 180),
])
def test_lift_phases_name_the_gait(tmp_path, offsets, gait_name, waves, left_right):
    m = measure(tmp_path, period=2.0, duty=0.5, offsets=offsets)["steady"]
    for leg in LEGS:
        # lifts are known to a row: 16 ms of a 2 s stride is 2.9 degrees
        expected = 360.0 * ((offsets[leg] - offsets["r0"]) % 1.0)
        assert gait.wrap_degrees(m["lift_phase"][leg] - expected) == pytest.approx(0.0, abs=3.0), leg
        assert m["lift_phase_spread"][leg] < 2.0, leg
    assert gait.wrap_degrees(m["left_right_phase"] - left_right) == pytest.approx(0.0, abs=3.0)
    assert (m["wave_direction"]["right"], m["wave_direction"]["left"]) == waves
    assert m["gait"] == gait_name


# --- the steady window and the switch-on -------------------------------------------------

def test_switch_on_is_no_lift_and_the_window_skips_its_stride(tmp_path):
    # the set-points leave 0 at 10.144 s with legs mid-swing (leg k lifts
    # at (k/6 + 0.6) * 2 s): a switch-on counted as a lift gives those legs a
    # short first stride and a stride frequency 4-7 % high
    m = measure(tmp_path, seconds=40.0, period=2.0, duty=0.6, switch_on=10.144, work=0.05, jolt=0.3)
    assert m["switch_on"] == pytest.approx(10.144, abs=1e-9)
    for leg in LEGS:
        assert m["stride_frequency_per_leg"][leg] == pytest.approx(0.5, abs=1e-9), leg
    s = m["steady"]
    # r0 lifts at 11.2, 13.2, ... 39.2 s: the window drops the stride from 11.2 s
    assert (s["start"], s["end"], s["strides"]) == (pytest.approx(13.2), pytest.approx(39.2), 13)
    assert s["stride_period"] == pytest.approx(2.0, abs=1e-9)
    assert s["stride_period_cv"] == pytest.approx(0.0, abs=1e-9)
    assert s["stride_length"] == pytest.approx(0.2, abs=1e-9)
    assert s["froude_number_hip_height"] == pytest.approx(0.1 ** 2 / (9.81 * 0.106), rel=1e-9)
    assert s["froude_number_leg_length"] == pytest.approx(0.1 ** 2 / (9.81 * math.hypot(0.2, 0.106)), rel=1e-9)
    assert s["body_lengths_per_second"] == pytest.approx(0.1 / 0.38, rel=1e-9)
    for leg in LEGS:
        assert s["duty_factor"][leg] == pytest.approx(0.6, abs=STEP / 2.0), leg
    # the jolt of the first second counts in the whole walk, not in the window
    jolted = sum(1 for p in range(1, round(40.0 / STEP) + 1) if 10.144 - 1e-9 <= p * STEP < 11.144)
    assert s["positive_work"] == pytest.approx(0.05 * round(26.0 / STEP), rel=1e-9)
    assert m["positive_work"] == pytest.approx(0.05 * round(30.0 / STEP) + 0.3 * jolted, rel=1e-9)


def test_stability_counts_the_feet_down_as_the_duty_factor_does(tmp_path):
    # r0's touch-downs chatter (1, 0, 1, 0, 1): filtered, a tripod walk still
    # stands on three feet at every row
    walk = dict(period=2.0, duty=0.5, feet=STANCE, com=(0.02, 0.0), work=0.05,
                offsets={"r0": 0.0, "r2": 0.0, "l1": 0.0, "l0": 0.5, "l2": 0.5, "r1": 0.5})
    plain = measure(tmp_path, **walk)["steady"]
    bounced = measure(tmp_path, bounces=True, **walk)["steady"]
    assert bounced["fewer_than_three_feet"] == plain["fewer_than_three_feet"] == 0.0
    assert bounced["static_stability"] == plain["static_stability"] == 1.0
    assert bounced["duty_factor"]["r0"] == plain["duty_factor"]["r0"]


def test_the_stride_period_cv_comes_from_the_feet(tmp_path, monkeypatch):
    # r1's foot touches down late by 0, 48, 0, 96 ms ... while every lift is on
    # time: the commanded lifts have no spread, r1's touch-downs do
    late = [0.0, 0.048, 0.0, 0.096] * 4
    m = measure(tmp_path, seconds=40.0, period=2.0, duty=0.6, touch_down_late=("r1", late))["steady"]
    log = files.read_state_log(str(tmp_path / "state.csv"), ["t_s", "contact_r1"])
    c = log.columns(["t_s", "contact_r1"])
    t, down = np.array(c["t_s"]), np.array(c["contact_r1"]) > 0.5
    # r1's touch-downs inside the window, from its contact flags alone
    rows = np.flatnonzero(down[1:] & ~down[:-1]) + 1
    inside = t[rows][(t[rows] >= m["start"] - 1e-9) & (t[rows] <= m["end"] + 1e-9)]
    periods = np.diff(inside)
    assert m["stride_period_cv_per_leg"]["r1"] == pytest.approx(periods.std() / periods.mean(), rel=1e-9)
    assert m["stride_period_cv_per_leg"]["r1"] > 0.01
    assert all(m["stride_period_cv_per_leg"][leg] == pytest.approx(0.0, abs=1e-9) for leg in LEGS if leg != "r1")
    assert m["stride_period_cv"] == pytest.approx(m["stride_period_cv_per_leg"]["r1"] / 6, rel=1e-9)


@pytest.mark.parametrize("electrical", [None, 3.0], ids=["without_the_column", "with_it"])
def test_the_electrical_cost_of_transport(tmp_path, electrical):
    s = measure(tmp_path, seconds=40.0, period=2.0, electrical=electrical)["steady"]
    if electrical is None:
        assert [s[k] for k in ("electrical_energy", "cost_of_transport_electrical",
                               "electrical_energy_per_metre")] == [None] * 3
        return
    # the power of each row times its 16 ms step, over the window's steps
    energy = electrical * STEP * round(s["seconds"] / STEP)
    assert s["electrical_energy"] == pytest.approx(energy, rel=1e-9)
    assert s["cost_of_transport_electrical"] == pytest.approx(energy / (1.0 * 9.81 * s["distance"]), rel=1e-9)
    assert s["electrical_energy_per_metre"] == pytest.approx(energy / s["path_length"], rel=1e-9)


@pytest.mark.parametrize("log, walk_note, steady_note", [
    (dict(seconds=8.0), "no walk: the log ends at 8 s, before the 10 s warm-up does",
     "no walk: the log ends at 8 s, before the 10 s warm-up does"),
    (dict(seconds=14.0, period=2.0), None, "too short for a steady window: 1 whole stride(s) of r0"),
])
def test_a_short_run_is_noted_not_refused(tmp_path, log, walk_note, steady_note):
    path = str(tmp_path / "state.csv")
    synthetic_log(path, **log)
    r = subprocess.run([sys.executable, TOOL, path], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    m = json.loads(r.stdout)
    assert m["walk_note"] == walk_note
    assert m["steady"] is None and m["steady_note"].startswith(steady_note)
    if walk_note:
        # every whole-walk key is there, null, so the readers of gait.json find it
        assert all(m[k] is None for k in ("net_speed", "cost_of_transport", "stride_frequency"))
        assert m["duty_factor"] == {leg: None for leg in LEGS}
        assert m["rows"] == 0


# --- energy ----------------------------------------------------------------------------

def test_energy_follows_the_work_columns(tmp_path):
    # power sampled at 2 W is 0.032 J a step; the steps' work says 0.05 J
    m = measure(tmp_path, power=2.0, work=0.05, period=2.0)
    rows = round(20.0 / STEP)
    assert m["energy_method"] == "work columns"
    assert m["positive_work"] == pytest.approx(0.05 * rows, rel=1e-9)
    assert m["cost_of_transport"] == pytest.approx(0.05 / STEP / (9.81 * 0.1), rel=1e-9)
    assert m["mean_power"] == pytest.approx(0.04 / STEP, rel=1e-9)
    s = m["steady"]
    window = round(s["seconds"] / STEP)
    assert s["positive_work"] == pytest.approx(0.05 * window, rel=1e-9)
    assert s["negative_work"] == pytest.approx(-0.01 * window, rel=1e-9)
    for j in JOINTS:
        assert s["positive_work_per_joint"][j] == pytest.approx(0.05 / 12 * window, rel=1e-9), j
        assert s["negative_work_per_joint"][j] == pytest.approx(-0.01 / 12 * window, rel=1e-9), j
    # on a straight track the stride path is the distance: both costs agree
    assert s["cost_of_transport_path"] == pytest.approx(s["cost_of_transport"], rel=1e-9)
    assert s["energy_per_metre"] == pytest.approx(s["positive_work"] / s["path_length"], rel=1e-12)
    # an older log without them: the power samples
    m = measure(tmp_path, power=2.0, period=2.0)
    assert m["energy_method"] == "power samples"
    assert m["positive_work"] == pytest.approx(2.0 * 20.0, rel=1e-9)
    assert m["steady"]["negative_work"] is None
    assert m["steady"]["positive_work_per_joint"] == {j: None for j in JOINTS}


# --- stance and the reader ------------------------------------------------------------------

@pytest.mark.parametrize("flags, bouts", [
    # two 32 ms touches 32 ms apart: the gap is closed first, so they make
    # one 96 ms stance (dropping the short touches first would leave none)
    ([0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0], [(1, 6)]),
    # a lone 32 ms touch is dropped; a 64 ms one stays
    ([0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1], [(8, 11)]),
    # a 48 ms gap is closed, a 64 ms one is a swing
    ([1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1], [(0, 10), (15, 18)]),
])
def test_stance_closes_gaps_before_it_drops_touches(flags, bouts):
    t = np.arange(1, len(flags) + 1) * STEP
    assert [tuple(b) for b in gait.stance_bouts(t, np.array(flags) > 0, STEP)] == bouts


def test_the_fast_reader_refuses_what_the_exact_one_does(tmp_path):
    path = str(tmp_path / "state.csv")
    synthetic_log(path, seconds=12.0, work=0.05)
    lines = open(path).read().splitlines()
    names = lines[1].split(",")
    # a missing motor leaves its columns empty: measured without that joint's work
    k = names.index("positive_work_knee_l2_J")
    cut = lines[:2] + [",".join(v if i != k else "" for i, v in enumerate(r.split(","))) for r in lines[2:]]
    with open(path, "w") as f:
        f.write("\n".join(cut) + "\n")
    settings, c, first = files.read_state_columns(path, measures.NEEDED, measures.OPTIONAL)
    assert "positive_work_knee_l2_J" not in c and "positive_work_knee_r2_J" in c
    assert settings["total_mass_kg"] == "1" and first == 3
    # a row with a field too many, which a quick parse would take, is refused with its line
    with open(path, "w") as f:
        f.write("\n".join(lines[:100] + [lines[100] + ",0"] + lines[101:]) + "\n")
    with pytest.raises(files.BadFile) as caught:
        files.read_state_columns(path, measures.NEEDED, measures.OPTIONAL)
    assert str(caught.value).startswith(f"{path}:101: row 99 has")


def test_the_time_the_torso_went_below_the_floor_plane(tmp_path):
    path = tmp_path / "state.csv"
    synthetic_log(str(path))
    lines = path.read_text().splitlines()
    y = lines[1].split(",").index("y_m")
    # from 25 s on the torso falls (it walked off its ground)
    for i in range(2, len(lines)):
        cells = lines[i].split(",")
        if float(cells[1]) >= 25.0:
            cells[y] = repr(-4.9 * (float(cells[1]) - 25.0) ** 2 - 0.001)
            lines[i] = ",".join(cells)
    path.write_text("\n".join(lines) + "\n")
    m = measures.measure_file(str(path), 10.0)
    assert m["below_floor_time"] == pytest.approx(25.0, abs=STEP)
    assert m["min_height"] < -100
    (tmp_path / "on_its_feet").mkdir()
    assert measure(tmp_path / "on_its_feet")["below_floor_time"] is None


# --- the one list of the measures ---------------------------------------------------


def test_the_list_of_measures_names_what_a_walk_is_measured_by(tmp_path):
    """every key the measures write has its unit in the list and every
    measure the list shows or tables is one they write: a measure added to
    one side only is caught here, not on a page that shows nothing for it"""
    m = measure(tmp_path, period=2.0, duty=0.5, work=0.05, pushes=[(20.0, 20.2, lambda t: (0, 0, 0, 0, None))],
                touches={15.008: "wall:foot_r2"})
    assert set(m) - {"units", "steady", "recovery", "touched"} == set(registry.WALK_UNITS) - {"steady"}
    assert set(m["steady"]) == set(registry.STEADY_UNITS)
    assert [set(e) for e in m["recovery"]] == [set(registry.RECOVERY_UNITS)]
    assert [set(e) for e in m["touched"]] == [set(registry.TOUCHED_UNITS)]
    for shown in registry.WALK_SHOWN + registry.STEADY_SHOWN + registry.RECOVERY_SHOWN:
        where, units = {registry.WALK: (m, m["units"]), registry.STEADY: (m["steady"], m["units"]["steady"]),
                        registry.RECOVERY: (m["recovery"][0], m["units"]["recovery"])}[shown.window]
        assert shown.key in where and shown.unit == units[shown.key], shown
    columns = registry.TABLE + registry.TABLE_EXTRA + registry.SWEEP_PAGE
    assert set(columns) | set(registry.RANKED) | set(registry.GAIT_STATISTICS) <= set(registry.BY_COLUMN)


# --- a leg the model lacks ------------------------------------------------------------

def without_leg(path, leg):
    """the state log at path with every column of leg's foot and motors
    empty, as the stand-in writes a leg HEXAPOD_SIM_DAMAGE removed"""
    with open(path) as f:
        lines = f.read().split("\n")
    header = lines[1].split(",")
    gone = {k for k, name in enumerate(header) if name.endswith(f"_{leg}") or f"_{leg}_" in name}
    for i in range(2, len(lines)):
        if lines[i]:
            lines[i] = ",".join("" if k in gone else v for k, v in enumerate(lines[i].split(",")))
    with open(path, "w") as f:
        f.write("\n".join(lines))


# catches a removed leg's empty columns refused as no numbers (the page then
# has no measures, plots or replay of a damaged run), or counted as a leg
# that walks
def test_a_removed_leg_is_left_out_and_the_others_measured_as_before(tmp_path):
    path = str(tmp_path / "state.csv")
    synthetic_log(path, period=2.0, work=0.05)
    whole = measures.measure_file(path, 10.0)["steady"]
    without_leg(path, "r1")
    m = measures.measure_file(path, 10.0)["steady"]
    assert m["duty_factor"].get("r1") is None and m["stride_frequency_per_leg"].get("r1") is None
    for leg in LEGS:
        if leg != "r1":
            assert m["duty_factor"][leg] == whole["duty_factor"][leg], leg
    assert m["net_speed"] == whole["net_speed"]