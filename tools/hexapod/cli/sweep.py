"""sweep: the sweep tool's command line (hexapod.sweeps.sweep, where its
arguments are read for now; --help says more)."""
from ..sweeps import sweep

PROG = sweep.PROG
main = sweep.main
