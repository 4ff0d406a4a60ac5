"""What every entry point shares: the one-line failure, the argument parser
that exits 2 with one line, number parsing, and the wrapper that turns bad
input, a failed file operation and a stop into a status, never a traceback.
"""

import argparse
import math
import os
import re
import signal
import sys

from . import processes
from .errors import BadFile, Failure, UsageError  # noqa: F401 (the tools name them cli.Failure, cli.UsageError)

# the tools' folder: the package's parent (tools/, or PREFIX/share/hexapod/tools)
TOOLS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
# the status of a run ended by a signal, as a shell reports Ctrl-C
EXIT_STOPPED = 128 + signal.SIGINT
WHOLE = re.compile(r"[0-9]+")
# a decimal number in ASCII digits: float() alone would also take 1_0, other
# scripts' digits and spaces around it
NUMBER = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


class Parser(argparse.ArgumentParser):
    """argparse's own complaints become one line and exit status 2 too"""

    def error(self, message):
        raise UsageError(message)


def parse_number(text):
    """a finite float written in ASCII digits; ValueError for text that is not one"""
    if not NUMBER.fullmatch(text):
        raise ValueError(text)
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def is_number(text):
    try:
        parse_number(text)
        return True
    except ValueError:
        return False


def is_whole(text):
    """text is a whole number of ASCII digits (str.isdigit() and int() take
    other scripts' digits, superscripts, signs, spaces and 1_0 too)"""
    return WHOLE.fullmatch(text) is not None


def mean(values):
    """the mean as sweep.csv and the sweep's closing lines have always taken
    it, left to right (io.table, io.summary); elsewhere statistics.fmean"""
    return sum(values) / len(values)


def number_text(value):
    """a number as folder names and the controller see it: 45, 37.5"""
    text = format(value, ".10g")
    return "0" if text == "-0" else text


def os_error_text(error):
    """an OSError as one line naming its file: FILE: reason"""
    reason = error.strerror or str(error)
    return f"{error.filename}: {reason}" if error.filename is not None else reason


def write_stderr(text):
    """text on standard error, flushed; a standard error that is gone (a
    closed pipe, EPIPE, or a hung-up terminal, EIO) is a stop"""
    try:
        sys.stderr.write(text)
        sys.stderr.flush()
    except (OSError, ValueError):
        processes.output_vanished(sys.stderr)


def say(prog, message):
    """PROG: message on standard error; a vanished standard error is a stop"""
    write_stderr(f"{prog}: {message}\n")


def run(prog, main, argv=None):
    """call main(argv) and exit with its status: a Failure, a bad file, a
    failed file operation or a stop ends in one line and a status, and every
    child still running is stopped first"""
    processes.install_stop_handlers()
    message, status = None, 1
    try:
        try:
            status = main(sys.argv[1:] if argv is None else argv)
        finally:
            processes.stop_all()
    except Failure as e:
        message, status = str(e), e.status
    except BadFile as e:
        message = str(e)
    except (KeyboardInterrupt, BrokenPipeError):
        # a signal or a vanished output: the children are stopped, nothing more to say
        status = EXIT_STOPPED
    except OSError as e:
        message = os_error_text(e)
    if message is not None:
        try:
            say(prog, message)
        except KeyboardInterrupt:
            status = EXIT_STOPPED
    processes.quiet_exit(status or 0)
