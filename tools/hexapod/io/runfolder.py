"""Reading a run folder, which is untrusted: a file in it may be a link, a
FIFO or a device, and a name may try to leave it. Files are opened below a
descriptor of the folder, every component with O_NOFOLLOW, and only regular
files are read (opened with O_NONBLOCK and checked with fstat, so a FIFO
never blocks). A file is read only up to the size its kind ever has, so a
planted huge (or sparse, or growing) file is refused unread. Nothing in a
run folder is ever executed.
"""

import errno
import fcntl
import io
import os
import stat
from pathlib import Path

from ..base.errors import BadFile
from .files import read_json

# a JSON file of a run or sweep folder (run.json, sweep.json, measures.json)
# is kilobytes; one larger than this is none of the tools' and is not read
JSON_MAX_BYTES = 16 << 20


def size_text(n):
    """a byte count as a page says it: 16 MiB"""
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if n >= 1 << shift and n % (1 << shift) == 0:
            return f"{n >> shift} {unit}"
    return f"{n} bytes"


def too_large(path, max_bytes):
    return BadFile(path, f"larger than {size_text(max_bytes)}, more than any such file of a run: not read")


class RunFolder:
    """a run folder, named as the user gave it"""

    def __init__(self, path):
        self.path = os.fspath(path)

    def where(self, name):
        """the folder's file name as a message names it: the folder as the
        user gave it, then name as it is, every component kept (a path's
        join would drop a ./ or an empty one, and a refused name must read
        as it was given)"""
        if name.startswith("/") or not self.path:
            return name
        return self.path + name if self.path.endswith("/") else f"{self.path}/{name}"

    def _parts(self, name):
        parts = name.split("/")
        if name.startswith("/") or any(p in ("", ".", "..") for p in parts):
            raise BadFile(self.where(name), "not a name inside the run folder: refused")
        return parts

    def open_fd(self, name, max_bytes=None):
        """a read-only descriptor of the regular file name inside the folder;
        BadFile for a link, a non-regular file, a name that leaves the
        folder or a file larger than max_bytes; FileNotFoundError when there
        is none"""
        parts = self._parts(name)
        flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC
        try:
            # the folder itself as the user named it; below it no link is followed
            fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except NotADirectoryError:
            raise BadFile(self.path, "not a folder") from None
        try:
            for part in parts[:-1]:
                try:
                    inner = os.open(part, flags | os.O_DIRECTORY, dir_fd=fd)
                except FileNotFoundError:
                    raise FileNotFoundError(errno.ENOENT, "no such file", self.where(name)) from None
                except OSError:
                    raise BadFile(self.where(name), f"{part} is a link or not a folder: refused") from None
                os.close(fd)
                fd = inner
            try:
                file_fd = os.open(parts[-1], flags | os.O_NONBLOCK, dir_fd=fd)
            except OSError as e:
                if e.errno == errno.ELOOP:
                    raise BadFile(self.where(name), "is a link: refused") from None
                raise type(e)(e.errno, e.strerror, self.where(name)) from None
        finally:
            os.close(fd)
        try:
            st = os.fstat(file_fd)
            if not stat.S_ISREG(st.st_mode):
                raise BadFile(self.where(name), "not a regular file: refused")
            if max_bytes is not None and st.st_size > max_bytes:
                raise too_large(self.where(name), max_bytes)
            fcntl.fcntl(file_fd, fcntl.F_SETFL, fcntl.fcntl(file_fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        except BaseException:
            os.close(file_fd)
            raise
        return file_fd

    def open(self, name, binary=False, newline=None, max_bytes=None):
        """the regular file name inside the folder, open for reading (text:
        UTF-8, undecodable bytes replaced; newline as for open()); BadFile
        when it is larger than max_bytes"""
        f = os.fdopen(self.open_fd(name, max_bytes), "rb")
        return f if binary else io.TextIOWrapper(f, encoding="utf-8", errors="replace", newline=newline)

    def read_text(self, name, max_bytes=None, newline=None):
        """the text of the file name inside the folder; with max_bytes,
        BadFile for a file larger than that, or one that grows past it
        while it is read"""
        with self.open(name, newline=newline, max_bytes=max_bytes) as f:
            if max_bytes is None:
                return f.read()
            text = f.read(max_bytes + 1)   # characters: no fewer bytes than that
        if len(text) > max_bytes:
            raise too_large(self.where(name), max_bytes)
        return text

    def read_json(self, name, max_bytes=JSON_MAX_BYTES):
        """the JSON value of the file name inside the folder (files.read_json),
        BadFile for one larger than max_bytes"""
        return read_json(self.where(name), self.read_text(name, max_bytes))

    def lstat(self, name):
        """what name is, without following a link; None when there is none"""
        self._parts(name)
        try:
            return os.lstat(self.where(name))
        except FileNotFoundError:
            return None

    def is_file(self, name):
        """True for a regular file (a link to one is not)"""
        st = self.lstat(name)
        return st is not None and stat.S_ISREG(st.st_mode)

    def files(self):
        """the names of the folder's regular files, sorted; links, folders,
        FIFOs and devices are left out"""
        with os.scandir(self.path) as entries:
            return sorted(e.name for e in entries if e.is_file(follow_symlinks=False))

    def folders(self):
        """the names of the folder's sub-folders (not links to folders), sorted"""
        with os.scandir(self.path) as entries:
            return sorted(e.name for e in entries if e.is_dir(follow_symlinks=False))


def lines_of(path):
    """a run folder's text file's non-empty lines, stripped; [] when it
    cannot be read. Read as from an untrusted folder: a link, a FIFO or a
    device is not read, so a planted FIFO never blocks"""
    try:
        path = Path(path)
        with RunFolder(path.parent).open(path.name) as f:
            return [line.strip() for line in f if line.strip()]
    except (BadFile, OSError):
        return []
