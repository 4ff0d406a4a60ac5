"""python3 -m hexapod.provenance RUN_DIR CONTROLLER PHASE, as make run
records a run's run.json before it starts; the code is
hexapod.io.provenance, its command line hexapod.cli.provenance."""
import sys

from .base import cli
from .cli import provenance as command
from .io import provenance

if __name__ == "__main__":
    cli.run(command.PROG, command.main, sys.argv[1:])
else:
    # imported by this name: the module itself
    sys.modules[__name__] = provenance
