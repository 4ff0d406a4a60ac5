"""Safe writes: whole or not at all, never through a link."""
import errno
import os
import subprocess

import pytest

from hexapod.io import safeio


def leftovers(folder, *keep):
    return sorted(n for n in os.listdir(folder) if n not in keep)


@pytest.mark.parametrize("write, data, expect", [
    (safeio.write_text, "new\n", b"new\n"),
    (safeio.write_bytes, b"\x00\x01", b"\x00\x01"),
    (safeio.write_json, {"a": [1]}, b'{\n  "a": [\n    1\n  ]\n}\n'),
])
def test_a_link_at_the_target_is_replaced_not_written_through(tmp_path, write, data, expect):
    victim = tmp_path / "victim"
    victim.write_text("precious")
    target = tmp_path / "out"
    target.symlink_to(victim)
    write(str(target), data)
    assert victim.read_text() == "precious"
    assert not target.is_symlink() and target.read_bytes() == expect
    assert leftovers(tmp_path) == ["out", "victim"]


def test_links_planted_at_predictable_temporary_names_are_not_followed(tmp_path):
    victim = tmp_path / "victim"
    victim.write_text("precious")
    for name in ("out.tmp", ".out.tmp", "out~"):
        (tmp_path / name).symlink_to(victim)
    safeio.write_text(str(tmp_path / "out"), "new")
    assert victim.read_text() == "precious"
    assert (tmp_path / "out").read_text() == "new"


def test_the_file_gets_the_umask_mode(tmp_path):
    old = os.umask(0o027)
    try:
        safeio.write_text(str(tmp_path / "a"), "x")
        safeio.write_text(str(tmp_path / "b"), "x", mode=0o777)
    finally:
        os.umask(old)
    assert (tmp_path / "a").stat().st_mode & 0o777 == 0o640
    assert (tmp_path / "b").stat().st_mode & 0o777 == 0o750


def full_disk(*args):
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


@pytest.mark.parametrize("call", ["write", "fsync"])
def test_a_full_disk_leaves_the_old_target_and_no_temporary(tmp_path, monkeypatch, call):
    target = tmp_path / "sweep.csv"
    target.write_text("old table\n")
    monkeypatch.setattr(safeio.os, call, full_disk)
    with pytest.raises(OSError) as caught:
        safeio.write_text(str(target), "new table\n" * 1000)
    assert caught.value.errno == errno.ENOSPC
    monkeypatch.undo()
    assert target.read_text() == "old table\n"
    assert leftovers(tmp_path) == ["sweep.csv"]


def test_a_figure_by_an_external_program_reaches_its_name_whole(tmp_path):
    target = tmp_path / "figure.png"
    target.write_bytes(b"old")
    with safeio.replacing(str(target)) as name:
        assert os.path.dirname(name) == str(tmp_path) and name != str(target)
        subprocess.run(["sh", "-c", 'printf PNG > "$1"', "sh", name], check=True)
        assert target.read_bytes() == b"old"   # the final name only at the end
    assert target.read_bytes() == b"PNG"
    assert leftovers(tmp_path) == ["figure.png"]


@pytest.mark.parametrize("program", [
    'exit 1',                      # the program failed: the block raises
    ': > "$1"',                   # it wrote nothing: no figure
    'cat /dev/zero > /dev/full',   # a full disk while it wrote
])
def test_a_failed_figure_leaves_the_old_one_and_no_temporary(tmp_path, program):
    target = tmp_path / "figure.png"
    target.write_bytes(b"old")
    with pytest.raises((OSError, subprocess.CalledProcessError)):
        with safeio.replacing(str(target)) as name:
            subprocess.run(["sh", "-c", program, "sh", name], check=True, stderr=subprocess.DEVNULL)
    assert target.read_bytes() == b"old"
    assert leftovers(tmp_path) == ["figure.png"]


def test_copy_file_into_a_missing_folder_fails_cleanly(tmp_path):
    source = tmp_path / "made.png"
    source.write_bytes(b"PNG")
    with pytest.raises(FileNotFoundError):
        safeio.copy_file(str(source), str(tmp_path / "no" / "such" / "x.png"))
    safeio.copy_file(str(source), str(tmp_path / "x.png"))
    assert (tmp_path / "x.png").read_bytes() == b"PNG"
