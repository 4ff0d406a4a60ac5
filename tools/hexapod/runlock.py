"""python3 -m hexapod.runlock RUN_DIR COMMAND..., as make run holds its
run folder while it runs; the code is hexapod.cli.runlock."""
import sys

from .cli import runlock

if __name__ == "__main__":
    sys.exit(runlock.main(sys.argv[1:]))
else:
    # imported by this name: the module itself
    sys.modules[__name__] = runlock
