"""The gait measures of a walk, from the stand-in's state log: those of the
whole walk, from the end of the warm-up, and under "steady" those of its
steady window, the whole strides after the switch-on's transient, as one
JSON object. Every key's unit is in the object's "units";
docs/reference-gait.md defines them. tools/gait-measures is its command
line (hexapod.cli.gait_measures)."""
from ..base import registry, robot
from ..io import files
from .definitions import DEFAULT_GRAVITY, DEFAULT_WARM_UP_S, MIN_STEADY_STRIDES, REFERENCE_LEG, SKIP_STRIDES

# the robot's legs and joints as lists, as callers index and join them
LEGS = list(robot.LEGS)
JOINTS = list(robot.JOINTS)

PER_LEG = ["duty_factor", "stride_frequency_per_leg", "foot_slip_per_leg"]
UNITS = registry.WALK_UNITS
# the whole walk's measures: null each where the log holds no walk
WALK_KEYS = [k for k in UNITS if k not in ("mass", "warm_up", "rows", "energy_method", "walk_note", "steady_note",
                                           "missing_legs", "damage", "pushes")]
STEADY_UNITS = registry.STEADY_UNITS
RECOVERY_UNITS = registry.RECOVERY_UNITS
TOUCHED_UNITS = registry.TOUCHED_UNITS
# the units object of a measures object: every key's, those of the steady
# window and of each entry of the lists
ALL_UNITS = dict(UNITS, steady=STEADY_UNITS, recovery=RECOVERY_UNITS, touched=TOUCHED_UNITS)
# the measures that are one value per leg, joint or side, each a JSON object
STEADY_PER_PART = ["duty_factor", "stride_frequency_per_leg", "stride_period_cv_per_leg", "positive_work_per_joint",
                   "negative_work_per_joint", "lift_phase", "lift_phase_spread", "wave_direction"]
ENERGY_BY_WORK = "work columns"
ENERGY_BY_POWER = "power samples"

# the columns a state log must have for these measures, and those used where it has them
NEEDED = ["t_s", "x_m", "y_m", "z_m", "roll_deg", "pitch_deg", "yaw_deg", "positive_power_W", "power_W"]
# a leg's foot columns: empty throughout for a removed leg, which is then left out
LEG_COLUMNS = [f"contact_{leg}" for leg in LEGS] + [f"foot_{leg}_{a}_m" for leg in LEGS for a in "xz"]
NEEDED += LEG_COLUMNS
OPTIONAL = [f"setpoint_knee_{leg}_rad" for leg in LEGS] + ["positive_work_J", "negative_work_J"]
OPTIONAL += [f"{sign}_work_{j}_J" for sign in ("positive", "negative") for j in JOINTS]
OPTIONAL += ["com_x_m", "com_z_m"]
# the motors' electrical power, for the electrical cost of transport
OPTIONAL += ["electrical_power_W"]
# the columns of a run with pushes and obstacles, used where the log has
# them: the push acting during a row's step (0, or its number), and as text
# the robot's first contacts with world geoms
EVENTS = ["push"]
OPTIONAL += EVENTS
TEXT = ["first_touch"]


# --- measures ---------------------------------------------------------------

def measure_columns(path, c, settings, warm_up, mass, first_line=None):
    """the measures (the JSON object) of the columns of the log at path:
    name -> numpy array, NEEDED and those of OPTIONAL it has, the first row
    on line first_line. BadFile for times that do not increase or a gravity
    that is no number."""
    import numpy as np

    from . import arithmetic as gait
    from . import walking

    g = files.header_number(path, settings, "gravity_m_s2", DEFAULT_GRAVITY)
    t = c["t_s"]
    back = np.flatnonzero(np.diff(t) <= 0)
    if len(back):
        k = int(back[0])
        raise files.time_goes_back(path, t[k + 1], t[k], first_line + k + 1 if first_line is not None else None)
    walk = [int(i) for i in (t >= warm_up - 1e-9).nonzero()[0]]
    result = {"mass": mass, "warm_up": warm_up, "rows": len(walk),
              "missing_legs": [leg for leg in LEGS if not gait.has_foot(c, leg)],
              "damage": settings.get("damage"), "pushes": settings.get("pushes")}
    dt = (t[-1] - t[0]) / (len(t) - 1) if len(t) > 1 else robot.STEP_S
    spans = gait.push_spans(c["push"]) if "push" in c else None
    result["touched"] = gait.touched(c["first_touch"], t) if "first_touch" in c else None
    if len(walk) < 2:
        note = (f"no walk: the log ends at {t[-1]:g} s, before the {warm_up:g} s warm-up does" if len(t)
                else "no walk: the log has no rows")
        result.update({k: ({leg: None for leg in LEGS} if k in PER_LEG else None) for k in WALK_KEYS})
        result.update(energy_method=None, walk_note=note, steady=None, steady_note=note)
        # a push before the walk, or in a log too short for one: when it came, and nothing else
        result["recovery"] = None if spans is None else [
            {**{k: None for k in RECOVERY_UNITS}, "push": k, "t_s": float(t[a]) - dt, "end_s": float(t[b]),
             "band_strides": 0} for k, a, b in spans]
    else:
        w = gait.Walk(c, walk[0])
        result.update(gait.whole_walk(w, mass, g))
        result.update(energy_method=ENERGY_BY_WORK if w.by_work else ENERGY_BY_POWER, switch_on=w.switch_on,
                      walk_note=None)
        starts = gait.steady_window(w)
        if starts is None:
            strides = max(0, len(w.lifts[REFERENCE_LEG]) - 1)
            result.update(steady=None, steady_note=(
                f"too short for a steady window: {strides} whole stride(s) of {REFERENCE_LEG} in the walk, "
                f"{SKIP_STRIDES + MIN_STEADY_STRIDES} needed (the first is skipped)"))
        else:
            result.update(steady=gait.steady(w, starts, mass, g), steady_note=None)
        result["blocked"] = walking.is_blocked(result["steady"]["net_speed"]) if result["steady"] else None
        first = walk[0]
        result["recovery"] = None if spans is None else gait.recovery(
            w, [(k, a - first, b - first) for k, a, b in spans], dt)
    result["units"] = ALL_UNITS
    return result


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _fits(value, unit, per_part):
    """value is of a measure's form: text where its unit is "" (a name, a
    note), else a number or null; per_part: an object of such values"""
    if per_part:
        return isinstance(value, dict) and all(_fits(v, unit, False) for v in value.values())
    # "": text, a name or a note, or a yes or no (blocked, fell)
    return value is None or (isinstance(value, (str, bool)) if unit == "" else _is_number(value))


def shape_problem(values):
    """what in a measures object read back (measures.json, gait.json) is not
    of the form measure_columns writes, or None: a page or sweep that shows
    it then meets only the types it expects"""
    if not isinstance(values, dict):
        return "not a JSON object"
    missing = values.get("missing_legs")
    if missing is not None and not (isinstance(missing, list) and all(isinstance(leg, str) for leg in missing)):
        return "missing_legs is not a list of legs"
    lists = [(RECOVERY_UNITS, "recovery"), (TOUCHED_UNITS, "touched")]
    for units, key in lists:
        entries = values.get(key)
        if entries is None:
            continue
        if not isinstance(entries, list) or not all(isinstance(e, dict) for e in entries):
            return f"{key} is not a list of objects"
        for e in entries:
            if any(k in units and not _fits(v, units[k], False) for k, v in e.items()):
                return f"{key} has an entry not of a measure's form"
    for units, where, part in ((UNITS, values, PER_LEG), (STEADY_UNITS, values.get("steady"), STEADY_PER_PART)):
        if where is None:
            continue
        if not isinstance(where, dict):
            return "steady is not an object of measures"
        for key, value in where.items():
            if key in units and key != "missing_legs" and not _fits(value, units[key], key in part):
                return f"{key} is not of a measure's form"
    return None


def log_mass(log):
    """the robot's total mass from a StateLog's header comment"""
    return log.setting("total_mass_kg", hint=": pass --mass KG")


def state_read(also=()):
    """read_state_table's columns for the measures, and the optional ones of
    also besides (a page's figures' joints)"""
    return dict(needed=NEEDED, optional=OPTIONAL + [n for n in also if n not in OPTIONAL and n not in NEEDED],
                may_be_empty=LEG_COLUMNS, text=TEXT)


def measure_file(path, warm_up=DEFAULT_WARM_UP_S, mass=None, stream=None, also=(), keep=False):
    """the measures of the state log at path (the JSON object as a dict);
    mass None: the log's total_mass_kg. BadFile for a file that is not a
    readable state log. stream: the log open as text (newline=""), e.g.
    from an untrusted run folder, read instead of opening path. also: more
    optional columns to read with the measures' own, and keep: keep them for
    the next reader of the file in this process (files.kept_state_table: a
    sweep's run page). Needs numpy."""
    table = files.read_state_table(path, stream=stream, keep=keep, **state_read(also))
    return measure_table(table, warm_up, mass)


def measure_table(table, warm_up=DEFAULT_WARM_UP_S, mass=None):
    """the measures of a files.StateTable read with state_read's columns"""
    if mass is None:
        mass = files.header_number(table.path, table.settings, "total_mass_kg", hint=": pass --mass KG")
    return measure_columns(table.path, table.columns, table.settings, warm_up, mass, table.first_line)


def measures(log, warm_up, mass):
    """the measures of a StateLog already read"""
    import numpy as np

    c = {n: np.array(v) for n, v in log.columns(log.filled(NEEDED, LEG_COLUMNS)).items()}
    for name in TEXT:
        if name in log.header:
            c[name] = log.texts(name)
    for name in OPTIONAL:
        if name in log.header:
            try:
                c[name] = np.array(log.columns([name])[name])
            except files.BadFile:
                pass
    return measure_columns(log.path, c, log.settings, warm_up, mass, log.first_line)


def stance_intervals(log):
    """each leg's stance over a StateLog already read, by the one chatter
    filter (gait.stance_bouts): {leg: [[start ms, end ms], ...]}, the end
    the row after the bout's last (its step included). Needs numpy."""
    return stance_intervals_of(log.columns(log.filled(["t_s"] + [f"contact_{leg}" for leg in LEGS], LEG_COLUMNS)))


def stance_intervals_of(c):
    """stance_intervals of the columns c (t_s and each leg's contact flags
    the log has a foot of)"""
    import numpy as np

    from . import arithmetic as gait

    t = np.array(c["t_s"], dtype=float)
    if len(t) == 0:
        return {leg: [] for leg in LEGS}
    dt = (t[-1] - t[0]) / (len(t) - 1) if len(t) > 1 else robot.STEP_S
    # a removed leg never stands
    return {leg: [[round(t[a] * 1000), round((t[b] + dt) * 1000)]
                  for a, b in gait.stance_bouts(t, np.array(c[f"contact_{leg}"]) > 0.5, dt)]
            if f"contact_{leg}" in c else [] for leg in LEGS}
