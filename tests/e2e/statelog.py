"""The state log of a made-up walk, as the stand-in writes one: the one
synthetic log that the end-to-end tests give the gait measures and the
sweep (the conftest's synthetic_log fixture)."""
import csv
import gzip
import math

LEGS = ["r0", "r1", "r2", "l0", "l1", "l2"]
JOINTS = [f"{k}_{l}" for k in ("hip", "knee") for l in LEGS]
STEP = 0.016


def header(work=False, electrical=False, push=False, touch=False):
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
    if electrical:  # the motors' electrical power
        h += ["electrical_power_W"]
    if push:  # the push acting during the row's step
        h += ["push"]
    if touch:  # the robot's first contacts with world geoms
        h += ["first_touch"]
    return h


def synthetic_log(path, seconds=30.0, warm_up=10.0, speed=0.1, lateral=0.0, yaw=0.0, period=1.0,
                  duty=0.6, slip=0.0, power=2.0, mass="1", bounces=False, lifts=True, offsets=None,
                  switch_on=None, work=None, jolt=0.0, feet=None, com=(0.0, 0.0), dip=None,
                  electrical=None, touch_down_late=None, pushes=None, touches=None, removed=(),
                  lift_jitter=None):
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
    of its foot from the torso (default: all on two lines, z = +-0.25).
    dip: (t, y), the torso centre's height at the one row of time t (the
    floor plane is y = 0), the other rows 0.1 m +- 5 mm. electrical (W):
    the electrical_power_W column, that power at every row.
    touch_down_late: (leg, [s, ...]), the leg's n-th swing in the walk lasts
    that much longer (its foot touches down late; its lifts stay on time).
    pushes: [(t0, t1, shove), ...], push k+1 acts from t0 to t1 (the push
    column) and shoves the torso: shove(t) -> (dx, dz, dyaw_deg, late_s,
    y) added to where the walk puts it after t0 (y: the torso centre's
    height instead, None to keep it), every foot's touch-down late_s later
    (its lifts stay on time). touches: {row time: "geom:robot;..."}, the
    first_touch column. removed: legs whose every column is empty, as a
    removed leg's. lift_jitter: (seed, fraction of a period), each leg's
    lifts (and stance) moved at random by up to that much, stride by
    stride: a scrambled rhythm."""
    h = header(work is not None, electrical is not None, pushes is not None, touches is not None)
    import random
    jitter = {}
    if lift_jitter:
        rng = random.Random(lift_jitter[0])
        jitter = {(l, k): rng.uniform(-lift_jitter[1], lift_jitter[1]) for l in LEGS for k in range(-2, 200)}
    passes = round(seconds / STEP)
    yr = math.radians(yaw)
    fwd = (math.cos(yr), -math.sin(yr))        # (x, z) of the heading
    left = (-math.sin(yr), -math.cos(yr))      # (x, z) of its left
    offsets = offsets or {l: k / 6.0 for k, l in enumerate(LEGS)}
    # a path ending in .gz (a sweep's state.csv.gz) gets the same text through gzip
    opened = gzip.open(path, "wt", newline="") if str(path).endswith(".gz") else open(path, "w", newline="")
    with opened as f:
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
            y = 0.1 + 0.005 * math.sin(3 * t)
            if dip is not None and p == round(dip[0] / STEP):
                y = dip[1]
            acting, push_late, yaw_row = 0, 0.0, yaw
            for k, (t0, t1, shove) in enumerate(pushes or []):
                if t0 - 1e-9 <= t - STEP < t1 - 1e-9:   # the row's step starts while the push acts
                    acting = k + 1
                if t > t0 + 1e-9:
                    dx, dz, dyaw, late_k, height = shove(t)
                    x, z, yaw_row, push_late = x + dx, z + dz, yaw_row + dyaw, push_late + late_k
                    if height is not None:
                        y = height
            row = {"pass": p, "t_s": t, "x_m": x, "y_m": y, "z_m": z,
                   "roll_deg": roll, "pitch_deg": -1.5, "yaw_deg": yaw_row, "power_W": power,
                   "positive_power_W": power}
            if pushes is not None:
                row["push"] = acting
            if touches is not None:
                row["first_touch"] = next((v for when, v in touches.items() if abs(when - t) < STEP / 2), "")
            commanded = lifts and (switch_on is None or t >= switch_on - 1e-9)
            for l in LEGS:
                cycle_now = math.floor(t / period - offsets[l])
                moved = jitter.get((l, cycle_now - math.floor(warm_up / period)), 0.0)
                phase = ((t / period) - offsets[l] - moved) % 1.0
                stand = phase < duty - 1e-9
                if push_late and stand and phase * period < push_late - 1e-9:
                    stand = False
                if touch_down_late and l == touch_down_late[0] and s >= 0:
                    cycle = math.floor(t / period - offsets[l])
                    late = touch_down_late[1]
                    k = cycle - math.floor(warm_up / period - offsets[l])
                    if 0 <= k < len(late) and phase * period < late[k] - 1e-9:
                        stand = False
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
            if electrical is not None:
                row["electrical_power_W"] = float(electrical)
            if work is not None:
                step = work + (jolt if switch_on is not None and switch_on - 1e-9 <= t < switch_on + 1.0 else 0.0)
                row["positive_work_J"], row["negative_work_J"] = step, -step / 5
                for j in JOINTS:
                    row[f"positive_work_{j}_J"], row[f"negative_work_{j}_J"] = step / 12, -step / 60
                row["com_x_m"], row["com_y_m"], row["com_z_m"] = x + com[0], 0.1, z + com[1]
            for n in h:
                if any(n.endswith(f"_{l}_rad") or n.endswith(f"_{l}_rad_s") or n.endswith(f"_{l}_Nm")
                       or n.endswith(f"_{l}_J") or n == f"contact_{l}" or n.startswith(f"fn_{l}_")
                       or n.startswith(f"foot_{l}_") for l in removed):
                    row[n] = ""
            w.writerow([repr(row.get(n, 0.0)) if isinstance(row.get(n, 0.0), float) else row.get(n, 0)
                        for n in h])
