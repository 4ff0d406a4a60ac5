"""An untrusted run folder: no link followed, no FIFO or device read, no
name that leaves it."""
import os
import signal

import pytest

from hexapod.base.errors import BadFile
from hexapod.io.runfolder import RunFolder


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



# catches a refusal that names another file than the one asked for: a
# path's join would drop a ./ or an empty component of the name
@pytest.mark.parametrize("name", ["./state.csv", "a//b", "sub/.", ""], ids=["dot", "empty-part", "dot-end", "empty"])
def test_a_refused_name_is_said_as_given(run, name):
    with pytest.raises(BadFile) as caught:
        run.open(name)
    assert str(caught.value) == f"{run.path}/{name}: not a name inside the run folder: refused"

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


DEEP = "[" * 100000 + "]" * 100000


# a JSON file of a run or sweep folder, spoiled: (what, file, text, its reader, the refusal)
SPOILED_JSON = [
    ("run.json nested deep", "run.json", DEEP, "run", "nested more than 32 deep: refused"),
    ("run.json nested just too deep", "run.json", '{"command":' + "[" * 32 + "]" * 32 + "}", "run",
     "nested more than 32 deep: refused"),
    ("run.json naming a key twice", "run.json", '{"sweep_id": "a", "sweep_id": "b"}', "run",
     'not JSON of one value a key: "sweep_id" twice in one object'),
    ("run.json not JSON", "run.json", '{\n"phase": 1,\n}', "run", "3: not JSON: "),
    ("sweep.json nested deep", "sweep.json", '{"sweep_id": "a", "plan": ' + DEEP + "}", "sweep",
     "nested more than 32 deep: refused"),
    ("measures.json nested deep", "measures.json", DEEP, "json", "nested more than 32 deep: refused"),
    ("measures.json naming __proto__ twice", "measures.json", '{"__proto__": 1, "__proto__": 2}', "json",
     '"__proto__" twice in one object'),
]


@pytest.mark.parametrize("what, name, text, reader, said", SPOILED_JSON, ids=[s[0] for s in SPOILED_JSON])
def test_every_json_of_a_folder_is_refused_in_one_line_when_spoiled(tmp_path, what, name, text, reader, said):
    from hexapod.io import provenance
    (tmp_path / name).write_text(text)
    folder = RunFolder(str(tmp_path))
    read = {"run": provenance.read, "sweep": provenance.read_sweep,
            "json": lambda f: f.read_json("measures.json")}[reader]
    with pytest.raises(BadFile) as caught:
        read(folder)
    assert str(caught.value).startswith(folder.where(name) + ":") and said in str(caught.value)
    assert "\n" not in str(caught.value)


def test_the_tools_own_json_is_read_back_whole(tmp_path):
    from hexapod.io import provenance, safeio
    facts = provenance.record(["/bin/true", "120"], {"HEXAPOD_SIM_WORLD": "rough:height=0.03"}, ["sweep"], "ab12")
    safeio.write_json(str(tmp_path / "run.json"), facts)
    assert provenance.read(RunFolder(str(tmp_path))) == facts


def test_collect_refuses_a_spoiled_sweep_json_in_one_line(tmp_path):
    import subprocess
    from conftest import TOOLS
    (tmp_path / "sweep.json").write_text('{"sweep_id": "a", "plan": ' + DEEP + "}")
    done = subprocess.run([os.path.join(TOOLS, "sweep"), "--collect", "--out", str(tmp_path)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and done.stderr == \
        f"sweep: {tmp_path}/sweep.json: lists or objects nested more than 32 deep: refused\n"


def _provenance():
    from hexapod.io import provenance
    return provenance


def _read_replay(folder):
    from hexapod.io import replay
    with folder.open("replay.js", newline="") as f:
        return replay.read(folder.where("replay.js"), f)


def _read_table(folder):
    from hexapod.pages import sweep_page
    return sweep_page.read_table(folder)


# a file a page reads, planted sparse one byte past what its kind ever holds:
# (what, file, its reader, the size it is refused above)
TOO_LARGE = [
    ("run.json", "run.json", lambda f: _provenance().read(f), "16 MiB"),
    ("measures.json", "measures.json", lambda f: f.read_json("measures.json"), "16 MiB"),
    ("replay.js", "replay.js", _read_replay, "64 MiB"),
    ("sweep.csv", "sweep.csv", _read_table, "64 MiB"),
]


@pytest.mark.parametrize("what, name, read, cap", TOO_LARGE, ids=[t[0] for t in TOO_LARGE])
def test_a_planted_huge_file_is_refused_unread_in_one_line(tmp_path, what, name, read, cap):
    size = int(cap.split()[0]) << 20
    with open(tmp_path / name, "wb") as f:
        f.truncate(size + 1)
    folder = RunFolder(str(tmp_path))
    with pytest.raises(BadFile) as caught:
        read(folder)
    assert str(caught.value) == f"{folder.where(name)}: larger than {cap}, more than any such file of a run: not read"

