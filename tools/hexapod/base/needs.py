"""The tools that measure need numpy, which Debian installs for the
system's Python (python3-numpy). Run by another Python without it (a
version manager's, first on PATH), such a tool starts again under the
system's.
"""

import importlib.util
import os
import sys

SYSTEM_PYTHON = "/usr/bin/python3"


def python_with_numpy():
    """return when this Python has numpy; else run this program again,
    with the same arguments, under the system's Python, when that is
    another one. Without either, the tool's own check says what is missing."""
    if importlib.util.find_spec("numpy") is not None:
        return
    here = os.path.realpath(sys.executable) if sys.executable else ""
    if here == os.path.realpath(SYSTEM_PYTHON) or not os.access(SYSTEM_PYTHON, os.X_OK):
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, sys.argv[0], *sys.argv[1:]])
