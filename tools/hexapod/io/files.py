"""Readers of the files the controller and the stand-in write: the run
summary's speed lines, the trace script's last line, the state log with its
header settings, and the call log; and the one reader of the JSON files the
tools read. A file that is not what it should be is
refused with one BadFile naming the file and, where one is to blame, the line.
"""

import csv
import io
import json
import math
import os
import re
import stat
import zlib

from ..base.cli import NUMBER
from ..base.errors import BadFile

# the run summary: a parameter block opens with 40 hyphens, then speed lines
SEPARATOR = "-" * 40
SPEED_LINE = re.compile(r"^\s*t = (\S+), avSpeed = (\S+)\s*$", re.ASCII)
# what printf writes for a number that is not finite
NOT_FINITE = re.compile(r"[+-]?(?:nan|inf)", re.IGNORECASE)
# the trace script as the controller writes it: a header, one row of 13
# numbers (%f: six decimals; inf, -inf or nan) per pass, then the footer
TRACE_HEADER = ["xline = @(xval, varargin) line(xlim, [xval xval], varargin{:}); ", "A = ["]
TRACE_COLUMNS = 13
_NUMBER = r"(?:-?[0-9]+\.[0-9]{6}|-?inf|nan)"
TRACE_ROW = re.compile(rf"{_NUMBER}(?: {_NUMBER}){{{TRACE_COLUMNS - 1}}}")
TRACE_THRESH = re.compile(rf"thresh=({_NUMBER})")
_AXES = [("LF", "LM", "LR"), ("RF", "RM", "RR")]
TRACE_FOOTER = (
    ["t  = A(:,1);"]
    + [f"{s} = A(:,{k});" for k, s in enumerate(["LF", "RF", "LM", "RM", "LR", "RR"], start=2)]
    + [f"{s}_l = A(:,{k});" for k, s in enumerate(["LF", "RF", "LM", "RM", "LR", "RR"], start=8)]
    + ["figure(1)", "plot(t,LF,t,LM,t,LR,t,RF,t,RM,t,RR);", "figure(2)"]
    + [line for row, leg in ((1, "LF"), (3, "LM"), (5, "LR"), (2, "RF"), (4, "RM"), (6, "RR"))
       for line in (f"subplot(6,1,{row});", f"plot(t,{leg});", "axis([0 inf -1.1 1.1]);   ", f"ylabel('{leg}');")]
    + [line for n, legs in ((3, _AXES[0]), (4, _AXES[1]))
       for line in [f"figure({n})"] + [
           part for k, leg in enumerate(legs, start=1)
           for part in (f"subplot(3,1,{k});", f"plot(t,{leg},t,{leg}_l);", "xline(thresh);",
                        "axis([0 inf -1.5 1.5]);   ", f"ylabel('{leg} and {leg}_l');")]]
)
# the trace script's last footer line: present only after an orderly end
TRACE_LAST_LINE = TRACE_FOOTER[-1]
CALL_LOG_HEADER = ["pass", "call", "device", "value"]



# --- JSON ---------------------------------------------------------------------

# the tools' own JSON files nest a few levels deep (a replay's height field: four)
JSON_MAX_DEPTH = 32


class _KeyTwice(Exception):
    pass


def _one_value_a_key(pairs):
    values = {}
    for key, value in pairs:
        if key in values:
            raise _KeyTwice(key)
        values[key] = value
    return values


def _deeper_than(value, depth):
    """value nests lists and objects more than depth deep (counted without recursion)"""
    stack = [(value, 1)]
    while stack:
        value, level = stack.pop()
        if level > depth:
            return True
        children = value.values() if isinstance(value, dict) else value
        stack.extend((c, level + 1) for c in children if isinstance(c, (list, dict)))
    return False


def read_json(path, text, first_line=1):
    """the one JSON value of text, read from path (text's first line is the
    file's line first_line). Every JSON file the tools read from a run or
    sweep folder goes through here: BadFile for text that is not JSON, for an
    object that names a key twice (readers differ in which one they keep: a
    browser refuses a literal with __proto__ twice) and for lists and objects
    nested more than JSON_MAX_DEPTH deep (no file of these tools is; Python's
    own reader would run out of stack)"""
    try:
        value = json.loads(text, object_pairs_hook=_one_value_a_key)
    except _KeyTwice as e:
        raise BadFile(path, f"not JSON of one value a key: {json.dumps(e.args[0])} twice in one object") from None
    except RecursionError:
        raise BadFile(path, f"lists or objects nested more than {JSON_MAX_DEPTH} deep: refused") from None
    except ValueError as e:
        line = getattr(e, "lineno", None)
        raise BadFile(path, f"not JSON: {getattr(e, 'msg', e)}",
                      line + first_line - 1 if line is not None else None) from None
    if isinstance(value, (list, dict)) and _deeper_than(value, JSON_MAX_DEPTH):
        raise BadFile(path, f"lists or objects nested more than {JSON_MAX_DEPTH} deep: refused")
    return value


def _open_text(path, newline=None, binary=False):
    """a file opened for reading as text (or binary); its failures become BadFile"""
    try:
        return open(path, "rb") if binary else open(path, encoding="utf-8", errors="replace", newline=newline)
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


class Trace:
    """a trace script of the controller's own form: its rows as the text it
    wrote (checked: 13 numbers each) and the threshold's text"""

    def __init__(self, path, rows, thresh):
        self.path = path
        self.rows = rows
        self.thresh = thresh

    def script(self):
        """the script again, every line the controller's: header, rows,
        threshold, footer; nothing of the file read but its checked numbers"""
        return "\n".join(TRACE_HEADER + self.rows + ["];", f"thresh={self.thresh}"] + TRACE_FOOTER) + "\n"


TRACE_KILLED = ("the trace script has no footer, so its matrix A is never closed "
                "(the run did not shut down in order, e.g. it was killed); nothing to plot")


def read_trace(path, stream=None):
    """a Trace; BadFile (naming the line) for a file that is not exactly of
    the form the controller writes. stream: an open text file to read
    instead of opening path."""
    f = stream if stream is not None else _open_text(path)
    with f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, (line, want) in enumerate(zip(lines, TRACE_HEADER), start=1):
        if line != want:
            raise BadFile(path, "not a controller trace script (its first line is not the trace header)"
                          if number == 1 else "not a controller trace script (no 'A = [' below the header)", number)
    if len(lines) < len(TRACE_HEADER):
        raise BadFile(path, "not a controller trace script (its first line is not the trace header)", 1)
    if "];" not in lines or lines[-1] != TRACE_LAST_LINE:
        raise BadFile(path, TRACE_KILLED)
    end = lines.index("];")
    rows = lines[len(TRACE_HEADER):end]
    for number, line in enumerate(rows, start=len(TRACE_HEADER) + 1):
        if not TRACE_ROW.fullmatch(line):
            raise BadFile(path, f"not a row of {TRACE_COLUMNS} numbers as the controller writes them: refused",
                          number)
    if not rows:
        raise BadFile(path, "A has no rows (the run ended before its first pass); nothing to plot")
    tail = lines[end + 1:]
    m = TRACE_THRESH.fullmatch(tail[0]) if tail else None
    if m is None:
        raise BadFile(path, "not the controller's threshold line thresh=NUMBER: refused", end + 2)
    for number, (line, want) in enumerate(zip(tail[1:], TRACE_FOOTER), start=end + 3):
        if line != want:
            raise BadFile(path, f"not the controller's footer (expected {want!r}): refused", number)
    if len(tail) - 1 != len(TRACE_FOOTER):
        raise BadFile(path, f"not the controller's footer ({len(tail) - 1} lines after the threshold, "
                      f"expected {len(TRACE_FOOTER)}): refused", end + 2 + len(tail))
    return Trace(path, rows, m.group(1))



# --- opening a state log ------------------------------------------------------

# a state log's names in a run folder: gzip (what a sweep writes), or plain
# (make run's, or a sweep's with --plain-state-logs)
STATE_LOG_NAMES = ("state.csv.gz", "state.csv")
# what a sweep leaves in a run folder whose state log it did not keep
# (--keep-state-logs): one line saying so, for every later tool to say
STATE_LOG_NOT_KEPT = "state-log-not-kept.txt"
# a gzip state log is inflated whole, and no further than this (a planted
# small file may inflate a thousandfold): 2 GiB, 4 simulated hours
STATE_TEXT_MAX_BYTES = 2 << 30


def state_log_name(folder):
    """the name of the state log in folder (a RunFolder, whose lstat follows
    no link): of STATE_LOG_NAMES the one there, the newer of the two when
    both are (an earlier run's stays beside a later one's); None for none"""
    found = [(st.st_mtime_ns, name) for name in STATE_LOG_NAMES if (st := folder.lstat(name)) is not None]
    return max(found)[1] if found else None


def state_log_not_kept(folder):
    """the line a sweep left in folder (a RunFolder) for a state log it did
    not keep, else None"""
    if folder.lstat(STATE_LOG_NOT_KEPT) is None:
        return None
    try:
        text = folder.read_text(STATE_LOG_NOT_KEPT, max_bytes=4096)
    except (BadFile, OSError):
        text = ""
    return text.strip().splitlines()[0] if text.strip() else "the sweep did not keep this run's state log"


def inflated(path, f, max_bytes=None, cut_ok=False):
    """the bytes of the gzip stream in f (a binary file), chunk by chunk:
    BadFile in one line naming path for bytes that are no gzip stream, for
    more after it, for a stream cut short (unless cut_ok: a log whose
    writing failed holds its rows up to the cut), and for more than
    max_bytes (default STATE_TEXT_MAX_BYTES) inflated"""
    limit = STATE_TEXT_MAX_BYTES if max_bytes is None else max_bytes
    d = zlib.decompressobj(wbits=31)   # gzip's header and trailer, its CRC checked
    size = 0
    try:
        while not d.eof and (chunk := f.read(1 << 20)):
            while chunk and not d.eof:
                part = d.decompress(chunk, limit - size + 1)
                size += len(part)
                if size > limit:
                    raise BadFile(path, f"inflates to more than {limit} bytes, more than any state log: not read")
                yield part
                chunk = d.unconsumed_tail
            if d.eof and (d.unused_data or chunk or f.read(1)):
                raise BadFile(path, "holds more after its gzip stream: not a state log")
        # the rest zlib holds back (a cut stream's last bytes)
        part = d.flush()
    except zlib.error as e:
        raise BadFile(path, f"not a whole gzip stream ({e})") from None
    if part:
        yield part
    if not d.eof and not cut_ok:
        raise BadFile(path, "its gzip stream is cut short: the run that wrote it did not end in order, "
                      "or the file was cut")


# the last gzip log open_state_log inflated, by its file's identity: a
# sweep's worker judges a run (counting its rows) and measures it, each
# reading the same log; one tuple (key, text), replaced whole
_last_inflated = (None, None)


def open_state_log(path, binary=None, max_bytes=None):
    """the state log at path open as text, read with newline="" (as csv
    reads it): plain, or, for a path ending in .gz, inflated whole here
    (BadFile as inflated gives it). binary: the file already open in binary
    (a RunFolder's, which follows no link) to read instead of opening path;
    this function owns it."""
    if not os.fspath(path).endswith(".gz"):
        if binary is None:
            return _open_text(path, newline="")
        return io.TextIOWrapper(binary, encoding="utf-8", errors="replace", newline="")
    if binary is None:
        binary = _open_text(path, binary=True)
    global _last_inflated
    with binary:
        identity = _identity(binary)
        key = None if identity is None else (os.fspath(path), max_bytes) + identity
        known, text = _last_inflated
        if key is None or known != key:
            text = b"".join(inflated(path, binary, max_bytes)).decode("utf-8", errors="replace")
            _last_inflated = (key, text) if key is not None else (None, None)
    inflated_log = _InflatedLog(text, newline="")
    inflated_log.identity = None if identity is None else ("gzip",) + identity
    return inflated_log


class _InflatedLog(io.StringIO):
    """a gzip state log's text, with the identity of the file it came from
    (_identity), so that a table kept of it is given for that file only"""
    identity = None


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
            if name == "t_s":
                self._check_times(values)
            out[name] = values
        return out

    def filled(self, names, may_be_empty=()):
        """names without those of may_be_empty whose every field is empty (a
        removed leg's foot, a motor the model lacks)"""
        return [n for n in names if n not in may_be_empty or any(r[self.header.index(n)] != "" for r in self.rows)]

    def texts(self, name):
        """the fields of column name as text; None where the log has no such column"""
        if name not in self.header:
            return None
        k = self.header.index(name)
        return [r[k] for r in self.rows]

    def _check_times(self, times):
        """BadFile for the first time that does not increase on the one before"""
        for i in range(1, len(times)):
            if not times[i] > times[i - 1]:
                raise time_goes_back(self.path, times[i], times[i - 1], self.line_of(i))

    def setting(self, key, default=None, hint=""):
        """the header comment's setting key as a finite number above 0"""
        return header_number(self.path, self.settings, key, default, hint)

    def require(self, names):
        """BadFile for the first of names the log has no column of"""
        missing = [n for n in names if n not in self.header]
        if missing:
            raise BadFile(self.path, f"not a state log of this robot: no column {missing[0]}")


def read_state_log(path, needed=(), stream=None):
    """a StateLog; BadFile when it is none, lacks a needed column or has a
    row whose length is not the header's. stream: an open text file (read
    with newline="") to read instead of opening path."""
    try:
        with stream if stream is not None else open_state_log(path) as f:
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


def read_state_columns(path, needed, optional=(), stream=None, may_be_empty=(), text=()):
    """(settings, {name: numpy array}, the line of the first row) of a state
    log's needed columns and of those optional ones it has whose every value
    is a number; the fast
    reader of the measures. BadFile as read_state_log and StateLog.columns
    give it: a file that is no state log, a missing needed column, a row of
    the wrong length, a needed value that is not a finite number. A needed
    column named in may_be_empty whose every field is empty (a removed leg's
    foot) is left out, as an optional one is; the columns named in text it
    has are lists of their fields as text. stream: an open text file (read
    with newline="") to read instead of opening path."""
    table = read_state_table(path, needed, optional, stream, may_be_empty, text)
    return table.settings, table.columns, table.first_line


class StateTable:
    """a state log's columns as read_state_table reads them: the header
    comment's settings, every column name of the log (header), the columns
    read (name -> numpy array, or a list of text), the line of the first row"""

    def __init__(self, path, settings, header, columns, first_line, identity=None):
        self.path = path
        self.settings = settings
        self.header = header
        self.columns = columns
        self.first_line = first_line
        self.identity = identity   # the file's (device, inode, size, mtime), None for a stream of no file


# the state table read last in this process where its reader asked to keep
# it (read_state_table's keep): the file's identity, what was read, the table
_KEPT = []


def _identity(f):
    """(device, inode, size, modification time) of an open file, None for a
    stream that is no file; an inflated gzip log's is its file's"""
    if isinstance(f, _InflatedLog):
        return f.identity
    try:
        st = os.fstat(f.fileno())
    except (AttributeError, OSError, ValueError):
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns) if stat.S_ISREG(st.st_mode) else None


def _read_key(needed, optional, may_be_empty, text):
    return tuple(tuple(names) for names in (needed, optional, may_be_empty, text))


def kept_state_table(stream, needed, optional=(), may_be_empty=(), text=()):
    """the StateTable read_state_table kept (keep=True) of the file open as
    stream, when it is that file still (the same device, inode, size and
    modification time) and was read for the same columns; else None. It is
    given once: a second reader of the same file in this process (a sweep's
    run page after its measures, in one worker) then parses it no more"""
    if not _KEPT:
        return None
    identity, key, table = _KEPT.pop()
    if identity is None or identity != _identity(stream) or key != _read_key(needed, optional, may_be_empty, text):
        return None
    return table


def forget_kept():
    _KEPT.clear()


def read_state_table(path, needed, optional=(), stream=None, may_be_empty=(), text=(), keep=False):
    """a StateTable of the columns read_state_columns reads, with the log's
    header, so that a caller tells a column the log lacks from one left
    out. The whole body is parsed at once (one np.loadtxt of the columns
    wanted) where every line is plain; anything else goes to the exact
    reader, which names the line at fault. keep: keep the table for the
    next reader of the same file in this process (kept_state_table)"""
    table = _read_state_table(path, needed, optional, stream, may_be_empty, text)
    if keep:
        _KEPT.clear()
        if table.identity is not None:
            _KEPT.append((table.identity, _read_key(needed, optional, may_be_empty, text), table))
    return table


def _read_state_table(path, needed, optional, stream, may_be_empty, text):
    import io
    import warnings

    import numpy as np

    text_names = text
    try:
        with stream if stream is not None else open_state_log(path) as f:
            identity = _identity(f)
            whole = f.read()
    except BadFile as e:
        if e.what == "is a folder, not a file":
            raise BadFile(path, "is a folder, not a state log") from None
        raise
    if "\r" in whole:
        whole = whole.replace("\r\n", "\n")  # as csv writes its rows
    lines = whole.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    skip = 1 if lines and lines[0].startswith("#") else 0
    header = lines[skip].split(",") if len(lines) > skip else []
    rows = lines[skip + 1:]
    # anything the quick parse would take silently (quotes, a stray field, a
    # blank line, a lone carriage return) goes to the exact reader for its message
    commas = len(header) - 1
    plain = "t_s" in header and '"' not in whole and "\r" not in whole and \
        all(line.count(",") == commas for line in rows)
    if plain:
        missing = [n for n in needed if n not in header]
        first = rows[0].split(",") if rows and not missing else []
        # a column empty in the first row is read as text: left out when empty throughout
        empty = [n for n in may_be_empty if first and first[header.index(n)] == ""]
        if empty and not all(line.split(",")[header.index(n)] == "" for line in rows for n in empty):
            missing = empty   # the exact reader names the line
        names = [n for n in needed if n not in empty] + [n for n in optional if n in header and n not in needed]
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # an empty log is no warning here
                table = np.loadtxt(rows, delimiter=",", comments=None, ndmin=2, dtype=float,
                                   usecols=[header.index(n) for n in names]) if not missing else None
        except ValueError:
            table = None  # a field that is no number: perhaps an optional one
        if table is not None and np.isfinite(table).all():
            settings = dict(w.split("=", 1) for w in lines[0].split() if "=" in w) if skip else {}
            out = {n: table[:, i] for i, n in enumerate(names)}
            for name in text_names:
                if name in header:
                    k = header.index(name)
                    # the last column (as first_touch is) without splitting the whole line
                    out[name] = ([line.rpartition(",")[2] for line in rows] if k == commas
                                 else [line.split(",")[k] for line in rows])
            return StateTable(path, settings, header, out, skip + 2, identity)
    log = read_state_log(path, needed, stream=io.StringIO(whole))
    out = {n: np.array(v) for n, v in log.columns(log.filled(needed, may_be_empty)).items()}
    for name in text_names:
        if name in log.header:
            k = log.header.index(name)
            out[name] = [r[k] for r in log.rows]
    for name in optional:
        if name in log.header and name not in out:
            try:
                out[name] = np.array(log.columns([name])[name])
            except BadFile:
                pass  # a motor or foot the model lacks leaves its column empty
    return StateTable(path, log.settings, log.header, out, log.first_line, identity)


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


def header_number(path, settings, key, default=None, hint=""):
    """a finite number above 0 from a state log's header comment (line 1):
    default where the comment has none (BadFile without a default), BadFile
    naming line 1 and the value for anything else"""
    text = settings.get(key)
    if text is None and default is not None:
        return default
    if text is None:
        raise BadFile(path, f"no {key} in the header comment{hint}")
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise BadFile(path, f"{key}={text} in the header comment: expected a number above 0{hint}", 1)
    return value


def time_goes_back(path, t, before, line):
    """the BadFile of a state log row whose time t is not after the row before's"""
    return BadFile(path, f"t_s is {t:g} s, not after {before:g} s on the line before: time must increase", line)
