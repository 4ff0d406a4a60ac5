"""Readers of the files the controller and the stand-in write: the run
summary's speed lines, the trace script's last line, the state log with its
header settings, and the call log. A file that is not what it should be is
refused with one BadFile naming the file and, where one is to blame, the line.
"""

import csv
import math
import os
import re

# the run summary: a parameter block opens with 40 hyphens, then speed lines
SEPARATOR = "-" * 40
SPEED_LINE = re.compile(r"^\s*t = (\S+), avSpeed = (\S+)\s*$", re.ASCII)
# a decimal number in ASCII digits: float() alone would also take 1_0, other
# scripts' digits and spaces around it
NUMBER = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
# what printf writes for a number that is not finite
NOT_FINITE = re.compile(r"[+-]?(?:nan|inf)", re.IGNORECASE)
# the trace script's last footer line: present only after an orderly end
TRACE_LAST_LINE = "ylabel('RR and RR_l');"
CALL_LOG_HEADER = ["pass", "call", "device", "value"]


class BadFile(Exception):
    """a file that is not what it should be: FILE:LINE: what is wrong"""

    def __init__(self, path, what, line=None):
        self.path = path
        self.line = line
        self.what = what
        super().__init__(f"{path}:{line}: {what}" if line is not None else f"{path}: {what}")


def _open_text(path, newline=None):
    """a file opened for reading as text; its failures become BadFile"""
    try:
        return open(path, encoding="utf-8", errors="replace", newline=newline)
    except IsADirectoryError:
        raise BadFile(path, "is a folder, not a file") from None
    except FileNotFoundError:
        raise BadFile(path, "no such file") from None
    except OSError as e:
        raise BadFile(path, f"cannot be read ({e.strerror})") from None


# --- the run summary ------------------------------------------------------------


class SummaryBlock:
    """one run's block of a run summary: its parameter lines and speeds"""

    def __init__(self):
        self.params = []   # the other non-empty lines, stripped
        self.speeds = []   # (t, average speed) in order


def read_summary(path, stream=None):
    """the blocks of a run summary, one per run it holds, in order; lines
    before the first separator are no run's. stream: an open text file to
    read instead of opening path."""
    blocks = []
    f = stream if stream is not None else _open_text(path)
    with f:
        for number, line in enumerate(f, start=1):
            line = line.rstrip("\n")
            if line == SEPARATOR:
                blocks.append(SummaryBlock())
                continue
            if not blocks or not line.strip():
                continue
            m = SPEED_LINE.match(line)
            if m:
                if not all(NUMBER.fullmatch(g) or NOT_FINITE.fullmatch(g) for g in m.groups()):
                    raise BadFile(path, f"a speed line whose numbers are not numbers: {line.strip()}",
                                  number)
                blocks[-1].speeds.append((float(m.group(1)), float(m.group(2))))
            else:
                blocks[-1].params.append(line.strip())
    return blocks


# --- the trace script -----------------------------------------------------------


def last_line(path, stream=None):
    """the file's last line (of its last 4 KiB); stream: an open binary file"""
    f = stream if stream is not None else open(path, "rb")
    with f:
        f.seek(0, os.SEEK_END)
        f.seek(max(0, f.tell() - 4096))
        lines = f.read().decode("utf-8", "replace").splitlines()
    return lines[-1] if lines else ""


def trace_complete(path, stream=None):
    """True when the trace script ends with its footer: the run ended in order"""
    return last_line(path, stream) == TRACE_LAST_LINE


def lines_of(path):
    """a text file's non-empty lines, stripped; [] when it cannot be read"""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return [line.strip() for line in f if line.strip()]
    except OSError:
        return []


# --- the state log --------------------------------------------------------------


class StateLog:
    """a state log: the header comment's settings, the column names, and the
    rows as lists of text (rows[i] is on line first_line + i)"""

    def __init__(self, path, settings, header, rows, first_line):
        self.path = path
        self.settings = settings
        self.header = header
        self.rows = rows
        self.first_line = first_line

    def line_of(self, row):
        return self.first_line + row

    def columns(self, names):
        """name -> list of floats, for the named columns; BadFile names the
        line of a value that is not a finite number"""
        out = {}
        for name in names:
            k = self.header.index(name)
            values = []
            for i, r in enumerate(self.rows):
                try:
                    v = float(r[k])
                except ValueError:
                    raise BadFile(self.path, f"{name} is '{r[k]}', not a number", self.line_of(i)) from None
                if not math.isfinite(v):
                    raise BadFile(self.path, f"{name} is not finite", self.line_of(i))
                values.append(v)
            out[name] = values
        return out

    def require(self, names):
        """BadFile for the first of names the log has no column of"""
        missing = [n for n in names if n not in self.header]
        if missing:
            raise BadFile(self.path, f"not a state log of this robot: no column {missing[0]}")


def read_state_log(path, needed=()):
    """a StateLog; BadFile when it is none, lacks a needed column or has a
    row whose length is not the header's"""
    try:
        with _open_text(path, newline="") as f:
            lines = list(csv.reader(f))
    except BadFile as e:
        if e.what == "is a folder, not a file":
            raise BadFile(path, "is a folder, not a state log") from None
        raise
    except csv.Error as e:
        raise BadFile(path, f"cannot be read ({e})") from None
    settings = {}
    first = 1
    if lines and lines[0] and lines[0][0].startswith("#"):
        for word in ",".join(lines[0]).split():
            key, eq, value = word.partition("=")
            if eq:
                settings[key] = value
        lines = lines[1:]
        first = 2
    if not lines or "t_s" not in lines[0]:
        raise BadFile(path, "not a state log (no header with a t_s column)")
    log = StateLog(path, settings, lines[0], lines[1:], first + 1)
    log.require(needed)
    for i, r in enumerate(log.rows):
        if len(r) != len(log.header):
            raise BadFile(path, f"row {i + 1} has {len(r)} fields, the header {len(log.header)}", log.line_of(i))
    return log


# --- the call log ---------------------------------------------------------------


def read_call_log(path):
    """the stand-in's call log as (pass, call, device, value) tuples, pass an int"""
    with _open_text(path, newline="") as f:
        rows = list(enumerate(csv.reader(f), start=1))
    if not rows or rows[0][1] != CALL_LOG_HEADER:
        raise BadFile(path, "not a call log (no header " + ",".join(CALL_LOG_HEADER) + ")", 1)
    calls = []
    for number, r in rows[1:]:
        if len(r) != 4:
            raise BadFile(path, f"{len(r)} fields, the header 4", number)
        if not r[0].isdigit():
            raise BadFile(path, f"pass '{r[0]}' is not a whole number", number)
        calls.append((int(r[0]), r[1], r[2], r[3]))
    return calls
