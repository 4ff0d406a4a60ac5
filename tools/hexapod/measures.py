"""gait-measures: the gait measures of a walk, from the stand-in's state log.

Usage: tools/gait-measures STATE.csv [--out FILE.json] [--warm-up S] [--mass KG]

Reads a state log (HEXAPOD_SIM_STATE), keeps the rows after the warm-up and
prints the walk's measures as one JSON object (also written to --out).
Every key's unit is in the object's "units"; docs/gait.md defines them.
Exit status 0, 1 for a file that is not a readable state log, 2 for a bad
argument.
"""
import argparse
import json
import math
import sys

from . import cli, files, safeio

PROG = "gait-measures"
LEGS = ["r0", "r1", "r2", "l0", "l1", "l2"]
# a foot's contact flag chatters at touch-down and lift-off: gaps and touches
# shorter than this (three steps) belong to the neighbouring stance or swing
CHATTER_S = 0.05
DEFAULT_WARM_UP_S = 10.0
DEFAULT_GRAVITY = 9.81

UNITS = {
    "net_speed": "m/s",
    "path_speed": "m/s",
    "heading_change": "deg",
    "lateral_drift": "m",
    "max_roll": "deg",
    "max_pitch": "deg",
    "min_height": "m",
    "mean_height": "m",
    "duty_factor": "1",
    "mean_duty_factor": "1",
    "stride_frequency": "Hz",
    "stride_frequency_per_leg": "Hz",
    "stride_length": "m",
    "cost_of_transport": "1",
    "positive_work": "J",
    "mean_power": "W",
    "foot_slip": "m/s",
    "foot_slip_per_leg": "m/s",
    "walked_seconds": "s",
    "distance": "m",
    "path_length": "m",
    "mass": "kg",
    "warm_up": "s",
    "rows": "1",
}

# the columns a state log must have for these measures
NEEDED = ["t_s", "x_m", "y_m", "z_m", "roll_deg", "pitch_deg", "yaw_deg", "positive_power_W", "power_W"]
NEEDED += [f"contact_{l}" for l in LEGS] + [f"foot_{l}_{a}_m" for l in LEGS for a in "xz"]


def add_warm_up(parser, help):
    parser.add_argument("--warm-up", metavar="S", type=float, default=DEFAULT_WARM_UP_S,
                        help=f"{help} (default {DEFAULT_WARM_UP_S:g})")


def check_warm_up(seconds):
    if not math.isfinite(seconds) or seconds < 0:
        raise cli.UsageError(f"--warm-up {seconds:g}: expected seconds, 0 or more")


def parse_args(argv):
    p = cli.Parser(prog="tools/gait-measures", formatter_class=argparse.RawDescriptionHelpFormatter,
                   description="\n\n".join(__doc__.split("\n\n")[::2]).strip())
    p.add_argument("state", metavar="STATE.csv", help="a state log (HEXAPOD_SIM_STATE)")
    p.add_argument("--out", metavar="FILE.json", help="also write the JSON object to this file")
    add_warm_up(p, "seconds before the walk starts")
    p.add_argument("--mass", metavar="KG", type=float,
                   help="the robot's total mass (default: the log's total_mass_kg)")
    a = p.parse_args(argv)
    check_warm_up(a.warm_up)
    if a.mass is not None and not (math.isfinite(a.mass) and a.mass > 0):
        raise cli.UsageError(f"--mass {a.mass:g}: expected a mass in kg above 0")
    return a


# --- measures ---------------------------------------------------------------


class TooShort(files.BadFile):
    """a state log that ends before the warm-up does: a run too short to measure"""


def runs(flags):
    """[(first, last)] row ranges where flags hold"""
    out = []
    start = None
    for i, f in enumerate(flags):
        if f and start is None:
            start = i
        if not f and start is not None:
            out.append([start, i - 1])
            start = None
    if start is not None:
        out.append([start, len(flags) - 1])
    return out


def stance_bouts(t, flags, dt):
    """[(first, last)] row ranges of stance: the contact runs with gaps under
    CHATTER_S closed and touches under CHATTER_S dropped"""
    merged = []
    for b in runs(flags):
        if merged and t[b[0]] - t[merged[-1][1]] - dt < CHATTER_S - 1e-9:
            merged[-1][1] = b[1]
        else:
            merged.append(b)
    return [b for b in merged if t[b[1]] - t[b[0]] + dt >= CHATTER_S - 1e-9]


def stride_starts(t, bouts, knee_setpoints):
    """rows where the leg's strides start: each commanded lift (the knee's
    set-point turning negative), or each touch-down where the log has no
    lifts"""
    if knee_setpoints is not None:
        lifts = [b[0] for b in runs([v < 0 for v in knee_setpoints]) if b[0] > 0]
        if len(lifts) >= 2:
            return lifts
    return [b[0] for b in bouts if b[0] > 0]


def unwrap_degrees(values):
    out = []
    offset = 0.0
    for i, v in enumerate(values):
        if i:
            d = v + offset - out[-1]
            if d > 180:
                offset -= 360
            elif d < -180:
                offset += 360
        out.append(v + offset)
    return out


def measures(log, warm_up, mass):
    c = log.columns(NEEDED)
    # the knees' set-points mark the strides where the log has them (a
    # motor the model lacks leaves its column empty)
    for name in (f"setpoint_knee_{l}_rad" for l in LEGS):
        if name in log.header:
            try:
                c.update(log.columns([name]))
            except files.BadFile:
                pass
    t_all = c["t_s"]
    walk = [i for i, t in enumerate(t_all) if t >= warm_up - 1e-9]
    if len(walk) < 2:
        last = t_all[-1] if t_all else 0.0
        raise TooShort(log.path, f"no walk after the {warm_up:g} s warm-up (the log ends at {last:g} s)")
    first = walk[0]
    col = {n: v[first:] for n, v in c.items()}
    t = col["t_s"]
    n = len(t)
    dt = (t[-1] - t[0]) / (n - 1)
    duration = t[-1] - t[0]
    x, z = col["x_m"], col["z_m"]

    # 1. track: displacement along and across the initial heading (GPS frame,
    # y up: yaw turns left, towards -z)
    yaw = unwrap_degrees(col["yaw_deg"])
    h = math.radians(yaw[0])
    fx, fz = math.cos(h), -math.sin(h)
    dx, dz = x[-1] - x[0], z[-1] - z[0]
    distance = dx * fx + dz * fz
    drift = -(dz * fx - dx * fz)  # to the left of the initial heading, m
    path = sum(math.hypot(x[i + 1] - x[i], z[i + 1] - z[i]) for i in range(n - 1))

    # 2. posture
    heights = col["y_m"]

    # 3. footfalls: duty factor, strides, slip
    duty, frequency, slip = {}, {}, {}
    for leg in LEGS:
        flags = [v > 0.5 for v in col[f"contact_{leg}"]]
        bouts = stance_bouts(t, flags, dt)
        # strides from one commanded lift to the next; the duty factor over
        # whole strides where the walk holds two, else over the whole walk
        knee = col.get(f"setpoint_knee_{leg}_rad")
        starts = stride_starts(t, bouts, knee)
        lo, hi = (starts[0], starts[-1]) if len(starts) >= 2 else (0, n)
        stance_rows = sum(max(0, min(b[1] + 1, hi) - max(b[0], lo)) for b in bouts)
        duty[leg] = stance_rows / (hi - lo)
        frequency[leg] = (len(starts) - 1) / (t[starts[-1]] - t[starts[0]]) if len(starts) >= 2 else None
        fx_, fz_ = col[f"foot_{leg}_x_m"], col[f"foot_{leg}_z_m"]
        moved, spans = 0.0, 0
        for i in range(n - 1):
            if flags[i] and flags[i + 1]:
                moved += math.hypot(fx_[i + 1] - fx_[i], fz_[i + 1] - fz_[i])
                spans += 1
        slip[leg] = moved / (spans * dt) if spans else None
    known = [f for f in frequency.values() if f is not None]
    stride_frequency = sum(known) / len(known) if known else None
    slips = [s for s in slip.values() if s is not None]

    # 4. energy: positive work of the actuators over weight times distance
    g = log.setting("gravity_m_s2", DEFAULT_GRAVITY)
    work = sum(col["positive_power_W"][1:]) * dt
    mean_power = sum(col["power_W"][1:]) / (n - 1)
    cot = work / (mass * g * distance) if mass and distance > 0 else None

    net_speed = distance / duration
    return {
        "net_speed": net_speed,
        "path_speed": path / duration,
        "heading_change": yaw[-1] - yaw[0],
        "lateral_drift": drift,
        "max_roll": max(abs(v) for v in col["roll_deg"]),
        "max_pitch": max(abs(v) for v in col["pitch_deg"]),
        "min_height": min(heights),
        "mean_height": sum(heights) / n,
        "duty_factor": duty,
        "mean_duty_factor": sum(duty.values()) / len(duty),
        "stride_frequency": stride_frequency,
        "stride_frequency_per_leg": frequency,
        "stride_length": net_speed / stride_frequency if stride_frequency else None,
        "cost_of_transport": cot,
        "positive_work": work,
        "mean_power": mean_power,
        "foot_slip": sum(slips) / len(slips) if slips else None,
        "foot_slip_per_leg": slip,
        "walked_seconds": duration,
        "distance": distance,
        "path_length": path,
        "mass": mass,
        "warm_up": warm_up,
        "rows": n,
        "units": UNITS,
    }


def log_mass(log):
    """the robot's total mass from the log's header comment"""
    text = log.settings.get("total_mass_kg")
    try:
        mass = float(text) if text is not None else None
    except ValueError:
        mass = None
    if mass is None or not (math.isfinite(mass) and mass > 0):
        raise files.BadFile(log.path, "no total_mass_kg in the header comment: pass --mass KG")
    return mass


def main(argv):
    a = parse_args(argv)
    log = files.read_state_log(a.state, NEEDED)
    result = measures(log, a.warm_up, a.mass if a.mass is not None else log_mass(log))
    text = json.dumps(result, indent=2) + "\n"
    if a.out:
        try:
            safeio.write_text(a.out, text)
        except OSError as e:
            raise cli.Failure(f"{a.out}: cannot be written ({e.strerror})") from None
    sys.stdout.write(text)
    return 0
