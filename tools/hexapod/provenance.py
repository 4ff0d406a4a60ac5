"""python3 -m hexapod.provenance RUN_DIR CONTROLLER PHASE, as make run
records a run's run.json before it starts; the code is
hexapod.io.provenance."""
import sys

from .base import cli
from .io import provenance

if __name__ == "__main__":
    cli.run("run", provenance.main, sys.argv[1:])
else:
    # imported by this name: the module itself
    sys.modules[__name__] = provenance
