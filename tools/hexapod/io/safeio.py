"""Writes that replace a file whole or not at all.

Every write goes to a new temporary file (tempfile.mkstemp: created with
O_EXCL, so a link planted at its name is never followed) in the target's
folder, is flushed and fsync'd, and is then renamed over the target with
os.replace. A link at the target is replaced itself, never written through.
On any failure the temporary is removed and the target is left as it was;
a failed write (a full disk, a quota, the file size limit) is an OSError
naming the target, not the temporary.
lock_folder() keeps a second tool out of a folder this one is writing.
"""

import contextlib
import errno
import fcntl
import json
import os
import stat
import tempfile
from pathlib import Path

from ..base.cli import Failure

# the file in an output folder whose flock marks the folder as in use
LOCK_FILE = ".sweep.lock"


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _mkstemp(path):
    path = Path(path)
    return tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")


def _remove(name):
    with contextlib.suppress(OSError):
        os.unlink(name)


@contextlib.contextmanager
def replacing(path, mode=None):
    """a temporary name beside path for an external program (gnuplot,
    octave) to write; on a clean exit of the block, the file there is
    fsync'd and renamed to path. The file is made, empty, before the block
    (the program may overwrite it). An empty result is a failure: a program
    that wrote nothing has made no figure."""
    fd, name = _mkstemp(path)
    try:
        os.fchmod(fd, (0o666 if mode is None else mode) & ~_umask())
        os.close(fd)
        fd = None
        yield name
        with open(name, "rb+") as f:
            if os.fstat(f.fileno()).st_size == 0:
                raise OSError(0, "nothing was written", os.fspath(path))
            os.fsync(f.fileno())
        os.replace(name, path)
        name = None
    finally:
        if fd is not None:
            os.close(fd)
        if name is not None:
            _remove(name)


def _naming(error, path):
    """the OSError error as one naming path: the file the caller wrote"""
    return OSError(error.errno, error.strerror or str(error), os.fspath(path))


def write_bytes(path, data, mode=None):
    """path holds exactly data, or (on an OSError naming path) is left as it was"""
    try:
        fd, name = _mkstemp(path)
    except OSError as e:
        raise _naming(e, path) from None
    try:
        try:
            os.fchmod(fd, (0o666 if mode is None else mode) & ~_umask())
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(name, path)
    except OSError as e:
        _remove(name)
        raise _naming(e, path) from None
    except BaseException:
        _remove(name)
        raise


def write_text(path, text, mode=None):
    write_bytes(path, text.encode("utf-8"), mode)


def write_json(path, value, mode=None):
    """value as indented JSON and a newline"""
    write_text(path, json.dumps(value, indent=2) + "\n", mode)


def copy_file(source, path):
    """path becomes a copy of the file source (e.g. a figure drawn in a
    scratch folder), whole or not at all"""
    with open(source, "rb") as f:
        data = f.read()
    write_bytes(path, data)


class FolderBusy(Failure):
    """another process holds the folder's lock: exit status 2"""

    def __init__(self, folder):
        super().__init__(f"{folder}: another sweep is using this folder; wait for it to end", 2)


def lock_folder(folder):
    """an exclusive flock on folder/LOCK_FILE, held until the descriptor it
    returns is closed or the process ends (the descriptor is not inherited
    by children); FolderBusy when another process holds it. The lock file is
    left in place: removing it would let a third process lock a new file
    while a second still waits on the old one."""
    flags = os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK
    lock = Path(folder, LOCK_FILE)
    try:
        fd = os.open(lock, flags, 0o666)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise Failure(f"{lock}: is a link: refused", 2) from None
        raise
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Failure(f"{lock}: not a regular file: refused", 2)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise FolderBusy(folder) from None
    except BaseException:
        os.close(fd)
        raise
    return fd
