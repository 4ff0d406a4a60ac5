#!/usr/bin/env python3
"""tools/gait-measures on synthetic state logs with known answers, on bad
input, and against the call log of a real run.

  gait_measures_test.py synthetic GAIT_MEASURES
  gait_measures_test.py real GAIT_MEASURES CONTROLLER WORLD
"""
import csv
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

LEGS = ["r0", "r1", "r2", "l0", "l1", "l2"]
JOINTS = [f"{k}_{l}" for k in ("hip", "knee") for l in LEGS]
STEP = 0.016
TOOL = None
CONTROLLER = None
WORLD = None


def header(work=False):
    h = ["pass", "t_s", "x_m", "y_m", "z_m", "roll_deg", "pitch_deg", "yaw_deg"]
    for prefix, unit in (("q", "rad"), ("qd", "rad_s"), ("setpoint", "rad"), ("force", "Nm")):
        h += [f"{prefix}_{j}_{unit}" for j in JOINTS]
    for l in LEGS:
        h += [f"contact_{l}", f"fn_{l}_N", f"foot_{l}_x_m", f"foot_{l}_y_m", f"foot_{l}_z_m"]
    h += ["power_W", "positive_power_W"]
    if work:  # the newer logs: each step's work, whole and per joint, and the centre of mass
        h += ["positive_work_J", "negative_work_J"]
        h += [f"{sign}_work_{j}_J" for sign in ("positive", "negative") for j in JOINTS]
        h += ["com_x_m", "com_y_m", "com_z_m"]
    return h


def synthetic_log(path, seconds=30.0, warm_up=10.0, speed=0.1, lateral=0.0, yaw=0.0, period=1.0,
                  duty=0.6, slip=0.0, power=2.0, mass="1", bounces=False, lifts=True, offsets=None,
                  switch_on=None, work=None, jolt=0.0, feet=None, com=(0.0, 0.0)):
    """A state log of a torso moving at `speed` along the heading `yaw`
    (degrees, to the left) and `lateral` m/s to its left, after a warm-up in
    which it runs backwards; leg l stands for the first `duty` of each
    `period`, offset by offsets[l] of a period (default: leg k by k/6), so it
    lifts at phase offsets[l] + duty; a standing foot slides at `slip` m/s.
    With bounces, each touch-down of r0 chatters (contact 1,0,1,0,1); with
    lifts, the knee set-points lift each leg for its swing, else they stay 0;
    with switch_on (s), they are 0 until then, as the controller's are.
    With work (J a step), the log has the work columns: each step's positive
    work is `work` (from switch-on to 1 s after it, `jolt` more), spread
    evenly over the twelve joints, its negative work a fifth of that; and
    the centre of mass at `com` (x, z) from the torso. feet: leg -> (x, z)
    of its foot from the torso (default: all on two lines, z = +-0.25)."""
    h = header(work is not None)
    passes = round(seconds / STEP)
    yr = math.radians(yaw)
    fwd = (math.cos(yr), -math.sin(yr))        # (x, z) of the heading
    left = (-math.sin(yr), -math.cos(yr))      # (x, z) of its left
    offsets = offsets or {l: k / 6.0 for k, l in enumerate(LEGS)}
    with open(path, "w", newline="") as f:
        if mass is not None:
            f.write(f"# hexapod state log: total_mass_kg={mass} gravity_m_s2=9.81 foot_radius_m=0.011 step_s=0.016\n")
        w = csv.writer(f)
        w.writerow(h)
        for p in range(1, passes + 1):
            t = p * STEP
            s = t - warm_up
            if s < 0:  # warm-up: wild motion that the measures must ignore
                x, z, roll = -0.5 * t, 0.3 * t, 40.0
            else:
                x = fwd[0] * speed * s + left[0] * lateral * s
                z = fwd[1] * speed * s + left[1] * lateral * s
                roll = 2.0 * math.sin(t)
            row = {"pass": p, "t_s": t, "x_m": x, "y_m": 0.1 + 0.005 * math.sin(3 * t), "z_m": z,
                   "roll_deg": roll, "pitch_deg": -1.5, "yaw_deg": yaw, "power_W": power,
                   "positive_power_W": power}
            commanded = lifts and (switch_on is None or t >= switch_on - 1e-9)
            for l in LEGS:
                phase = ((t / period) - offsets[l]) % 1.0
                stand = phase < duty - 1e-9
                if bounces and l == "r0" and 0.016 < phase * period < 0.08:
                    stand = int(round(phase * period / STEP)) % 2 == 0
                row[f"contact_{l}"] = 1 if stand else 0
                # the controller lifts a leg (knee set-point below 0) for its swing
                if commanded:
                    row[f"setpoint_knee_{l}_rad"] = 0.015 if phase < duty - 1e-9 else -0.015
                row[f"fn_{l}_N"] = 2.0 if stand else 0.0
                if feet:
                    row[f"foot_{l}_x_m"], row[f"foot_{l}_z_m"] = x + feet[l][0], z + feet[l][1]
                else:
                    row[f"foot_{l}_x_m"] = slip * t
                    row[f"foot_{l}_z_m"] = 0.25 if l.startswith("r") else -0.25
                row[f"foot_{l}_y_m"] = 0.011
            if work is not None:
                step = work + (jolt if switch_on is not None and switch_on - 1e-9 <= t < switch_on + 1.0 else 0.0)
                row["positive_work_J"], row["negative_work_J"] = step, -step / 5
                for j in JOINTS:
                    row[f"positive_work_{j}_J"], row[f"negative_work_{j}_J"] = step / 12, -step / 60
                row["com_x_m"], row["com_y_m"], row["com_z_m"] = x + com[0], 0.1, z + com[1]
            w.writerow([repr(row.get(n, 0.0)) if isinstance(row.get(n, 0.0), float) else row.get(n, 0)
                        for n in h])


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


class Synthetic(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def measure(self, *args, **log):
        path = os.path.join(self.dir.name, "state.csv")
        synthetic_log(path, **log)
        r = run(path, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    # a track measured along x instead of the heading, drift of the wrong
    # sign, the warm-up counted, a path speed from end points only
    def test_track_along_and_across_the_heading(self):
        cases = [  # yaw, speed, lateral
            (0.0, 0.1, 0.0),
            (30.0, 0.1, 0.0),
            (-45.0, 0.08, 0.01),
            (90.0, 0.12, -0.02),
        ]
        for yaw, speed, lateral in cases:
            with self.subTest(yaw=yaw, speed=speed, lateral=lateral):
                m = self.measure(yaw=yaw, speed=speed, lateral=lateral)
                self.assertAlmostEqual(m["net_speed"], speed, places=9)
                self.assertAlmostEqual(m["lateral_drift"], lateral * 20.0, places=9)
                self.assertAlmostEqual(m["path_speed"], math.hypot(speed, lateral), places=9)
                self.assertAlmostEqual(m["heading_change"], 0.0, places=9)
                self.assertAlmostEqual(m["walked_seconds"], 20.0, places=9)
                self.assertLess(m["max_roll"], 2.0 + 1e-9)  # not the warm-up's 40 degrees
                self.assertAlmostEqual(m["max_pitch"], 1.5, places=9)
                self.assertAlmostEqual(m["min_height"], 0.095, places=4)
                self.assertAlmostEqual(m["mean_height"], 0.1, places=3)

    # duty factor and stride frequency from square-wave contacts; a bounce
    # at touch-down counted as a stride or a swing; strides from the
    # commanded lifts, or from the touch-downs where no leg is lifted
    def test_square_wave_contacts(self):
        cases = [  # period, duty, bounces, lifts
            (1.0, 0.6, False, True),
            (2.0, 0.75, False, True),
            (1.6, 0.5, True, True),
            (1.6, 0.5, True, False),
        ]
        for period, duty, bounces, lifts in cases:
            with self.subTest(period=period, duty=duty, bounces=bounces, lifts=lifts):
                m = self.measure(period=period, duty=duty, bounces=bounces, lifts=lifts)
                for leg in LEGS:
                    # one row per 16 ms: a stance is known to a row
                    self.assertAlmostEqual(m["duty_factor"][leg], duty, delta=STEP / period + 1e-3, msg=leg)
                    self.assertAlmostEqual(m["stride_frequency_per_leg"][leg], 1 / period, delta=0.01 / period,
                                           msg=leg)
                self.assertAlmostEqual(m["mean_duty_factor"], duty, delta=STEP / period)
                self.assertAlmostEqual(m["stride_frequency"], 1 / period, delta=0.005 / period)
                self.assertAlmostEqual(m["stride_length"], 0.1 * period, delta=0.005 * period)

    # cost of transport and foot slip: work over weight times distance, the
    # header's mass or --mass, a standing foot's sliding speed
    def test_energy_and_slip(self):
        m = self.measure(power=2.0, slip=0.02)
        self.assertAlmostEqual(m["positive_work"], 2.0 * 20.0, places=6)
        self.assertAlmostEqual(m["cost_of_transport"], 2.0 / (1.0 * 9.81 * 0.1), places=6)
        self.assertAlmostEqual(m["foot_slip"], 0.02, places=9)
        m = self.measure("--mass", "4", power=2.0, mass=None)
        self.assertAlmostEqual(m["cost_of_transport"], 2.0 / (4.0 * 9.81 * 0.1), places=6)
        self.assertAlmostEqual(m["foot_slip"], 0.0, places=12)
        # a robot that walks backwards has no cost of transport
        m = self.measure(speed=-0.05)
        self.assertIsNone(m["cost_of_transport"])

    # --out writes the same object, with the keys other tools rely on
    def test_out_file_and_keys(self):
        path = os.path.join(self.dir.name, "state.csv")
        out = os.path.join(self.dir.name, "gait.json")
        synthetic_log(path)
        r = run(path, "--out", out, "--warm-up", "6.4")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            self.assertEqual(json.load(f), json.loads(r.stdout))
        m = json.loads(r.stdout)
        for key in ("net_speed", "path_speed", "heading_change", "cost_of_transport", "mean_duty_factor",
                    "duty_factor", "stride_frequency", "stride_length"):
            self.assertIn(key, m)
            self.assertIn(key, m["units"])
        self.assertAlmostEqual(m["walked_seconds"], 23.6, places=9)

    # bad files and arguments: one line naming the input, status 1 or 2
    def test_refusals(self):
        d = self.dir.name
        good = os.path.join(d, "good.csv")
        synthetic_log(good)
        lines = open(good).read().splitlines()

        def write(name, text):
            p = os.path.join(d, name)
            with open(p, "w") as f:
                f.write(text)
            return p

        no_column = write("nocol.csv", "\n".join([lines[0], lines[1].replace("contact_l2", "c_l2")] + lines[2:]) + "\n")
        bad_number = write("bad.csv", "\n".join(lines[:900] + [lines[900].replace(",1,", ",x,", 1)] + lines[901:]) + "\n")
        no_mass = os.path.join(d, "nomass.csv")
        synthetic_log(no_mass, mass=None)
        bad_gravity = write("gravity.csv", "\n".join([lines[0].replace("gravity_m_s2=9.81", "gravity_m_s2=x")]
                                                     + lines[1:]) + "\n")
        back = lines[1001].split(",")
        back[1] = "15.9"
        backwards = write("back.csv", "\n".join(lines[:1001] + [",".join(back)] + lines[1002:]) + "\n")
        cases = [
            ([os.path.join(d, "missing.csv")], 1, "missing.csv: no such file"),
            ([d], 1, "is a folder, not a state log"),
            ([write("calls.csv", "pass,call,device,value\n1,wb_robot_init,,1\n")], 1, "not a state log"),
            ([no_column], 1, "no column contact_l2"),
            ([bad_number], 1, "not a number"),
            ([write("cut.csv", "\n".join(lines[:-1]) + "\n1,2\n")], 1, "fields, the header"),
            ([no_mass], 1, "pass --mass KG"),
            ([bad_gravity], 1, ":1: gravity_m_s2=x in the header comment: expected a number above 0"),
            ([backwards], 1, ":1002: t_s is 15.9 s, not after 15.984 s on the line before"),
            ([], 2, "required"),
            ([good, "--warm-up", "-1"], 2, "--warm-up -1"),
            ([good, "--mass", "0"], 2, "--mass 0"),
            ([good, "--bogus"], 2, "unrecognized arguments"),
            ([good, "--out", os.path.join(d, "no", "such", "x.json")], 1, "cannot be written"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[-1:] if args else "none"):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("gait-measures: "), r.stderr)


class RealRun(unittest.TestCase):
    # the measures of a real walk agree with the call log: the net speed
    # from the GPS rows over the same span, and a plausible walking gait
    def test_agrees_with_the_call_log(self):
        with tempfile.TemporaryDirectory() as d:
            env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
            env.update(HEXAPOD_SIM_WORLD=WORLD, HEXAPOD_SIM_SECONDS="20", HEXAPOD_SIM_LOG="calls.csv",
                       HEXAPOD_SIM_STATE="state.csv")
            r = subprocess.run([CONTROLLER, "120"], cwd=d, env=env, capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            r = run(os.path.join(d, "state.csv"))
            self.assertEqual(r.returncode, 0, r.stderr)
            m = json.loads(r.stdout)
            gps = {}
            with open(os.path.join(d, "calls.csv"), newline="") as f:
                for row in csv.reader(f):
                    if row[1] == "wb_gps_get_values":
                        gps[int(row[0])] = [float(v) for v in row[3].split(";")]
            first, last = round(10.0 / STEP), round(20.0 / STEP)
            net = (gps[last][0] - gps[first][0]) / ((last - first) * STEP)
            self.assertAlmostEqual(m["net_speed"], net, delta=0.01 * abs(net))
            self.assertGreater(net, 0.05)
            self.assertAlmostEqual(m["walked_seconds"], 10.0, places=9)
            self.assertAlmostEqual(m["min_height"], min(g[1] for p, g in gps.items() if p >= first), places=12)
            for leg in LEGS:
                self.assertTrue(0.4 < m["duty_factor"][leg] < 0.9, (leg, m["duty_factor"][leg]))
            self.assertTrue(0.2 < m["stride_frequency"] < 2.0, m["stride_frequency"])
            self.assertGreater(m["cost_of_transport"], 0.0)


if __name__ == "__main__":
    mode = sys.argv[1]
    TOOL = os.path.abspath(sys.argv[2])
    if mode == "real":
        CONTROLLER, WORLD = os.path.abspath(sys.argv[3]), os.path.abspath(sys.argv[4])
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(RealRun)
    else:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Synthetic)
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)
