"""An untrusted run folder: no link followed, no FIFO or device read, no
name that leaves it."""
import os
import signal

import pytest

from hexapod.files import BadFile
from hexapod.runfolder import RunFolder


@pytest.fixture
def run(tmp_path):
    """a run folder with a regular file, a FIFO, a device, links out and a sub-folder"""
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("secret")
    folder = tmp_path / "run"
    folder.mkdir()
    (folder / "hexapod.txt").write_text("summary\n")
    os.mkfifo(folder / "fifo.txt")
    (folder / "null.txt").symlink_to("/dev/null")
    (folder / "link.txt").symlink_to(outside / "secret.txt")
    (folder / "up").symlink_to(outside)
    (folder / "sub").mkdir()
    (folder / "sub" / "inner.txt").write_text("inner")
    return RunFolder(str(folder))


@pytest.fixture
def no_blocking():
    """a read that blocks fails the test in 5 s instead of hanging it"""
    def late(signum, frame):
        raise AssertionError("blocked")
    old = signal.signal(signal.SIGALRM, late)
    signal.alarm(5)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, old)


@pytest.mark.parametrize("name, what", [
    ("fifo.txt", "not a regular file: refused"),
    ("null.txt", "is a link: refused"),
    ("link.txt", "is a link: refused"),
    ("up/secret.txt", "up is a link or not a folder: refused"),
    ("../outside/secret.txt", "not a name inside the run folder: refused"),
    ("/etc/passwd", "not a name inside the run folder: refused"),
    ("sub", "not a regular file: refused"),
])
def test_refused_without_blocking(run, no_blocking, name, what):
    with pytest.raises(BadFile) as caught:
        run.open(name)
    assert str(caught.value) == f"{run.where(name)}: {what}"


def test_a_device_opened_directly_is_refused(tmp_path, no_blocking):
    # a run folder given as /dev: its entries are no regular files
    with pytest.raises(BadFile, match="not a regular file"):
        RunFolder("/dev").open("null")


def test_regular_files_are_read_and_listed(run):
    assert run.read_text("hexapod.txt") == "summary\n"
    assert run.read_text("sub/inner.txt") == "inner"
    with run.open("hexapod.txt", binary=True) as f:
        assert f.read() == b"summary\n"
    assert run.files() == ["hexapod.txt"]
    assert run.folders() == ["sub"]
    assert run.is_file("hexapod.txt") and not run.is_file("link.txt") and not run.is_file("fifo.txt")


def test_a_missing_file_is_file_not_found_naming_it(run):
    with pytest.raises(FileNotFoundError) as caught:
        run.open("state.csv")
    assert caught.value.filename == run.where("state.csv")


def test_the_folder_itself_may_be_a_link(run, tmp_path):
    (tmp_path / "alias").symlink_to(run.path)
    assert RunFolder(str(tmp_path / "alias")).read_text("hexapod.txt") == "summary\n"
