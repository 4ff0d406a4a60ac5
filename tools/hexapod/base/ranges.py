"""The ranges of a command line, START:STOP:STEP (phases, a world's
parameter) and START:STOP (seeds): how many values one holds, counted in
its numbers' own arithmetic, and the one refusal of a bad one."""

import decimal
import math

from .errors import UsageError


def count(option, text, item, start, stop, step=1):
    """how many values item, START:STOP:STEP of option's text, holds: whole
    numbers and Decimals exactly, floats to within 1e-9 of a step (so that
    30:240:15 ends at 240). A UsageError for a step not above 0 or a range
    that runs backwards"""
    if step <= 0:
        raise UsageError(f"{option} '{text}': the step of {item} must be above 0")
    if stop < start:
        raise UsageError(f"{option} '{text}': the range {item} runs backwards")
    if isinstance(start, int):
        return (stop - start) // step + 1
    if isinstance(start, decimal.Decimal):
        return int((stop - start) / step) + 1
    return math.floor((stop - start) / step + 1e-9) + 1


def values(start, step, n):
    """the n values of a range from start"""
    return [start + i * step for i in range(n)]
