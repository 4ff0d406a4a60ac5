"""Whether a run walked, from its gait measures (the measures object of
measures.json or gait.json), numpy-free: the fall rule, the blocked rule
and walks(), which the sweep's judge and the threshold search share."""

from ..io.table import BLOCKED
from .definitions import BLOCKED_BELOW_M_S


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def fall(values):
    """the failure of a run whose torso centre went below the floor plane
    (GPS y < 0: every world's ground lies on or above it, so the robot left
    it, e.g. walked off the rough world's height field), else None; by the
    lowest height alone where the measures do not say when. values: the
    whole walk's below_floor_time and min_height (a measures object, or the
    sweep's values of it)"""
    when, lowest = values.get("below_floor_time"), values.get("min_height")
    if when is None and (lowest is None or lowest >= 0.0):
        return None
    at = f" at {when:.1f} s" if when is not None else ""
    low = f" (lowest {lowest:.3f} m)" if lowest is not None else ""
    return f"failed: the torso fell below the ground{at}{low}"


def is_blocked(steady_net_speed):
    """True for a steady net speed below BLOCKED_BELOW_M_S, None for none"""
    return None if not _number(steady_net_speed) else bool(steady_net_speed < BLOCKED_BELOW_M_S)


def blocked_status(steady_net_speed):
    """the status of a run blocked at this steady net speed, else None"""
    if not is_blocked(steady_net_speed):
        return None
    return f"{BLOCKED}: steady net speed {steady_net_speed:.4f} m/s below {BLOCKED_BELOW_M_S:g}"


def walks(measures):
    """(True, why) for a run that walks by its measures object: a steady
    window whose net speed is at or above BLOCKED_BELOW_M_S, and no fall;
    else (False, why not): no walk, a fall, no steady window, blocked"""
    if not isinstance(measures, dict):
        return False, "no gait measures"
    if measures.get("walk_note"):
        return False, measures["walk_note"]
    fell = fall(measures)
    if fell:
        return False, fell
    steady = measures.get("steady")
    if not isinstance(steady, dict):
        return False, measures.get("steady_note") or "no steady window"
    speed = steady.get("net_speed")
    if not _number(speed):
        return False, "no steady net speed"
    status = blocked_status(speed)
    if status:
        return False, status
    return True, f"walks: steady net speed {speed:.4f} m/s, at or above {BLOCKED_BELOW_M_S:g}"
