"""make run's hold on its run folder:

  python3 -m hexapod.runlock RUN_DIR COMMAND [ARG...]

takes RUN_DIR's lock (safeio.lock_folder: the folder's .sweep.lock, never
followed if it is a link, so a sweep into the same folder is kept out too)
and becomes COMMAND, which keeps the descriptor, as does every process it
starts: the folder stays locked until the last of them ends. Nothing in
RUN_DIR is touched before the lock is held. A folder another run holds is
one [run] line on standard output and exit status 1, COMMAND never run.
"""

import os
import signal

from ..base import cli
from ..io import safeio


def say(message):
    print(f"[run] {message}", flush=True)


def main(argv):
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    if len(argv) < 2:
        say("usage: python3 -m hexapod.runlock RUN_DIR COMMAND [ARG...]")
        return 2
    folder, command = argv[0], argv[1:]
    try:
        fd = safeio.lock_folder(folder)
    except safeio.FolderBusy:
        say(f"{folder}: another run is using this folder; wait for it to end, or name another with RUN_DIR=")
        return 1
    except cli.Failure as e:
        say(str(e))
        return 1
    except OSError as e:
        say(f"{folder}: cannot lock: {cli.os_error_text(e)}")
        return 1
    os.set_inheritable(fd, True)
    # COMMAND starts with the signals as make run's shell had them (Python
    # itself ignores SIGPIPE and SIGXFSZ)
    for number in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    try:
        os.execvp(command[0], command)
    except OSError as e:
        say(f"{command[0]}: cannot run: {cli.os_error_text(e)}")
        return 1
