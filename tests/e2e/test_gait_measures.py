"""tools/gait-measures by its command line: synthetic state logs with known
answers, the fall rule's boundary, bad input, and a real walk against its
call log."""
import csv
import json
import math
import os

import pytest

from conftest import clean_env, needs_mujoco, run, tool, WORLD
from statelog import LEGS, STEP

GAIT_MEASURES = tool("gait-measures")


def measures(path, *args):
    r = run([GAIT_MEASURES, path, *args])
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


# a track measured along x instead of the heading, drift of the wrong sign,
# the warm-up counted, a path speed from end points only
@pytest.mark.parametrize("yaw, speed, lateral", [
    (0.0, 0.1, 0.0),
    (30.0, 0.1, 0.0),
    (-45.0, 0.08, 0.01),
    (90.0, 0.12, -0.02),
], ids=["straight", "turned_left_30", "turned_right_45_drifting_left", "turned_left_90_drifting_right"])
def test_track_along_and_across_the_heading(synthetic_log, yaw, speed, lateral):
    m = measures(synthetic_log(yaw=yaw, speed=speed, lateral=lateral))
    assert m["net_speed"] == pytest.approx(speed, abs=1e-9)
    assert m["lateral_drift"] == pytest.approx(lateral * 20.0, abs=1e-9)
    assert m["path_speed"] == pytest.approx(math.hypot(speed, lateral), abs=1e-9)
    assert m["heading_change"] == pytest.approx(0.0, abs=1e-9)
    assert m["walked_seconds"] == pytest.approx(20.0, abs=1e-9)
    assert m["max_roll"] < 2.0 + 1e-9  # not the warm-up's 40 degrees
    assert m["max_pitch"] == pytest.approx(1.5, abs=1e-9)
    assert m["min_height"] == pytest.approx(0.095, abs=1e-4)
    assert m["mean_height"] == pytest.approx(0.1, abs=1e-3)


# duty factor and stride frequency from square-wave contacts; a bounce at
# touch-down counted as a stride or a swing; strides from the commanded
# lifts, or from the touch-downs where no leg is lifted
@pytest.mark.parametrize("period, duty, bounces, lifts", [
    (1.0, 0.6, False, True),
    (2.0, 0.75, False, True),
    (1.6, 0.5, True, True),
    (1.6, 0.5, True, False),
], ids=["one_second_tripod", "slow_wave", "bouncing_touch_downs", "bouncing_without_lifts"])
def test_square_wave_contacts(synthetic_log, period, duty, bounces, lifts):
    m = measures(synthetic_log(period=period, duty=duty, bounces=bounces, lifts=lifts))
    for leg in LEGS:
        # one row per 16 ms: a stance is known to a row
        assert m["duty_factor"][leg] == pytest.approx(duty, abs=STEP / period + 1e-3), leg
        assert m["stride_frequency_per_leg"][leg] == pytest.approx(1 / period, abs=0.01 / period), leg
    assert m["mean_duty_factor"] == pytest.approx(duty, abs=STEP / period)
    assert m["stride_frequency"] == pytest.approx(1 / period, abs=0.005 / period)
    assert m["stride_length"] == pytest.approx(0.1 * period, abs=0.005 * period)


# cost of transport and foot slip: work over weight times distance, the
# header's mass or --mass, a standing foot's sliding speed
def test_energy_and_slip(synthetic_log):
    m = measures(synthetic_log(power=2.0, slip=0.02))
    assert m["positive_work"] == pytest.approx(2.0 * 20.0, abs=1e-6)
    assert m["cost_of_transport"] == pytest.approx(2.0 / (1.0 * 9.81 * 0.1), abs=1e-6)
    assert m["foot_slip"] == pytest.approx(0.02, abs=1e-9)
    m = measures(synthetic_log("nomass.csv", power=2.0, mass=None), "--mass", "4")
    assert m["cost_of_transport"] == pytest.approx(2.0 / (4.0 * 9.81 * 0.1), abs=1e-6)
    assert m["foot_slip"] == pytest.approx(0.0, abs=1e-12)
    # a robot that walks backwards has no cost of transport
    assert measures(synthetic_log("back.csv", speed=-0.05))["cost_of_transport"] is None


# --out writes the same object, with the keys other tools rely on
def test_out_file_and_keys(synthetic_log, tmp_path):
    out = tmp_path / "gait.json"
    r = run([GAIT_MEASURES, synthetic_log(), "--out", out, "--warm-up", "6.4"])
    assert r.returncode == 0, r.stderr
    m = json.loads(r.stdout)
    assert json.loads(out.read_text()) == m
    for key in ("net_speed", "path_speed", "heading_change", "cost_of_transport", "mean_duty_factor",
                "duty_factor", "stride_frequency", "stride_length"):
        assert key in m
        assert key in m["units"]
    assert m["walked_seconds"] == pytest.approx(23.6, abs=1e-9)


# the fall rule: a torso centre below the floor plane (y < 0) after the
# warm-up is a fall, at the first such row; on the plane is none, and nor is
# a dip during the warm-up, which the measures ignore
@pytest.mark.parametrize("dip, below_at", [
    ((20.0, 0.0), None),
    ((20.0, -1e-6), 20.0),
    ((20.0, 1e-6), None),
    ((5.0, -0.5), None),
], ids=["on_the_floor_plane", "a_micron_below", "a_micron_above", "below_in_the_warm_up"])
def test_fall_rule_boundary(synthetic_log, dip, below_at):
    m = measures(synthetic_log(dip=dip))
    if below_at is None:
        assert m["below_floor_time"] is None
    else:
        assert m["below_floor_time"] == pytest.approx(below_at, abs=1e-9)
    if dip[0] >= 10.0:
        assert m["min_height"] == pytest.approx(dip[1], abs=1e-12)


# bad files and arguments: one line naming the input, status 1 or 2
def bad_logs(d, good):
    lines = open(good).read().splitlines()

    def write(name, text):
        p = os.path.join(d, name)
        with open(p, "w") as f:
            f.write(text)
        return p

    back = lines[1001].split(",")
    back[1] = "15.9"
    return {
        "no_column": write("nocol.csv", "\n".join([lines[0], lines[1].replace("contact_l2", "c_l2")] + lines[2:]) + "\n"),
        "bad_number": write("bad.csv", "\n".join(lines[:900] + [lines[900].replace(",1,", ",x,", 1)] + lines[901:]) + "\n"),
        "bad_gravity": write("gravity.csv", "\n".join([lines[0].replace("gravity_m_s2=9.81", "gravity_m_s2=x")]
                                                      + lines[1:]) + "\n"),
        "backwards": write("back.csv", "\n".join(lines[:1001] + [",".join(back)] + lines[1002:]) + "\n"),
        "calls": write("calls.csv", "pass,call,device,value\n1,wb_robot_init,,1\n"),
        "cut": write("cut.csv", "\n".join(lines[:-1]) + "\n1,2\n"),
    }


REFUSALS = [  # (id, args with {names} of files, status, message)
    ("missing_file", ["{d}/missing.csv"], 1, "missing.csv: no such file"),
    ("a_folder", ["{d}"], 1, "is a folder, not a state log"),
    ("a_call_log", ["{calls}"], 1, "not a state log"),
    ("no_column", ["{no_column}"], 1, "no column contact_l2"),
    ("bad_number", ["{bad_number}"], 1, "not a number"),
    ("cut_last_line", ["{cut}"], 1, "fields, the header"),
    ("no_mass", ["{no_mass}"], 1, "pass --mass KG"),
    ("bad_gravity", ["{bad_gravity}"], 1, ":1: gravity_m_s2=x in the header comment: expected a number above 0"),
    ("time_backwards", ["{backwards}"], 1, ":1002: t_s is 15.9 s, not after 15.984 s on the line before"),
    ("no_arguments", [], 2, "required"),
    ("negative_warm_up", ["{good}", "--warm-up", "-1"], 2, "--warm-up -1"),
    ("zero_mass", ["{good}", "--mass", "0"], 2, "--mass 0"),
    ("unknown_option", ["{good}", "--bogus"], 2, "unrecognized arguments"),
    ("out_unwritable", ["{good}", "--out", "{d}/no/such/x.json"], 1, "cannot be written"),
]


@pytest.mark.parametrize("args, status, message", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals(synthetic_log, tmp_path, args, status, message):
    good = synthetic_log("good.csv")
    names = dict(bad_logs(str(tmp_path), good), d=str(tmp_path), good=str(good),
                 no_mass=str(synthetic_log("nomass.csv", mass=None)))
    r = run([GAIT_MEASURES, *(a.format(**names) for a in args)])
    assert r.returncode == status, r.stderr
    assert message in r.stderr
    assert len(r.stderr.strip().splitlines()) == 1, r.stderr
    assert r.stderr.startswith("gait-measures: "), r.stderr


# the measures of a real walk agree with the call log: the net speed from
# the GPS rows over the same span, and a plausible walking gait
@needs_mujoco
def test_real_walk_agrees_with_the_call_log(controller, tmp_path):
    env = {k: v for k, v in clean_env().items() if not k.startswith("HEXAPOD_SIM_")}
    env.update(HEXAPOD_SIM_WORLD=WORLD, HEXAPOD_SIM_SECONDS="20", HEXAPOD_SIM_LOG="calls.csv",
               HEXAPOD_SIM_STATE="state.csv")
    r = run([controller, "120"], cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    m = measures(tmp_path / "state.csv")
    gps = {}
    with open(tmp_path / "calls.csv", newline="") as f:
        for row in csv.reader(f):
            if row[1] == "wb_gps_get_values":
                gps[int(row[0])] = [float(v) for v in row[3].split(";")]
    first, last = round(10.0 / STEP), round(20.0 / STEP)
    net = (gps[last][0] - gps[first][0]) / ((last - first) * STEP)
    assert m["net_speed"] == pytest.approx(net, abs=0.01 * abs(net))
    assert net > 0.05
    assert m["walked_seconds"] == pytest.approx(10.0, abs=1e-9)
    assert m["min_height"] == pytest.approx(min(g[1] for p, g in gps.items() if p >= first), abs=1e-12)
    for leg in LEGS:
        assert 0.4 < m["duty_factor"][leg] < 0.9, (leg, m["duty_factor"][leg])
    assert 0.2 < m["stride_frequency"] < 2.0, m["stride_frequency"]
    assert m["cost_of_transport"] > 0.0


# a yes or no of numpy's that JSON cannot write, a removed leg's empty
# fields refused, the header's damage and pushes lost on the way out
@pytest.mark.parametrize("removed", [(), ("r1",), ("l0", "l2")], ids=["whole", "one-leg-removed", "two-legs-removed"])
def test_a_pushed_damaged_walk_by_the_command_line(synthetic_log, removed):
    path = synthetic_log(seconds=40.0, period=2.0, work=0.05, removed=removed, touches={30.0: "wall:foot_r2"},
                         pushes=[(24.0, 24.2, lambda t: (-0.05 * (min(t, 28.0) - 24.0), 0.0, 0.0, 0.0, None))])
    lines = path.read_text().split("\n", 1)
    path.write_text(lines[0] + " damage=leg_r1:removed pushes=t=24,fy=5,ms=200\n" + lines[1])
    m = measures(path)
    assert m["missing_legs"] == list(removed)
    assert m["damage"] == "leg_r1:removed" and m["pushes"] == "t=24,fy=5,ms=200"
    assert m["blocked"] is False and m["recovery"][0]["fell"] is False
    assert m["recovery"][0]["time_to_steady_s"] == pytest.approx(5.2)
    assert m["touched"] == [{"geom": "wall", "robot_geom": "foot_r2", "t_s": pytest.approx(30.0)}]
    assert all(m["steady"]["duty_factor"][leg] is None for leg in removed)
