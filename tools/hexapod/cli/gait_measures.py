"""gait-measures: the gait measures tool's command line (hexapod.gait.measures,
where its arguments are read for now; --help says more)."""
from ..gait import measures

PROG = measures.PROG
main = measures.main
