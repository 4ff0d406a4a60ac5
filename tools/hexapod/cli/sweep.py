"""sweep: the sweep tool's command line (hexapod.sweeps.sweep, where its
arguments are read for now; --help says more). With --threshold the search
of hexapod.sweeps.threshold runs instead of a sweep."""
from ..sweeps import sweep, threshold

PROG = sweep.PROG


def main(argv):
    args = sweep.parse_arguments(argv)
    if args.threshold is not None:
        return threshold.main(args, argv)
    return sweep.main(argv, args)
