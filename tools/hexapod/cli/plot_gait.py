"""plot-gait: the figures of a walk, from the stand-in's state log.

Usage: tools/plot-gait STATE.csv [OUTDIR] [--warm-up S]

Draws with gnuplot, as PNG files in OUTDIR (default: the log's folder):
  gait_diagram.png          stance of the six legs over the whole run
  gait_diagram_strides.png  the same over four strides of the walk
  track.png                 the torso's track seen from above
  attitude.png              torso height, roll, pitch and yaw
  joints.png                the twelve joint angles against their set-points
Exit status 0, 1 for a bad state log or a failed plot, 2 for a bad argument.
"""
import argparse

from ..base import cli
from ..figures import plots
from . import gait_measures

PROG = plots.PROG


def main(argv):
    p = cli.Parser(prog="tools/plot-gait", formatter_class=argparse.RawDescriptionHelpFormatter,
                   description="\n\n".join(__doc__.split("\n\n")[::2]).strip())
    p.add_argument("state", metavar="STATE.csv", help="a state log (HEXAPOD_SIM_STATE)")
    p.add_argument("outdir", metavar="OUTDIR", nargs="?", help="where the PNG files go (default: the log's folder)")
    gait_measures.add_warm_up(p, "seconds before the walk starts, marked in every plot")
    a = p.parse_args(argv)
    gait_measures.check_warm_up(a.warm_up)
    for target in plots.plot_walk(a.state, a.outdir, a.warm_up):
        print(f"{PROG}: wrote {target}")
    return 0
