"""replay: the stand-in's replay.js, checked, and the run page's 3D view of it.

The stand-in writes replay.js as one statement, window.HEXAPOD_REPLAY = {...};
after a first comment line (docs/reference-replay.md). A page opened from file:// may
load it with <script src> but not fetch it, so the page runs a script: the
report shows a replay only when it is exactly that statement around JSON of
the replay's form, and the script the page loads is not the file read but
SHOWN, written again from the checked values alone (ASCII JSON of the keys
the replay has), so that what the browser runs is a literal and nothing
else whatever bytes the run folder held. The view
is drawn by replay_view.js (beside this module) with three.js from Debian's
libjs-three, all copied beside the page (a sweep's run pages: hard links to
one copy in the sweep's folder).
"""
import contextlib
import errno
import json
import math
import os
import re
import secrets
import stat
from pathlib import Path

from . import files, safeio
from .runfolder import too_large

FILE = "replay.js"
# the script the page loads: the replay written again from what was checked
SHOWN = "replay_checked.js"
SIGNATURE = "// hexapod replay"
STATEMENT = "window.HEXAPOD_REPLAY = "
END = ";\n"
# the first line: one comment of printable ASCII (JavaScript also ends a line,
# and so the comment, at a carriage return, U+2028 and U+2029)
FIRST_LINE = re.compile(r"[ -~]*")
# Debian's libjs-three: the library and its orbit control, and their names beside the page
THREE_DIR = "/usr/share/javascript/three"
THREE_FILES = (("three.min.js", "three.min.js"), ("examples/js/controls/OrbitControls.js", "OrbitControls.js"))
VIEW = "replay_view.js"
# what the page copies beside itself
COPIED = [name for _, name in THREE_FILES] + [VIEW]
# the scripts the page loads at its end, in order: three.js, the replay, the view
LOADED = COPIED[:2] + [SHOWN] + COPIED[2:]
# numbers before the bodies' poses in a frame: time, contact bits, centre of mass
FRAME_HEAD = 5
POSE = 7  # position and quaternion of one body
# a replay is about 7.5 KB a simulated second (docs/reference-replay.md): this is
# over two hours of walk; a larger file is no replay shown, and is not read
MAX_BYTES = 64 << 20


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def _numbers(v, n):
    return isinstance(v, list) and len(v) == n and all(_is_number(x) for x in v)


def _whole(v):
    return isinstance(v, int) and not isinstance(v, bool)


# the keys of an element's height field, each a number
HFIELD_NUMBERS = ("x0", "dx", "y0", "dy", "base")


def _check_element(e, bodies):
    """what is wrong with one element of the model, or None"""
    if not isinstance(e, dict) or not isinstance(e.get("type"), str):
        return "an element without a type"
    for key, n in (("size", 3), ("rgba", 4), ("pos", 3), ("quat", 4)):
        if not _numbers(e.get(key), n):
            return f"element {e['type']}: {key} is not {n} numbers"
    if not _whole(e.get("body")) or not -1 <= e["body"] < bodies:
        return f"element {e['type']}: body {e.get('body')!r} is not one of the {bodies} bodies or -1"
    if not isinstance(e.get("name", ""), str) or not isinstance(e.get("site", False), bool):
        return f"element {e['type']}: its name is not text or its site mark not true or false"
    h = e.get("hfield")
    if h is not None:
        if not (isinstance(h, dict) and all(_whole(h.get(k)) and h[k] > 1 for k in ("nx", "ny"))
                and all(_is_number(h.get(k)) for k in HFIELD_NUMBERS if k != "base" or k in h)
                and isinstance(h.get("z"), list) and len(h["z"]) == h["nx"] * h["ny"]
                and all(_whole(z) for z in h["z"])):
            return "element hfield: its grid is not nx by ny whole heights"
    return None


def _kept(mapping, keys):
    """the entries of mapping under keys, in that order"""
    return {k: mapping[k] for k in keys if k in mapping}


def _checked(data):
    """the replay's values as the page is given them: only the keys a replay
    has, each already checked, nothing else the file held"""
    kept = _kept(data, ("format", "frame_s", "step_s", "timestep_s", "unit", "world", "seed", "up", "legs",
                        "bodies", "feet", "frame"))
    elements = []
    for e in data["elements"]:
        element = _kept(e, ("type", "size", "rgba", "body", "pos", "quat", "name", "site"))
        if e.get("hfield") is not None:
            element["hfield"] = _kept(e["hfield"], ("nx", "ny") + HFIELD_NUMBERS + ("z",))
        elements.append(element)
    return dict(kept, elements=elements, frames=data["frames"])


def with_stance(data, chatter_s, stance=None):
    """checked replay data with the span of the gait measures' chatter
    filter for its gait strip (chatter_s, gait.definitions.CHATTER_S) and,
    where given, each leg's stance from the state log ({leg: [[start ms,
    end ms], ...]}, gait.measures.stance_intervals)"""
    return dict(data, chatter_s=chatter_s, **({"stance": stance} if stance is not None else {}))


def script(data):
    """the script the page loads (SHOWN) for checked replay data: the
    stand-in's form again, its JSON in ASCII"""
    return (f"{SIGNATURE}: checked and written again by tools/report from {FILE}\n{STATEMENT}"
            + json.dumps(data, ensure_ascii=True, allow_nan=False, separators=(",", ":")) + END)


def read(path, f):
    """the replay in the open file f (read from path, opened with newline=""
    so that no line end is translated), its checked values only;
    files.BadFile naming the line when it is not the stand-in's replay.js,
    and unread when it holds more than MAX_BYTES"""
    if os.fstat(f.fileno()).st_size > MAX_BYTES:
        raise too_large(path, MAX_BYTES)
    text = f.read(MAX_BYTES + 1)
    if len(text) > MAX_BYTES:
        raise too_large(path, MAX_BYTES)
    first, _, rest = text.partition("\n")
    if not first.startswith(SIGNATURE):
        raise files.BadFile(path, f"not a replay: its first line is not \"{SIGNATURE}: ...\"", 1)
    if not FIRST_LINE.fullmatch(first):
        raise files.BadFile(path, "not a replay: its first line is not one comment line of printable ASCII", 1)
    if not rest.startswith(STATEMENT) or not rest.endswith(END):
        raise files.BadFile(path, f"not a replay: expected {STATEMENT.strip()} {{...}}; and nothing else", 2)
    try:
        data = files.read_json(path, rest[len(STATEMENT):-len(END)], first_line=2)
    except files.BadFile as e:
        raise files.BadFile(path, e.what, e.line or 2) from None
    if not isinstance(data, dict) or data.get("format") != 1:
        raise files.BadFile(path, "not a replay of format 1", 2)
    for key in ("unit", "frame_s"):
        if not _is_number(data.get(key)) or not data[key] > 0:
            raise files.BadFile(path, f"{key} is not a positive number", 2)
    for key in ("step_s", "timestep_s"):
        if key in data and not _is_number(data[key]):
            raise files.BadFile(path, f"{key} is not a number", 2)
    for key in ("world", "up", "frame"):
        if key in data and not isinstance(data[key], str):
            raise files.BadFile(path, f"{key} is not text", 2)
    if data.get("seed") is not None and not _whole(data["seed"]):
        raise files.BadFile(path, "seed is not a whole number or null", 2)
    bodies, legs = data.get("bodies"), data.get("legs")
    if not (isinstance(bodies, list) and bodies and all(isinstance(b, str) for b in bodies)):
        raise files.BadFile(path, "bodies is not a list of names", 2)
    if not (isinstance(legs, list) and len(legs) == 6 and all(isinstance(x, str) for x in legs)
            and isinstance(data.get("feet"), list) and len(data["feet"]) == 6
            and all(x is None or isinstance(x, str) for x in data["feet"])):
        raise files.BadFile(path, "legs and feet are not six names each", 2)
    elements = data.get("elements")
    if not isinstance(elements, list):
        raise files.BadFile(path, "elements is not a list", 2)
    element_line = text[:text.find('"elements":[')].count("\n") + 2
    for k, e in enumerate(elements):
        what = _check_element(e, len(bodies))
        if what:
            raise files.BadFile(path, what, element_line + k)
    frames = data.get("frames")
    if not isinstance(frames, list) or not frames:
        raise files.BadFile(path, "no frames", 2)
    # the stand-in writes one frame a line
    frame_line = text[:text.rfind('"frames":[')].count("\n") + 2
    width = FRAME_HEAD + POSE * len(bodies)
    for k, row in enumerate(frames):
        if not (isinstance(row, list) and len(row) == width and all(_whole(x) for x in row)):
            raise files.BadFile(path, f"frame {k} is not {width} whole numbers", frame_line + k)
        if k and row[0] <= frames[k - 1][0]:
            raise files.BadFile(path, f"frame {k}: its time {row[0]} ms does not follow {frames[k - 1][0]} ms",
                                frame_line + k)
    return _checked(data)


def copy_viewer(run_dir, three_dir=THREE_DIR, shared=None):
    """three.js, its orbit control and the view's script, copied beside the
    page; OSError, or files.BadFile when libjs-three is not installed.
    shared: a folder (a sweep's SHARED) that keeps one copy of each for all
    its run pages, each page's file a hard link to it where the file system
    lets it be, else a copy of its own"""
    sources = [(Path(three_dir, source), name) for source, name in THREE_FILES]
    for path, _ in sources:
        if not path.is_file():
            raise files.BadFile(path, "missing: the replay's view needs three.js (install libjs-three)")
    sources.append((Path(__file__).absolute().parent / VIEW, VIEW))
    for source, name in sources:
        target = Path(run_dir, name)
        if shared is not None:
            try:
                _link_shared(source, shared, name, target)
                continue
            except OSError:
                pass   # another file system, no permission, a spoiled shared copy: a copy of its own
        safeio.copy_file(source, target)


# a sweep's folder of the viewer's files that its run pages link to
SHARED = ".replay_viewer"


# what no one but the owner may do to the shared folder and its copies
OTHERS_WRITE = stat.S_IWGRP | stat.S_IWOTH


def _ours(st):
    """st (an os.stat) is this user's, and no one else may write it"""
    return st.st_uid == os.geteuid() and not st.st_mode & OTHERS_WRITE


def _holds(path, data, source):
    """True when path is a regular file of this user's that no one else may
    write, not a link nor the source's own file (source: its os.stat),
    holding exactly data"""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(f.fileno())
        return (stat.S_ISREG(st.st_mode) and _ours(st) and not os.path.samestat(st, source)
                and st.st_size == len(data) and f.read() == data)


def _own_shared_folder(shared):
    """the shared folder, made where there is none; OSError unless it is a
    folder of this user's (not a link), which is then made writable by no
    one else: another user could rewrite what every page links"""
    with contextlib.suppress(FileExistsError):
        os.mkdir(shared, 0o755)
    try:
        fd = os.open(shared, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as e:
        raise OSError(errno.ENOTDIR, "not a folder", shared) if e.errno in (errno.ELOOP, errno.ENOTDIR) else e
    try:
        st = os.fstat(fd)
        if st.st_uid != os.geteuid():
            raise OSError(errno.EPERM, "another user's folder", shared)
        if st.st_mode & OTHERS_WRITE:
            os.fchmod(fd, stat.S_IMODE(st.st_mode) & ~OTHERS_WRITE)
    finally:
        os.close(fd)


def _link_shared(source, shared, name, target):
    """target becomes a hard link to shared/name, which is first made a copy
    of source where it is none (written whole); OSError when that cannot be.
    The link is checked after it is made, so it is never one to a file a run
    folder must not share (a system file planted in the shared folder, a
    file another user may rewrite) nor to anything but a copy of source."""
    with open(source, "rb") as f:
        data = f.read()
        source_st = os.fstat(f.fileno())
    _own_shared_folder(shared)
    copy = Path(shared, name)
    if not _holds(copy, data, source_st):
        safeio.write_bytes(copy, data, mode=0o644)
    link = Path(target).parent / f".{name}.{secrets.token_hex(8)}.link"
    os.link(copy, link, follow_symlinks=False)
    try:
        if not _holds(link, data, source_st):
            raise OSError(errno.EINVAL, "the shared copy changed while it was linked", str(copy))
        os.replace(link, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(link)
        raise
