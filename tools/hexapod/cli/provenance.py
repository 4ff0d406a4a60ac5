"""python3 -m hexapod.provenance RUN_DIR CONTROLLER PHASE: the run.json of a
run about to start, as make run writes it (hexapod.io.provenance)."""
import os
from pathlib import Path

from ..base import cli
from ..io import provenance

PROG = "run"


def main(argv):
    if len(argv) != 3:
        raise cli.UsageError("usage: python3 -m hexapod.provenance RUN_DIR CONTROLLER PHASE")
    folder, controller, phase = argv
    try:
        provenance.write(folder, provenance.record([controller, phase], provenance.sim_settings(os.environ)))
    except OSError as e:
        raise cli.Failure(f"{Path(folder, provenance.RUN_FILE)}: cannot write: {e.strerror or e}") from None
    return 0
