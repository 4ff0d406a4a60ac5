"""Reading a run folder, which is untrusted: a file in it may be a link, a
FIFO or a device, and a name may try to leave it. Files are opened below a
descriptor of the folder, every component with O_NOFOLLOW, and only regular
files are read (opened with O_NONBLOCK and checked with fstat, so a FIFO
never blocks). Nothing in a run folder is ever executed.
"""

import errno
import fcntl
import io
import os
import stat

from .files import BadFile, read_json


class RunFolder:
    """a run folder, named as the user gave it"""

    def __init__(self, path):
        self.path = path

    def where(self, name):
        return os.path.join(self.path, name)

    def _parts(self, name):
        parts = name.split("/")
        if name.startswith("/") or any(p in ("", ".", "..") for p in parts):
            raise BadFile(self.where(name), "not a name inside the run folder: refused")
        return parts

    def open_fd(self, name):
        """a read-only descriptor of the regular file name inside the folder;
        BadFile for a link, a non-regular file or a name that leaves the
        folder; FileNotFoundError when there is none"""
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
            if not stat.S_ISREG(os.fstat(file_fd).st_mode):
                raise BadFile(self.where(name), "not a regular file: refused")
            fcntl.fcntl(file_fd, fcntl.F_SETFL, fcntl.fcntl(file_fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        except BaseException:
            os.close(file_fd)
            raise
        return file_fd

    def open(self, name, binary=False, newline=None):
        """the regular file name inside the folder, open for reading (text:
        UTF-8, undecodable bytes replaced; newline as for open())"""
        f = os.fdopen(self.open_fd(name), "rb")
        return f if binary else io.TextIOWrapper(f, encoding="utf-8", errors="replace", newline=newline)

    def read_text(self, name):
        with self.open(name) as f:
            return f.read()

    def read_json(self, name):
        """the JSON value of the file name inside the folder (files.read_json)"""
        return read_json(self.where(name), self.read_text(name))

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
