"""The arithmetic of the gait measures, on a state log's columns as numpy
arrays: stance and swing, lifts and strides, the steady window, static
stability, coordination and work. hexapod.gait.measures reads the log, names the
keys and writes the JSON; docs/reference-gait.md defines every measure.

Row k of a log is the state at t[k]; its work columns hold the work done
during the step that ended there, (t[k-1], t[k]].
"""

import math

import numpy as np

from ..base.robot import BODY_LENGTH_M, HIP_HEIGHT_M, HIP_TO_FOOT_M, JOINTS, LEGS, SIDES
from .definitions import (BAND_SD, BAND_STRIDES, CHATTER_S, MIN_BAND_STRIDES, MIN_STEADY_STRIDES,
                          PATTERN_TOLERANCE_DEG, PHASE_BAND_FLOOR_DEG, RECOVERED_STRIDES, REFERENCE_LEG,
                          SKIP_STRIDES, SPEED_BAND_FLOOR)

TRIPODS = [{"r0", "r2", "l1"}, {"l0", "l2", "r1"}]
# a support polygon thinner than this (m^2) has no inside: its feet are in a line
MIN_AREA_M2 = 1e-6


# --- stance, swing and strides ---------------------------------------------------

def runs(flags):
    """(first, last) row ranges, as an (n, 2) array, where flags hold"""
    f = np.concatenate(([False], np.asarray(flags, dtype=bool), [False]))
    d = np.diff(f.astype(np.int8))
    return np.stack([np.flatnonzero(d == 1), np.flatnonzero(d == -1) - 1], axis=1)


def stance_bouts(t, flags, dt):
    """(first, last) row ranges of stance from a foot's contact flags, in this
    order: first every gap under CHATTER_S between two contact runs is
    closed, then every touch that is still shorter than CHATTER_S is
    dropped"""
    t = np.asarray(t, dtype=float)
    b = runs(flags)
    if len(b) == 0:
        return b
    joins = t[b[1:, 0]] - t[b[:-1, 1]] - dt < CHATTER_S - 1e-9
    merged = np.stack([b[np.concatenate(([True], ~joins)), 0],
                       b[np.concatenate((~joins, [True])), 1]], axis=1)
    return merged[t[merged[:, 1]] - t[merged[:, 0]] + dt >= CHATTER_S - 1e-9]


def commanded_lifts(setpoint):
    """rows where the knee's set-point turns from pressing (> 0) to lifting
    (< 0). The switch-on, where it leaves 0 for the oscillator's value, is no
    lift."""
    s = np.asarray(setpoint)
    return np.flatnonzero((s[1:] < 0) & (s[:-1] > 0)) + 1


def lifts(bouts, setpoint, rows):
    """rows where a leg's strides start: its commanded lifts where the log
    has two, else its feet's lift-offs (the row after a stance bout ends)"""
    if setpoint is not None:
        commanded = commanded_lifts(setpoint)
        if len(commanded) >= 2:
            return commanded
    return bouts[:, 1][bouts[:, 1] < rows - 1] + 1


def stance_rows(bouts, lo, hi):
    """how many of the rows lo .. hi-1 are in stance"""
    return int(np.clip(np.minimum(bouts[:, 1] + 1, hi) - np.maximum(bouts[:, 0], lo), 0, None).sum())


def in_stance(bouts, n):
    """per row of n, whether the foot is in stance by its bouts (the filtered flags)"""
    down = np.zeros(n, dtype=bool)
    for first, last in bouts:
        down[first:last + 1] = True
    return down


def touch_downs(bouts, leg_lifts):
    """the row of the touch-down that ends each of a leg's swings, -1 for a
    stride without one: after each lift, of the stance bouts that start
    before the next lift, the one after the longest time off the ground.
    A foot that leaves the ground in mid-stance and comes back (as the rear
    and middle feet do at 60 and 90 degrees) or scuffs the ground just after
    lifting is off it for less than its swing, so neither return counts."""
    starts, ends = bouts[:, 0], bouts[:, 1]
    found = []
    for k, lift in enumerate(leg_lifts):
        later = (starts >= lift) & ((starts < leg_lifts[k + 1]) if k + 1 < len(leg_lifts) else True)
        if not later.any():
            found.append(-1)
            continue
        index = np.flatnonzero(later)
        off = starts[index] - np.where(index > 0, ends[index - 1], -1)
        found.append(int(starts[index[int(np.argmax(off))]]))
    return np.array(found, dtype=int)


def stride_periods(t, touches, lo, hi):
    """the periods between the touch-downs of consecutive strides, both in
    rows lo .. hi (touch-downs from touch_downs, -1 for none)"""
    inside = (touches >= lo) & (touches <= hi)
    both = inside[1:] & inside[:-1]
    return (t[touches[1:][both]] - t[touches[:-1][both]]) if len(touches) > 1 else np.array([])


def mean_of(values):
    """the mean of the values that are not None; None without any"""
    known = [v for v in values if v is not None]
    return sum(known) / len(known) if known else None


def unwrap_degrees(values):
    return np.degrees(np.unwrap(np.radians(values)))


def track_along(x, z, yaw_deg, a, b):
    """(along, to the left) of the torso's displacement from row a to row b,
    in the heading of row a (GPS frame, y up: yaw turns left, towards -z)"""
    h = math.radians(yaw_deg[a])
    fx, fz = math.cos(h), -math.sin(h)
    dx, dz = x[b] - x[a], z[b] - z[a]
    return dx * fx + dz * fz, -(dz * fx - dx * fz)


# --- the walk ---------------------------------------------------------------------

def has_foot(c, leg):
    """the columns c hold the leg's foot: its contact flag and position"""
    return all(name in c for name in (f"contact_{leg}", f"foot_{leg}_x_m", f"foot_{leg}_z_m"))


class Walk:
    """the rows of a log from the warm-up's end: each leg's stance bouts and
    lifts, the energy columns and the method they are read by"""

    def __init__(self, c, first):
        self.c = {n: v[first:] for n, v in c.items()}
        self.t = self.c["t_s"]
        self.n = len(self.t)
        self.dt = (self.t[-1] - self.t[0]) / (self.n - 1)
        self.yaw = unwrap_degrees(self.c["yaw_deg"])
        # the legs the log has a foot of: a removed leg's columns are empty,
        # and it has no stance, no lifts and no strides
        self.legs = [leg for leg in LEGS if has_foot(self.c, leg)]
        self.bouts, self.lifts = {}, {}
        for leg in LEGS:
            if leg not in self.legs:
                self.bouts[leg], self.lifts[leg] = np.zeros((0, 2), dtype=int), np.zeros(0, dtype=int)
                continue
            self.bouts[leg] = stance_bouts(self.t, self.c[f"contact_{leg}"] > 0.5, self.dt)
            self.lifts[leg] = lifts(self.bouts[leg], self.c.get(f"setpoint_knee_{leg}_rad"), self.n)
        self.stance = np.stack([in_stance(self.bouts[leg], self.n) for leg in LEGS], axis=1)
        self.by_work = "positive_work_J" in self.c and "negative_work_J" in self.c
        knees = [self.c[f"setpoint_knee_{leg}_rad"] for leg in LEGS if f"setpoint_knee_{leg}_rad" in self.c]
        moved = np.flatnonzero(np.any(np.array(knees) != 0, axis=0)) if knees else []
        self.switch_on = float(self.t[moved[0]]) if len(moved) else None

    def positive_work(self, a, b):
        """positive work of the actuators from t[a] to t[b], J"""
        if self.by_work:
            return float(self.c["positive_work_J"][a + 1:b + 1].sum())
        return float(self.c["positive_power_W"][a + 1:b + 1].sum() * self.dt)

    def electrical_energy(self, a, b):
        """the motors' electrical energy from t[a] to t[b], J, by the power
        sampled once a step; None for a log without the column"""
        if "electrical_power_W" not in self.c:
            return None
        return float(self.c["electrical_power_W"][a + 1:b + 1].sum() * self.dt)

    def net_work(self, a, b):
        if self.by_work:
            return float(self.c["positive_work_J"][a + 1:b + 1].sum() + self.c["negative_work_J"][a + 1:b + 1].sum())
        return float(self.c["power_W"][a + 1:b + 1].sum() * self.dt)


# the worlds' floor plane in the GPS frame: every ground a world builds lies
# on or above it, so a torso centre below it has left the ground (walked off
# the rough world's height field, say, and is falling)
FLOOR_Y = 0.0


def whole_walk(w, mass, g):
    """the whole walk's measures: every row from the warm-up's end"""
    t, n, dt, c = w.t, w.n, w.dt, w.c
    x, z = c["x_m"], c["z_m"]
    duration = t[-1] - t[0]
    distance, drift = track_along(x, z, w.yaw, 0, n - 1)
    path = float(np.hypot(np.diff(x), np.diff(z)).sum())
    duty, frequency, slip = {}, {}, {}
    for leg in LEGS:
        if leg not in w.legs:
            duty[leg] = frequency[leg] = slip[leg] = None
            continue
        bouts, starts = w.bouts[leg], w.lifts[leg]
        # the duty factor over whole strides where the walk holds two, else over the whole walk
        lo, hi = (starts[0], starts[-1]) if len(starts) >= 2 else (0, n)
        duty[leg] = stance_rows(bouts, lo, hi) / (hi - lo)
        frequency[leg] = float((len(starts) - 1) / (t[starts[-1]] - t[starts[0]])) if len(starts) >= 2 else None
        down = c[f"contact_{leg}"] > 0.5
        both = down[1:] & down[:-1]
        moved = np.hypot(np.diff(c[f"foot_{leg}_x_m"]), np.diff(c[f"foot_{leg}_z_m"]))[both].sum()
        slip[leg] = float(moved / (both.sum() * dt)) if both.any() else None
    known = [f for f in frequency.values() if f is not None]
    stride_frequency = sum(known) / len(known) if known else None
    slips = [s for s in slip.values() if s is not None]
    work = w.positive_work(0, n - 1)
    net_speed = distance / duration
    heights = c["y_m"]
    below = np.flatnonzero(heights < FLOOR_Y)
    return {
        "net_speed": net_speed,
        "path_speed": path / duration,
        "heading_change": float(w.yaw[-1] - w.yaw[0]),
        "lateral_drift": drift,
        "max_roll": float(np.abs(c["roll_deg"]).max()),
        "max_pitch": float(np.abs(c["pitch_deg"]).max()),
        "min_height": float(heights.min()),
        "mean_height": float(heights.mean()),
        "below_floor_time": float(t[below[0]]) if len(below) else None,
        "duty_factor": duty,
        "mean_duty_factor": mean_of(duty.values()),
        "stride_frequency": stride_frequency,
        "stride_frequency_per_leg": frequency,
        "stride_length": net_speed / stride_frequency if stride_frequency else None,
        "cost_of_transport": work / (mass * g * distance) if distance > 0 else None,
        "positive_work": work,
        "mean_power": w.net_work(0, n - 1) / duration,
        "foot_slip": sum(slips) / len(slips) if slips else None,
        "foot_slip_per_leg": slip,
        "walked_seconds": float(duration),
        "distance": distance,
        "path_length": path,
    }


# --- static stability -------------------------------------------------------------

# the 30 ordered pairs of feet: the candidate edges of a support polygon
_EDGE_FROM, _EDGE_TO = np.array([(i, j) for i in range(6) for j in range(6) if i != j]).T


def _cross(ax, ay, bx, by):
    return ax * by - ay * bx


def stability_margins(feet, down, com):
    """per row, the signed distance (m) from the centre of mass to the
    nearest edge of the support polygon, the convex hull of the feet down:
    positive inside, negative outside; nan with fewer than three feet down
    or with those in a line. feet: (n, 6, 2) ground-plane positions, down:
    (n, 6) booleans, com: (n, 2)."""
    a, b = feet[:, _EDGE_FROM], feet[:, _EDGE_TO]
    e = b - a
    # an edge i -> j of the hull has every other foot down on its left (or on it)
    rel = feet[:, None, :, :] - a[:, :, None, :]
    side = _cross(e[..., None, 0], e[..., None, 1], rel[..., 0], rel[..., 1])
    length2 = (e ** 2).sum(axis=-1)
    edge = (down[:, _EDGE_FROM] & down[:, _EDGE_TO] & (length2 > 0)
            & ((side >= -1e-12) | ~down[:, None, :]).all(axis=2))
    area = 0.5 * np.where(edge, _cross(a[..., 0], a[..., 1], b[..., 0], b[..., 1]), 0.0).sum(axis=1)
    p = com[:, None, :] - a
    s = np.clip((p * e).sum(axis=-1) / np.where(length2 > 0, length2, 1.0), 0.0, 1.0)
    distance = np.hypot(p[..., 0] - s * e[..., 0], p[..., 1] - s * e[..., 1])
    nearest = np.where(edge, distance, np.inf).min(axis=1)
    inside = np.where(edge, _cross(e[..., 0], e[..., 1], p[..., 0], p[..., 1]), np.inf).min(axis=1) >= 0
    margin = np.where(inside, nearest, -nearest)
    margin[(down.sum(axis=1) < 3) | (area < MIN_AREA_M2)] = np.nan
    return margin


def stability(c, stance, lo, hi):
    """the static stability keys over rows lo .. hi-1, the feet down by
    stance (rows by legs: the contact flags with the chatter filtered, as
    the duty factor has them); None each without the centre-of-mass columns"""
    if not all(f"com_{a}_m" in c for a in "xz"):
        return {"static_stability": None, "mean_stability_margin": None, "min_stability_margin": None,
                "fewer_than_three_feet": None}
    # a removed leg's foot is never down: its place in the polygon is empty
    nowhere = np.zeros(len(c["t_s"]))
    feet = np.stack([np.stack([c.get(f"foot_{leg}_x_m", nowhere)[lo:hi], c.get(f"foot_{leg}_z_m", nowhere)[lo:hi]],
                              axis=1) for leg in LEGS], axis=1)
    down = stance[lo:hi]
    margin = stability_margins(feet, down, np.stack([c["com_x_m"][lo:hi], c["com_z_m"][lo:hi]], axis=1))
    defined = margin[~np.isnan(margin)]
    rows = hi - lo
    return {
        "static_stability": float((defined > 0).sum() / rows),
        "mean_stability_margin": float(defined.mean()) if len(defined) else None,
        "min_stability_margin": float(defined.min()) if len(defined) else None,
        "fewer_than_three_feet": float((down.sum(axis=1) < 3).sum() / rows),
    }


# --- coordination -----------------------------------------------------------------

def wrap_degrees(d):
    """an angle in (-180, 180]"""
    return 180.0 - (180.0 - d) % 360.0


def circular_mean(degrees):
    """(mean in [0, 360), circular standard deviation or None) of angles, degrees"""
    r = np.radians(np.asarray(degrees, dtype=float))
    sx, sy = np.cos(r).mean(), np.sin(r).mean()
    length = min(1.0, math.hypot(sx, sy))
    # no mean direction at all (R = 0): no spread either
    spread = math.degrees(math.sqrt(max(0.0, -2.0 * math.log(length)))) if length > 1e-12 else None
    return math.degrees(math.atan2(sy, sx)) % 360.0, spread


def lift_phases(t, reference, leg_lifts):
    """each lift of a leg inside the reference leg's strides, as its phase
    in that stride, degrees: 0 at the stride's start, 360 at its end"""
    ref, lt = t[reference], t[leg_lifts]
    k = np.searchsorted(ref, lt, side="right") - 1
    ok = (k >= 0) & (k < len(ref) - 1)
    return 360.0 * (lt[ok] - ref[k[ok]]) / (ref[k[ok] + 1] - ref[k[ok]])


def wave_direction(phase, side):
    """the direction a side's lifts travel: rear leg, then middle, then front
    ("back-to-front"), the reverse ("front-to-back"), or "none" (two
    neighbours together or half a stride apart)"""
    tol = PATTERN_TOLERANCE_DEG
    d = [wrap_degrees(phase[side[k + 1]] - phase[side[k]]) for k in (0, 1)]
    if all(tol < v < 180 - tol for v in d):
        return "back-to-front"
    if all(-180 + tol < v < -tol for v in d):
        return "front-to-back"
    return "none"


def phase_groups(phase):
    """the legs that lift together (mean phases within the tolerance of a
    neighbour's, around the circle), with each group's mean phase, in order"""
    order = sorted(LEGS, key=lambda leg: phase[leg])
    groups = [[order[0]]]
    for prev, leg in zip(order, order[1:]):
        if phase[leg] - phase[prev] <= PATTERN_TOLERANCE_DEG:
            groups[-1].append(leg)
        else:
            groups.append([leg])
    if len(groups) > 1 and phase[order[0]] + 360 - phase[order[-1]] <= PATTERN_TOLERANCE_DEG:
        groups[0] = groups.pop() + groups[0]
    return [(set(g), circular_mean([phase[leg] for leg in g])[0]) for g in groups]


def gait_name(phase, spread, direction):
    """tripod, tetrapod, wave, ripple or other, by the pattern of the lift
    phases (docs/reference-gait.md gives the rule)"""
    tol = PATTERN_TOLERANCE_DEG
    if any(phase[leg] is None or spread[leg] is None or spread[leg] > tol for leg in LEGS):
        return "other"
    groups = phase_groups(phase)
    gaps = [wrap_degrees(groups[(k + 1) % len(groups)][1] - groups[k][1]) % 360 for k in range(len(groups))]

    def evenly(step):
        return all(abs(g - step) <= tol for g in gaps)

    if len(groups) == 2 and [g for g, _ in groups] in (TRIPODS, TRIPODS[::-1]) and evenly(180):
        return "tripod"
    if (len(groups) == 3 and evenly(120)
            and all(len(g) == 2 and {leg[0] for leg in g} == {"l", "r"} for g, _ in groups)):
        return "tetrapod"
    if len(groups) == 6 and evenly(60) and direction["right"] == direction["left"] != "none":
        # one leg at a time; along each side the neighbours lift 60 degrees
        # apart (one side's wave, then the other's: a wave gait) or 120
        # apart (each side's wave, the sides half a cycle apart: a ripple gait)
        steps = {abs(wrap_degrees(phase[legs[k + 1]] - phase[legs[k]])) for legs in SIDES.values() for k in (0, 1)}
        if all(abs(d - 60) <= tol for d in steps):
            return "wave"
        if all(abs(d - 120) <= tol for d in steps):
            return "ripple"
    return "other"


def coordination(t, w_lifts, reference):
    """each leg's lift phase relative to the reference leg, the left-right
    phase, the waves along the sides and the gait's name"""
    phase, spread = {}, {}
    for leg in LEGS:
        samples = lift_phases(t, reference, w_lifts[leg])
        phase[leg], spread[leg] = circular_mean(samples) if len(samples) else (None, None)
    direction = {s: wave_direction(phase, legs) if all(phase[leg] is not None for leg in legs) else "none"
                 for s, legs in SIDES.items()}
    # over the segments whose two legs lift (a removed leg has no phase)
    pairs = [phase[f"l{k}"] - phase[f"r{k}"] for k in range(3) if phase[f"l{k}"] is not None
             and phase[f"r{k}"] is not None]
    left_right = circular_mean(pairs)[0] if pairs else None
    # each side's rear leg after its front neighbour: the controller's phase lag in a clean gait
    behind = [phase[legs[k]] - phase[legs[k + 1]] for legs in SIDES.values() for k in (0, 1)
              if phase[legs[k]] is not None and phase[legs[k + 1]] is not None]
    return {
        "lift_phase": phase,
        "lift_phase_spread": spread,
        "left_right_phase": left_right,
        "neighbour_phase": circular_mean(behind)[0] if behind else None,
        "coordination_strength": coordination_strength(t, w_lifts, reference),
        "wave_direction": direction,
        "gait": gait_name(phase, spread, direction),
    }


def stride_phases(t, reference, leg_lifts):
    """per stride of the reference leg (its lifts reference), the phase of
    the leg's lift in it, degrees, nan for a stride it does not lift in (the
    first lift where it lifts twice)"""
    out = np.full(max(0, len(reference) - 1), np.nan)
    ref, lt = t[reference], t[leg_lifts]
    k = np.searchsorted(ref, lt, side="right") - 1
    for j, when in zip(k[::-1], lt[::-1]):
        if 0 <= j < len(out):
            out[j] = 360.0 * (when - ref[j]) / (ref[j + 1] - ref[j])
    return out


def coordination_strength(t, w_lifts, reference):
    """1 minus the circular variance of the legs' phases after the reference
    leg, each leg's over its lifts in the reference leg's strides, averaged
    over the legs other than the reference that lift: the mean over them of
    R, the length of the mean of the unit vectors at the phases. 1 for legs
    that keep their phases stride after stride, near 0 for phases at random;
    None without a leg that lifts"""
    lengths = []
    for leg in LEGS:
        if leg == REFERENCE_LEG:
            continue
        samples = np.radians(lift_phases(t, reference, w_lifts[leg]))
        if len(samples):
            lengths.append(min(1.0, math.hypot(np.cos(samples).mean(), np.sin(samples).mean())))
    return sum(lengths) / len(lengths) if lengths else None


# --- the steady window --------------------------------------------------------------

def steady_window(w):
    """the reference leg's stride starts that bound the steady window: its
    strides after the first SKIP_STRIDES; None when fewer than
    MIN_STEADY_STRIDES remain"""
    starts = w.lifts[REFERENCE_LEG][SKIP_STRIDES:]
    return starts if len(starts) - 1 >= MIN_STEADY_STRIDES else None


def steady(w, starts, mass, g):
    """the measures over the steady window: the whole strides of the
    reference leg from starts[0] to starts[-1]"""
    t, c = w.t, w.c
    a, b = int(starts[0]), int(starts[-1])
    duration = float(t[b] - t[a])
    x, z = c["x_m"], c["z_m"]
    distance, drift = track_along(x, z, w.yaw, a, b)
    # the track sampled once a stride: it follows a turn but not the sway within a stride
    chords = np.hypot(np.diff(x[starts]), np.diff(z[starts]))
    periods = np.diff(t[starts])
    # each foot's stride periods, touch-down to touch-down, inside the window
    cv = {}
    for leg in LEGS:
        if leg not in w.legs:
            cv[leg] = None
            continue
        feet = stride_periods(t, touch_downs(w.bouts[leg], w.lifts[leg]), a, b)
        cv[leg] = float(feet.std() / feet.mean()) if len(feet) >= 2 else None
    known_cv = [v for v in cv.values() if v is not None]
    path = float(chords.sum())
    speed = path / duration
    duty, frequency = {}, {}
    for leg in LEGS:
        duty[leg] = stance_rows(w.bouts[leg], a, b) / (b - a) if leg in w.legs else None
        inside = w.lifts[leg][(w.lifts[leg] >= a) & (w.lifts[leg] <= b)]
        frequency[leg] = float((len(inside) - 1) / (t[inside[-1]] - t[inside[0]])) if len(inside) >= 2 else None
    known = [f for f in frequency.values() if f is not None]
    positive = w.positive_work(a, b)
    per_joint = {}
    for sign in ("positive", "negative"):
        per_joint[sign] = {j: (float(c[f"{sign}_work_{j}_J"][a + 1:b + 1].sum())
                               if f"{sign}_work_{j}_J" in c else None) for j in JOINTS}
    negative = float(c["negative_work_J"][a + 1:b + 1].sum()) if w.by_work else None
    electrical = w.electrical_energy(a, b)
    out = {
        "start": float(t[a]),
        "end": float(t[b]),
        "strides": len(starts) - 1,
        "seconds": duration,
        "net_speed": distance / duration,
        "speed": speed,
        "distance": distance,
        "path_length": path,
        "heading_change": float(w.yaw[b] - w.yaw[a]),
        "lateral_drift": drift,
        "froude_number_hip_height": speed ** 2 / (g * HIP_HEIGHT_M),
        "froude_number_leg_length": speed ** 2 / (g * HIP_TO_FOOT_M),
        "body_lengths_per_second": speed / BODY_LENGTH_M,
        "duty_factor": duty,
        "mean_duty_factor": mean_of(duty.values()),
        "stride_frequency": sum(known) / len(known) if known else None,
        "stride_frequency_per_leg": frequency,
        "stride_period": float(periods.mean()),
        "stride_period_cv": sum(known_cv) / len(known_cv) if known_cv else None,
        "stride_period_cv_per_leg": cv,
        "stride_length": float(chords.mean()),
        "stride_length_cv": float(chords.std() / chords.mean()) if chords.mean() > 0 else None,
        "positive_work": positive,
        "negative_work": negative,
        "positive_work_per_joint": per_joint["positive"],
        "negative_work_per_joint": per_joint["negative"],
        "mean_power": w.net_work(a, b) / duration,
        "cost_of_transport": positive / (mass * g * distance) if distance > 0 else None,
        "cost_of_transport_path": positive / (mass * g * path) if path > 0 else None,
        "energy_per_metre": positive / path if path > 0 else None,
        "electrical_energy": electrical,
        "cost_of_transport_electrical": (electrical / (mass * g * distance)
                                         if electrical is not None and distance > 0 else None),
        "electrical_energy_per_metre": electrical / path if electrical is not None and path > 0 else None,
    }
    out.update(stability(c, w.stance, a, b))
    out.update(coordination(t, w.lifts, starts))
    return out


# --- pushes and recovery ------------------------------------------------------------

def push_spans(push):
    """[(number, first row, last row)] of each push in the push column (0,
    or the number of the push acting during the row's step), in order"""
    p = np.asarray(push)
    found = []
    for k in sorted({int(v) for v in p if v > 0}):
        rows = np.flatnonzero(p == k)
        found.append((k, int(rows[0]), int(rows[-1])))
    return found


def _stride_speeds(t, x, z, starts):
    """the torso's horizontal displacement over each stride by its period"""
    return np.hypot(np.diff(x[starts]), np.diff(z[starts])) / np.diff(t[starts])


def _touch_times(w):
    """leg -> the times of its touch-downs, for the legs that have any"""
    found = {}
    for leg in w.legs:
        rows = touch_downs(w.bouts[leg], w.lifts[leg])
        rows = rows[rows >= 0]
        if len(rows):
            found[leg] = w.t[rows]
    return found


class Band:
    """the steady walk's band from its strides before a push: the stride
    speed's mean and half-width, each foot's touch-down phase in the
    reference leg's stride, its mean and half-width (degrees)"""

    def __init__(self, speeds, phases):
        self.speed = float(speeds.mean())
        self.speed_half = max(BAND_SD * float(speeds.std()), SPEED_BAND_FLOOR * abs(self.speed))
        self.phase, self.phase_half = {}, {}
        for leg, samples in phases.items():
            if len(samples):
                mean, spread = circular_mean(samples)
                self.phase[leg] = mean
                self.phase_half[leg] = max(BAND_SD * (spread if spread is not None else 180.0), PHASE_BAND_FLOOR_DEG)

    def holds(self, t_start, t_end, speed, touches):
        """a stride from t_start to t_end at speed is inside the band: its
        speed, and each foot's touch-down nearest the time its mean phase
        puts it at"""
        if abs(speed - self.speed) > self.speed_half:
            return False
        period = t_end - t_start
        for leg, mean in self.phase.items():
            when = touches.get(leg)
            if when is None:
                return False
            expected = t_start + mean / 360.0 * period
            nearest = when[np.argmin(np.abs(when - expected))]
            if abs(360.0 * (nearest - expected) / period) > self.phase_half[leg]:
                return False
        return True


def _phase_samples(touches, t, starts, strides):
    """leg -> the phases of its touch-downs in the strides (indices into starts)"""
    out = {}
    for leg, when in touches.items():
        samples = []
        for j in strides:
            a, b = t[starts[j]], t[starts[j + 1]]
            inside = when[(when >= a) & (when < b)]
            samples += list(360.0 * (inside - a) / (b - a))
        out[leg] = samples
    return out


def recovery(w, spans, dt):
    """one entry per push (push_spans, rows of the walk; a push before the
    walk has a negative first row) of how the walk took it and came back to
    its band of steady strides: docs/reference-gait.md defines each key"""
    t, c = w.t, w.c
    x, z, y = c["x_m"], c["z_m"], c["y_m"]
    starts = w.lifts[REFERENCE_LEG][SKIP_STRIDES:]
    strides = len(starts) - 1
    speeds = _stride_speeds(t, x, z, starts) if strides > 0 else np.array([])
    touches = _touch_times(w)
    entries = []
    band_from = t[0]
    for n, (number, first, last) in enumerate(spans):
        begin = t[first] - dt if first >= 0 else None
        until = spans[n + 1][1] if n + 1 < len(spans) else w.n
        until = max(0, min(until, w.n))
        lo = max(0, first)
        entry = {"push": number, "t_s": float(begin) if begin is not None else None,
                 "end_s": float(t[last]) if last >= 0 else None,
                 "fell": bool((y[lo:until] < FLOOR_Y).any()) if first >= 0 else None,
                 "band_strides": 0, "time_to_steady_s": None, "heading_change_deg": None,
                 "lateral_offset_m": None, "min_stability_margin_m": None, "phase_shift_deg": None}
        entries.append(entry)
        if begin is None:
            continue
        before = [j for j in range(strides) if t[starts[j]] >= band_from - 1e-9 and t[starts[j + 1]] <= begin + 1e-9]
        band_strides = before[-BAND_STRIDES:]
        entry["band_strides"] = len(band_strides)
        recovered = None
        end_of_window = t[until - 1] if until > 0 else t[0]
        if len(band_strides) >= MIN_BAND_STRIDES:
            band = Band(speeds[band_strides], _phase_samples(touches, t, starts, band_strides))
            after = [j for j in range(strides) if t[starts[j + 1]] > begin + 1e-9
                     and t[starts[j + 1]] <= end_of_window + 1e-9]
            inside = [band.holds(t[starts[j]], t[starts[j + 1]], speeds[j], touches) for j in after]
            for k in range(len(after) - RECOVERED_STRIDES + 1):
                if all(inside[k:k + RECOVERED_STRIDES]):
                    recovered = after[k]
                    break
        margin_end = until
        if recovered is not None:
            r = int(starts[recovered])
            at = max(begin, float(t[r]))
            entry["time_to_steady_s"] = at - float(begin)
            margin_end = max(r, last + 1)
            b0, b1 = int(starts[band_strides[0]]), int(starts[band_strides[-1] + 1])
            entry["heading_change_deg"] = float(w.yaw[r] - w.yaw[b1])
            # the line the walk kept before the push: through the torso at the band's first and last lift
            dx, dl = x[b1] - x[b0], -(z[b1] - z[b0])
            length = math.hypot(dx, dl)
            if length < 1e-3:
                h = math.radians(w.yaw[b1])
                dx, dl, length = math.cos(h), math.sin(h), 1.0
            qx, ql = x[r] - x[b1], -(z[r] - z[b1])
            entry["lateral_offset_m"] = float((dx * ql - dl * qx) / length)
            # the rhythm before: the band's lifts on a line, lift time against its number
            lift_times = t[starts[band_strides[0]:band_strides[-1] + 2]]
            period, t0 = np.polyfit(np.arange(len(lift_times)), lift_times, 1)
            cycles = (t[r] - t0) / period
            entry["phase_shift_deg"] = float(wrap_degrees(360.0 * (round(cycles) - cycles)))
        if margin_end > lo:
            entry["min_stability_margin_m"] = stability(c, w.stance, lo, margin_end)["min_stability_margin"]
        # the next push's band: from this one's recovery, or where the walk never came back, its end
        band_from = float(begin) + entry["time_to_steady_s"] if recovered is not None else float(t[last])
    return entries


def touched(first_touch, t):
    """[{geom, robot_geom, t_s}] of the first_touch column's entries
    (WORLDGEOM:ROBOTGEOM, ; between them), the first time of each pair, in
    the order they came"""
    found, seen = [], set()
    for text, when in zip(first_touch, t):
        for item in text.split(";") if text else []:
            geom, colon, robot_geom = item.partition(":")
            if not colon or (geom, robot_geom) in seen:
                continue
            seen.add((geom, robot_geom))
            found.append({"geom": geom, "robot_geom": robot_geom, "t_s": float(when)})
    return found
