"""gait-measures: the gait measures of a walk, from the stand-in's state log.

Usage: tools/gait-measures STATE.csv [--out FILE.json] [--warm-up S] [--mass KG]

Reads a state log (HEXAPOD_SIM_STATE) and prints the walk's measures as one
JSON object (also written to --out): those of the whole walk, from the end
of the warm-up, and under "steady" those of its steady window, the whole
strides after the switch-on's transient. Every key's unit is in the
object's "units"; docs/reference-gait.md defines them.
Exit status 0 (also for a log too short for a walk or a steady window:
"walk_note" and "steady_note" say so), 1 for a file that is not a readable
state log, 2 for a bad argument.
"""
import argparse
import json
import math
import sys

from ..base import cli
from ..gait.definitions import DEFAULT_WARM_UP_S
from ..gait.measures import measure_file
from ..io import safeio

PROG = "gait-measures"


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


def main(argv):
    a = parse_args(argv)
    try:
        import numpy  # noqa: F401
    except ImportError:
        raise cli.Failure("needs numpy (Debian's python3-numpy: tools/setup installs it)") from None
    text = json.dumps(measure_file(a.state, a.warm_up, a.mass), indent=2) + "\n"
    if a.out:
        try:
            safeio.write_text(a.out, text)
        except OSError as e:
            raise cli.Failure(f"{a.out}: cannot be written ({e.strerror})") from None
    sys.stdout.write(text)
    return 0
