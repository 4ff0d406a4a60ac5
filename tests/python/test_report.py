"""tools/report, plot-trace and plot-gait on run folders of real runs of the
controller, spoiled as an untrusted folder may be: links out of it, planted
code in the trace script, bad lines and settings, figure programs that cut
their files, stale and missing files."""
import json
import os
import re
import shutil
import stat
import struct
import subprocess

import pytest

from conftest import TOOLS
from hexapod.figures import plots
from hexapod.io import files, replay

CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")
needs_controller = pytest.mark.skipif(not CONTROLLER, reason="HEXAPOD_TEST_CONTROLLER not set")
needs_plotting = pytest.mark.skipif(not (shutil.which("octave-cli") and shutil.which("gnuplot")),
                                    reason="octave-cli or gnuplot is not installed")


def walk(folder, phase=120, seconds=13, state=True, settings=None):
    """a run of the controller in folder (the stand-in's physics world),
    with more HEXAPOD_SIM_* settings"""
    os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
    env.update(settings or {})
    env["HEXAPOD_SIM_SECONDS"] = str(seconds)
    if state:
        env["HEXAPOD_SIM_STATE"] = "state.csv"
    subprocess.run([CONTROLLER, str(phase)], cwd=folder, env=env, check=True, capture_output=True)
    return str(folder)


def tool(name, *args, env=None):
    return subprocess.run([os.path.join(TOOLS, name), *map(str, args)], capture_output=True,
                          text=True, env=env)


def report(folder, *flags):
    done = tool("report", folder, *flags)
    with open(os.path.join(folder, "report.html"), encoding="utf-8") as f:
        return done, f.read()


def one_line(done):
    assert "Traceback" not in done.stderr
    assert len(done.stderr.strip().splitlines()) == 1, done.stderr
    return done.stderr.strip()


@pytest.fixture(scope="module")
def real_run(tmp_path_factory):
    if not CONTROLLER:
        pytest.skip("HEXAPOD_TEST_CONTROLLER not set")
    return walk(tmp_path_factory.mktemp("real") / "run")


@pytest.fixture
def run(real_run, tmp_path):
    """a fresh copy of the real run folder"""
    folder = tmp_path / "run"
    shutil.copytree(real_run, folder)
    return str(folder)


def test_the_trace_copy_is_the_controllers_own_text(real_run):
    path = os.path.join(real_run, "Robot_hexapod.m")
    with open(path) as f:
        assert files.read_trace(path).script() == f.read()


# a trace script spoiled at one line: (what, how the lines change, the line blamed)
PLANTED = [
    ("code between header and rows", lambda l: l[:2] + ['system("touch PWNED");'] + l[2:], 3),
    ("code in the rows", lambda l: l[:5] + ['system("touch PWNED");'] + l[5:], 6),
    ("a row with a call", lambda l: l[:4] + [l[4].replace("0.", "exp(1).", 1)] + l[5:], 5),
    ("a ragged row", lambda l: l[:4] + ["1.000000 2.000000"] + l[5:], 5),
    ("code for the threshold", lambda l: replace(l, "thresh=", 'thresh=system("touch PWNED")'), None),
    ("a footer line changed", lambda l: replace(l, "figure(2)", 'figure(2); system("touch PWNED")'), None),
    ("code after the footer", lambda l: l + ['system("touch PWNED");', "ylabel('RR and RR_l');"], None),
]


def replace(lines, start, new):
    return [new if l.startswith(start) else l for l in lines]


@needs_controller
@pytest.mark.parametrize("what,spoil,line", PLANTED, ids=[p[0] for p in PLANTED])
def test_only_a_trace_of_the_controllers_form_is_read(run, what, spoil, line):
    path = os.path.join(run, "Robot_hexapod.m")
    with open(path) as f:
        lines = f.read().splitlines()
    with open(path, "w") as f:
        f.write("\n".join(spoil(lines)) + "\n")
    with pytest.raises(files.BadFile) as e:
        files.read_trace(path)
    assert "refused" in e.value.what
    if line is not None:
        assert e.value.line == line
    done = tool("plot-trace", path)
    assert done.returncode == 1 and one_line(done).startswith(f"plot-trace: {path}:")
    assert not [n for n in os.listdir(run) if n.endswith(".png")]


@needs_controller
@needs_plotting
def test_report_never_runs_planted_code(run):
    path = os.path.join(run, "Robot_hexapod.m")
    with open(path) as f:
        lines = f.read().splitlines()
    with open(path, "w") as f:
        f.write("\n".join(lines[:2] + ['system("touch PWNED");'] + lines[2:]) + "\n")
    done, page = report(run)
    assert done.returncode == 1
    assert not os.path.exists(os.path.join(run, "PWNED")) and not os.path.exists("PWNED")
    assert "Not shown: trace figures: " in page and "Robot_hexapod.m:3: not a row of 13 numbers" in page
    assert "<h2>Run summary</h2>" in page   # the rest of the page is there


@needs_controller
@needs_plotting
def test_links_in_the_run_folder_are_neither_read_nor_written_through(run, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("root:x:0:0:secret\n")
    for victim in ("page", "gait"):
        (outside / victim).write_text("keep\n")
    os.remove(os.path.join(run, "hexapod.txt"))
    os.symlink(outside / "secret.txt", os.path.join(run, "hexapod.txt"))
    os.symlink(outside / "page", os.path.join(run, "report.html.tmp"))
    os.symlink(outside / "gait", os.path.join(run, "gait.json.tmp"))
    done, page = report(run)
    assert done.returncode == 1
    assert "secret" not in page
    assert "Not shown: run summary: " in page and "hexapod.txt: is a link: refused" in page
    assert (outside / "page").read_text() == "keep\n" and (outside / "gait").read_text() == "keep\n"
    assert not os.path.islink(os.path.join(run, "report.html"))
    assert "<h2>Gait measures, whole walk</h2>" in page


@needs_controller
@needs_plotting
def test_a_bad_summary_line_is_named_and_the_page_still_written(run):
    with open(os.path.join(run, "hexapod.txt"), "a") as f:
        f.write(" t = 1.0, avSpeed = nana\n")
    with open(os.path.join(run, "hexapod.txt")) as f:
        bad_line = len(f.read().splitlines())
    done, page = report(run)
    assert done.returncode == 1 and "Traceback" not in done.stderr
    assert f"hexapod.txt:{bad_line}: a speed line whose numbers are not numbers" in page
    assert "<h2>Run summary</h2>" not in page and "<h2>Trace figures</h2>" in page


def rewrite_state_log(folder, change):
    path = os.path.join(folder, "state.csv")
    with open(path) as f:
        lines = f.read().splitlines()
    with open(path, "w") as f:
        f.write("\n".join(change(lines)) + "\n")
    return path


def with_time(lines, row, value):
    fields = lines[row].split(",")
    fields[1] = value
    return lines[:row] + [",".join(fields)] + lines[row + 1:]


# a spoiled state log: (what, the change, the line blamed, what the message quotes)
BAD_LOGS = [(f"gravity {v}", lambda l, v=v: [re.sub(r"gravity_m_s2=\S+", f"gravity_m_s2={v}", l[0])] + l[1:],
             1, f"gravity_m_s2={v} ") for v in ("abc", "0", "-9.81", "inf", "nan")]
BAD_LOGS += [
    ("constant time", lambda l: l[:2] + [",".join(r.split(",")[:1] + ["5.000"] + r.split(",")[2:]) for r in l[2:]],
     4, "t_s is 5 s, not after 5 s"),
    ("time going back", lambda l: with_time(l, 700, "1.000"), 701, "t_s is 1 s, not after"),
]


@needs_controller
@pytest.mark.parametrize("what,change,line,quoted", BAD_LOGS, ids=[b[0] for b in BAD_LOGS])
def test_a_bad_state_log_is_refused_in_one_line(run, what, change, line, quoted):
    path = rewrite_state_log(run, change)
    done = tool("gait-measures", path)
    message = one_line(done)
    assert done.returncode == 1 and message.startswith(f"gait-measures: {path}:{line}: ") and quoted in message


def fake(bin_dir, name, body):
    """a program name first on PATH"""
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write("#!/bin/bash\n" + body)
    os.chmod(path, 0o755)
    return dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")


# what a full disk leaves: the first 100 bytes of a figure, and exit status 0
HALF_PNG = "head -c 100 \"$HEXAPOD_TEST_PNG\" > \"$1\"\n"


@needs_controller
@needs_plotting
def test_a_cut_figure_never_reaches_its_name(run, tmp_path):
    done = tool("plot-trace", os.path.join(run, "Robot_hexapod.m"))
    assert done.returncode == 0, done.stderr
    whole = os.path.join(run, "hexapod_figure1.png")
    before = open(whole, "rb").read()
    # octave-cli that prints half of figure 1 under each name it is to print
    env = fake(tmp_path / "bin", "octave-cli",
               'for n in 1 2 3 4; do head -c 100 "$HEXAPOD_TEST_PNG" > "$PLOT_TRACE_WORK/figure$n.png"; done\n')
    env["HEXAPOD_TEST_PNG"] = whole
    done = tool("plot-trace", os.path.join(run, "Robot_hexapod.m"), env=env)
    assert done.returncode == 1 and "Octave wrote no whole figure 1" in one_line(done)
    assert open(whole, "rb").read() == before
    # gnuplot that draws each figure half
    env = fake(tmp_path / "bin", "gnuplot",
               'out=$(sed -n \'s/^set output "\\(.*\\)"/\\1/p\' "$1"); head -c 100 "$HEXAPOD_TEST_PNG" > "$out"\n')
    env["HEXAPOD_TEST_PNG"] = whole
    out = tmp_path / "gait"
    done = tool("plot-gait", os.path.join(run, "state.csv"), out, env=env)
    assert done.returncode == 1 and "gnuplot wrote no whole gait_diagram.png" in one_line(done)
    assert not out.exists() or not os.listdir(out)


@needs_controller
@needs_plotting
def test_an_earlier_runs_state_log_is_not_shown(tmp_path):
    folder = walk(tmp_path / "run", phase=60)
    os.utime(os.path.join(folder, "state.csv"), (1e9, 1e9))   # the earlier run's
    walk(folder, phase=120, state=False)
    done, page = report(folder)
    assert done.returncode == 0, done.stderr
    assert "phase lag 120 degrees" in page
    assert "Not shown: state.csv is older than the trace script: an earlier run&#x27;s state log" in page
    assert "<h2>Gait measures, whole walk</h2>" not in page and not os.path.exists(os.path.join(folder, "gait.json"))


@needs_controller
@needs_plotting
def test_promised_files_and_short_runs(tmp_path):
    # a run too short for the measures: a note, the figures, exit 0
    short = walk(tmp_path / "short", seconds=5)
    done, page = report(short, "--expect-state")
    assert done.returncode == 0, done.stderr
    assert "too short for gait measures" in page and "<h2>Gait diagram</h2>" in page
    # promised and missing: a failed part, named on the page
    bare = walk(tmp_path / "bare", state=False)
    for flags, status, says in [((), 1, "no state log state.csv in the run folder"),
                                (("--expect-state",), 1, "state.csv was promised (--expect-state) but this run left none"),
                                (("--expect-video",), 1, "video.mp4 was promised (--expect-video) but this run left none")]:
        done, page = report(bare, *flags)
        assert done.returncode == status and says in page, (flags, done.stderr)
    whole = walk(tmp_path / "whole")
    done, page = report(whole)
    assert done.returncode == 0 and "Not shown" not in page


# --- measures already taken, and the replay's viewer shared in a sweep ---------------------------

MARK = 7.777   # a net speed no real run has: shown only when the page took the planted measures


def plant(folder, name, change=lambda m: m, age=None):
    """name in folder: this run's own measures with the marked net speed,
    changed by change; age: seconds before the state log it was written"""
    from hexapod.gait import measures
    values = change(dict(measures.measure_file(os.path.join(folder, "state.csv")), net_speed=MARK))
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(values, f)
    if age is not None:
        t = os.stat(os.path.join(folder, "state.csv")).st_mtime - age
        os.utime(path, (t, t))
    return path


# (what, the file planted, how its measures differ, its age, whether the page shows them)
TAKEN = [
    ("the sweep's current measures.json", "measures.json", None, None, True),
    ("an earlier page's current gait.json", "gait.json", None, None, True),
    ("a measures.json older than the state log", "measures.json", None, 5, False),
    ("a gait.json of another run (other rows)", "gait.json", lambda m: dict(m, rows=m["rows"] - 100), None, False),
    ("a measures.json of another run as long", "measures.json", lambda m: dict(m, min_height=m["min_height"] + 1e-6),
     None, False),
    ("a measures.json of another robot (other mass)", "measures.json", lambda m: dict(m, mass=m["mass"] + 1), None,
     False),
    ("a measures.json of another program (no units)", "measures.json", lambda m: {k: v for k, v in m.items()
                                                                                   if k != "units"}, None, False),
]


@needs_controller
@needs_plotting
@pytest.mark.parametrize("what,name,change,age,shown", TAKEN, ids=[t[0] for t in TAKEN])
def test_a_page_shows_measures_taken_only_when_they_are_this_runs(run, what, name, change, age, shown):
    plant(run, name, change or (lambda m: m), age)
    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 0, done.stderr
    assert (f'<td class="num">{MARK}</td>' in page) == shown
    with open(os.path.join(run, "gait.json")) as f:
        assert (json.load(f)["net_speed"] == MARK) == shown   # the page's measures file is what it shows
    # a lone run's page keeps a viewer of its own: copies, linked to nothing
    for name in ("three.min.js", "OrbitControls.js", "replay_view.js"):
        assert os.stat(os.path.join(run, name)).st_nlink == 1


@needs_controller
@needs_plotting
def test_a_link_for_measures_is_not_followed(run, tmp_path):
    shutil.copy(os.path.join(run, "state.csv"), tmp_path / "state.csv")
    outside = plant(str(tmp_path), "elsewhere.json")
    os.symlink(outside, os.path.join(run, "measures.json"))
    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 0, done.stderr
    assert f'<td class="num">{MARK}</td>' not in page and "<h2>Gait measures, whole walk</h2>" in page


def fake_three(folder):
    """a libjs-three of two small files, and the system's stat of three.min.js"""
    for source, name in replay.THREE_FILES:
        path = os.path.join(folder, source)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(f"// {name}\n")
    return os.stat(os.path.join(folder, "three.min.js"))


def viewers(runs):
    """each run folder's viewer files: (stat, text) by name"""
    return [{name: (os.lstat(os.path.join(r, name)), open(os.path.join(r, name)).read()) for name in replay.COPIED}
            for r in runs]


def make_runs(tmp_path, count):
    runs = [tmp_path / "sweep" / "flat" / f"phase_{p}" for p in range(count)]
    for r in runs:
        r.mkdir(parents=True)
    return runs


def test_a_sweeps_run_pages_link_one_copy_of_the_viewer(tmp_path):
    system = fake_three(tmp_path / "three")
    shared = str(tmp_path / "sweep" / replay.SHARED)
    runs = make_runs(tmp_path, 2)
    for r in runs:
        replay.copy_viewer(r, tmp_path / "three", shared=shared)
    for files_ in viewers(runs):
        for name, (st, text) in files_.items():
            assert os.path.samestat(st, os.stat(os.path.join(shared, name))) and st.st_nlink == 3
            assert not os.path.samestat(st, system)
    assert files_["three.min.js"][1] == "// three.min.js\n"
    # a copy of the run folder elsewhere is whole on its own
    shutil.copytree(runs[0], tmp_path / "copied")
    assert open(tmp_path / "copied" / "three.min.js").read() == "// three.min.js\n"


def spoil_with_link(shared, system_file):
    os.symlink(system_file, os.path.join(shared, "three.min.js"))


def spoil_with_hard_link(shared, system_file):
    os.link(system_file, os.path.join(shared, "three.min.js"))


def spoil_with_edit(shared, system_file):
    with open(os.path.join(shared, "three.min.js"), "w") as f:
        f.write("// edited\n")


@pytest.mark.parametrize("spoil", [spoil_with_link, spoil_with_hard_link, spoil_with_edit],
                         ids=["a link to the system's file", "the system's file itself", "an edited copy"])
def test_a_spoiled_shared_copy_is_written_again_not_linked(tmp_path, spoil):
    system = fake_three(tmp_path / "three")
    shared = str(tmp_path / "sweep" / replay.SHARED)
    os.makedirs(shared)
    spoil(shared, os.path.join(tmp_path, "three", "three.min.js"))
    (run,) = make_runs(tmp_path, 1)
    replay.copy_viewer(run, tmp_path / "three", shared=shared)
    st = os.lstat(run / "three.min.js")
    assert stat.S_ISREG(st.st_mode) and not os.path.samestat(st, system)
    assert open(run / "three.min.js").read() == "// three.min.js\n"
    assert open(os.path.join(tmp_path, "three", "three.min.js")).read() == "// three.min.js\n"


OTHER_USER = 65534


def planted_viewer(folder):
    """a whole copy of the viewer (fake_three's) in folder, as a sweep's run page leaves it"""
    os.makedirs(folder, exist_ok=True)
    for source, name in replay.THREE_FILES:
        with open(os.path.join(folder, name), "w") as f:
            f.write(f"// {name}\n")
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(replay.__file__)), replay.VIEW),
                os.path.join(folder, replay.VIEW))
    return [os.path.join(folder, n) for n in replay.COPIED]


def made_by_another_user(shared):
    for path in planted_viewer(shared) + [shared]:
        os.chown(path, OTHER_USER, OTHER_USER)


def another_users_file(shared):
    os.chown(planted_viewer(shared)[0], OTHER_USER, OTHER_USER)


def a_group_writable_copy(shared):
    os.chmod(planted_viewer(shared)[0], 0o664)


def a_world_writable_folder(shared):
    planted_viewer(shared)
    os.chmod(shared, 0o777)


def a_link_to_another_users_folder(shared):
    elsewhere = os.path.join(os.path.dirname(shared), "elsewhere")
    made_by_another_user(elsewhere)
    os.symlink(elsewhere, shared)


@pytest.mark.parametrize("plant", [made_by_another_user, another_users_file, a_group_writable_copy,
                                   a_world_writable_folder, a_link_to_another_users_folder],
                         ids=lambda f: f.__name__.replace("_", " "))
def test_no_page_links_a_shared_viewer_another_user_may_rewrite(tmp_path, plant):
    """a shared output folder: a .replay_viewer another user made first, or
    could write in, would let that user rewrite every run page's viewer"""
    fake_three(tmp_path / "three")
    shared = str(tmp_path / "sweep" / replay.SHARED)
    plant(shared)
    planted = [os.stat(os.path.join(shared, n)) for n in replay.COPIED]
    (run,) = make_runs(tmp_path, 1)
    replay.copy_viewer(run, tmp_path / "three", shared=shared)
    for name, before in zip(replay.COPIED, planted):
        st = os.lstat(run / name)
        assert stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid() and not st.st_mode & 0o022
        if before.st_uid != os.geteuid() or before.st_mode & 0o022:
            assert not os.path.samestat(st, before)   # the planted file is not what the page links
    shared_st = os.lstat(shared)
    if any(os.lstat(run / n).st_nlink > 1 for n in replay.COPIED):
        assert stat.S_ISDIR(shared_st.st_mode) and shared_st.st_uid == os.geteuid() and not shared_st.st_mode & 0o022
    assert open(run / "three.min.js").read() == "// three.min.js\n"


def test_a_link_that_fails_leaves_a_copy(tmp_path, monkeypatch):
    fake_three(tmp_path / "three")
    shared = str(tmp_path / "sweep" / replay.SHARED)

    def refuse(*args, **kwargs):
        raise OSError(18, "Invalid cross-device link")
    monkeypatch.setattr(os, "link", refuse)
    runs = make_runs(tmp_path, 2)
    for r in runs:
        replay.copy_viewer(r, tmp_path / "three", shared=shared)
    for files_ in viewers(runs):
        assert all(st.st_nlink == 1 for st, _ in files_.values())
        assert files_["three.min.js"][1] == "// three.min.js\n"
    assert not [n for r in runs for n in os.listdir(r) if n.endswith(".link")]


@needs_controller
@needs_plotting
def test_a_sweeps_run_page_takes_its_measures_and_links_the_sweeps_viewer(real_run, tmp_path):
    from hexapod.pages import sweep_page
    out = tmp_path / "sweep"
    folders = [out / world / "phase_120" for world in ("flat", "rough_seed1")]
    for folder in folders:
        shutil.copytree(real_run, folder)
        plant(folder, "measures.json")   # as the sweep's pool leaves it
        sweep_page.make_run_page(str(folder))
        assert f'<td class="num">{MARK}</td>' in open(folder / "report.html", encoding="utf-8").read()
    shared = os.stat(out / replay.SHARED / "three.min.js")
    assert all(os.path.samestat(os.stat(f / "three.min.js"), shared) for f in folders) and shared.st_nlink == 3


# --- JSON of the run folder spoiled after a first page ---------------------------------------------

DEEP = "[" * 100000 + "]" * 100000


def replay_of(folder, text):
    """the run's replay.js: its own first line, then the statement around text"""
    with open(os.path.join(folder, "replay.js")) as f:
        first = f.readline()
    return first + replay.STATEMENT + text + replay.END


# (what, the file, what it is made, what the page says; None: the page takes its own measures, exit 0)
SPOILED_JSON = [
    ("run.json nested deep", "run.json", lambda run: DEEP, "run facts: {run}/run.json: lists or objects nested"),
    ("replay.js nested deep", "replay.js", lambda run: replay_of(run, DEEP),
     "replay: {run}/replay.js:2: lists or objects nested"),
    ("gait.json whose steady window is a list", "gait.json", lambda run: json.dumps(
        dict(taken(run), steady=[1])), None),
    ("gait.json whose duty factors are a list", "gait.json", lambda run: json.dumps(
        dict(taken(run), duty_factor=[0.5] * 6)), None),
    ("measures.json whose stride frequency is text", "measures.json", lambda run: json.dumps(
        dict(taken(run), stride_frequency="2")), None),
    ("measures.json nested deep", "measures.json", lambda run: json.dumps(
        dict(taken(run), steady_note=json.loads("[" * 900 + "]" * 900))), None),
]


def taken(folder):
    """this run's own measures with the marked net speed"""
    from hexapod.gait import measures
    return dict(measures.measure_file(os.path.join(folder, "state.csv")), net_speed=MARK)


def walk_data(folder):
    """the walk's figures' data the page loads, read back: its one literal"""
    with open(os.path.join(folder, plots.WALK_DATA), encoding="ascii") as f:
        first, rest = f.read().split("\n", 1)
    assert first.startswith(plots.WALK_SIGNATURE) and rest.startswith(plots.WALK_STATEMENT) and rest.endswith(";\n")
    return json.loads(rest[len(plots.WALK_STATEMENT):-2])


def local_links(page):
    return set(re.findall(r'(?:src|href)="([^"#:]+)"', page))


@needs_controller
@needs_plotting
@pytest.mark.parametrize("what,name,make,said", SPOILED_JSON, ids=[s[0] for s in SPOILED_JSON])
def test_spoiled_json_in_the_run_folder_leaves_a_page_linking_only_what_is_there(run, what, name, make, said):
    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 0 and plots.WALK_DATA in local_links(page), done.stderr
    text = make(run)
    with open(os.path.join(run, name), "w") as f:
        f.write(text)
    done, page = report(run, "--no-trace-figures")
    assert "Traceback" not in done.stderr
    missing = [n for n in local_links(page) if not os.path.exists(os.path.join(run, n))]
    assert not missing, missing
    assert "<h2>Gait measures, whole walk</h2>" in page and f'<td class="num">{MARK}</td>' not in page
    said_lines = [line for line in done.stderr.splitlines() if "trace figures: left out" not in line]
    if said is None:
        assert done.returncode == 0 and not said_lines, done.stderr
    else:
        assert done.returncode == 1 and f"Not shown: {said.format(run=run)}" in page
        assert len(said_lines) == 1 and said.format(run=run) in said_lines[0], done.stderr


# --- the replay: only data reaches the page ---------------------------------------------------------

def spoil_replay(folder, change):
    path = os.path.join(folder, "replay.js")
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(change(text))


def first_line_then(code):
    return lambda t: t.replace("\n", code + "\n", 1)


def after_statement(text):
    return lambda t: t.replace(replay.STATEMENT + "{", replay.STATEMENT + "{" + text, 1)


# a replay.js that would run code in the page or break it: (what, the change, the line blamed)
PLANTED_REPLAYS = [
    ("code after U+2028 in the comment line", first_line_then("\u2028alert(1)//"), 1),
    ("code after U+2029 in the comment line", first_line_then("\u2029alert(1)//"), 1),
    ("code after a carriage return in the comment line", first_line_then("\ralert(1)//"), 1),
    ("__proto__ twice", after_statement('"__proto__":{},"__proto__":{},'), 2),
    ("a key twice in an element", lambda t: t.replace('"type":', '"type":"box","type":', 1), 2),
    ("NaN, which JavaScript reads as a name", lambda t: t.replace('"size":[', '"size":[NaN,', 1), None),
]


@needs_controller
@needs_plotting
@pytest.mark.parametrize("what,change,line", PLANTED_REPLAYS, ids=[p[0] for p in PLANTED_REPLAYS])
def test_a_replay_that_is_more_than_data_is_not_shown(run, what, change, line):
    spoil_replay(run, change)
    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 1 and "Traceback" not in done.stderr
    # the walk's figures' scripts alone: none of the replay's
    assert re.findall(r"<script[^>]*>", page) == [f'<script src="{n}">' for n in (plots.WALK_DATA, plots.WALK_VIEW)]
    assert not os.path.exists(os.path.join(run, replay.SHOWN))
    found = re.search(r"Not shown: replay: [^<]*/replay\.js:([0-9]+): ", page)
    assert found and (line is None or found.group(1) == str(line)), re.findall("Not shown: replay[^<]*", page)


@needs_controller
@needs_plotting
def test_the_page_loads_the_replay_written_again_from_its_checked_data(run):
    with open(os.path.join(run, "replay.js"), encoding="utf-8") as f:
        own = json.loads(f.read().split("\n", 1)[1][len(replay.STATEMENT):-len(replay.END)])
    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 0 and '<script src="replay_checked.js">' in page and 'src="replay.js"' not in page
    with open(os.path.join(run, replay.SHOWN), "rb") as f:
        shown = f.read().decode("ascii")
    first, rest = shown.split("\n", 1)
    assert first.startswith(replay.SIGNATURE) and rest.startswith(replay.STATEMENT) and rest.endswith(replay.END)
    shown_data = json.loads(rest[len(replay.STATEMENT):-len(replay.END)])
    # all the stand-in wrote, and the page's own: the gait strip's stance by the measures' filter
    assert {k: v for k, v in shown_data.items() if k not in ("chatter_s", "stance")} == own
    assert set(shown_data) - set(own) == {"chatter_s", "stance"}
    # a planted key, a __proto__ of its own and a line end in a name: none reach the script
    spoil_replay(run, after_statement('"__proto__":{"frames":[]},"planted":"PLANTED",'))
    spoil_replay(run, lambda t: t.replace('"name":"', '"name":"\u2028', 1))
    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 0 and '<script src="replay_checked.js">' in page
    with open(os.path.join(run, replay.SHOWN), "rb") as f:
        shown = f.read().decode("ascii")
    assert "__proto__" not in shown and "PLANTED" not in shown and "\\u2028" in shown


def test_a_run_page_is_rendered_from_its_view_alone(tmp_path, monkeypatch):
    """render reads no file: the page of a view made elsewhere, every text of
    it escaped, every name a link quoted"""
    from hexapod.pages import run_page
    monkeypatch.chdir(tmp_path)   # an empty folder: nothing to read
    hostile = '<script>alert("x")</script>'
    view = run_page.RunView(title=hostile, script_name="Robot_a b.m", summary_name='a"b.txt', measures=None,
                            shown_replay=None, facts="", said=[hostile], show_video=False, drawn=set(),
                            params=[hostile], speeds=[(10.5, 0.1)], trace_figures=[])
    page = run_page.render(view)
    assert "<script>" not in page and page.count("&lt;script&gt;") == 4   # the title twice, the note, the parameter
    assert 'href="Robot_a%20b.m"' in page and 'href="a%22b.txt"' in page
    assert page.endswith("</body>\n</html>\n") and list(tmp_path.iterdir()) == []


def test_a_template_escapes_every_value_but_markup():
    from hexapod.pages import html
    part = html.Template('<p title="$a">$b $c</p>').render(a='"><x $b', b="<b>&'", c=html.Markup("<i>kept</i>"))
    assert part == '<p title="&quot;&gt;&lt;x $b">&lt;b&gt;&amp;&#x27; <i>kept</i></p>'
    assert isinstance(part, html.Markup) and html.escape(part) == part   # made once, never escaped twice


# catches work under the command line that reads an argv, prints or exits:
# a run's page made from Python alone
def test_a_run_page_is_made_from_python_without_an_argv(run, capfd):
    from pathlib import Path
    from hexapod.pages import run_page
    page, problems, notes = run_page.run_page(run, title="from Python", trace_figures=False)
    assert page == Path(run, "report.html") and "<h1>from Python</h1>" in page.read_text()
    assert problems == [] and run_page.TRACE_LEFT_OUT in notes
    assert capfd.readouterr() == ("", "")


# a leg removed leaves its columns empty: the page still has the run's
# measures, its gait figures (the leg never down, its joints' panels saying
# they are not in the model) and its replay (catches those columns refused
# as no numbers, which left a damaged run's page without any of them)
@needs_controller
@needs_plotting
def test_a_run_with_a_removed_leg_has_its_whole_page(tmp_path):
    folder = walk(tmp_path / "run", seconds=14, settings={"HEXAPOD_SIM_DAMAGE": "leg_r1:removed"})
    done, page = report(folder, "--png")
    assert done.returncode == 0, done.stderr
    for name in ("gait_diagram.png", "joints.png", "replay.js", plots.WALK_DATA):
        assert name in page, name
    data = walk_data(folder)
    assert [j["title"] for j in data["joints"] if "q" not in j] == ["hip r1 (right middle)", "knee r1 (right middle)"]
    assert not any(row == 6 - [leg for leg, _ in plots.BODY_ORDER].index("r1") for _, _, row in data["stance"])
    with open(os.path.join(folder, "gait.json"), encoding="utf-8") as f:
        assert json.load(f)["duty_factor"].get("r1") is None


# the page's walk figures are drawn from the log's own numbers: each series
# its column to the 0.1 mm or 0.1 mrad the data keeps, the track's "to the
# left" -z, the stance bouts the chatter filter's, and the sweep page's
# thumbnail a whole picture of its size; --png adds gnuplot's figures, each
# linked under its own
@needs_controller
@needs_plotting
def test_the_walk_figures_are_the_state_logs_numbers(run):
    import numpy as np

    done, page = report(run, "--no-trace-figures")
    assert done.returncode == 0, done.stderr
    data = walk_data(run)
    log = files.read_state_log(os.path.join(run, "state.csv"))
    c = {k: np.array(v) for k, v in log.columns(plots.WALK_COLUMNS).items()}
    parts = data["parts"]

    def off(series, column):
        return np.abs(np.array(series) / parts - column).max()
    assert np.array_equal(np.array(data["t_ms"]), np.rint(c["t_s"] * 1000))
    for series, column in [("x", c["x_m"]), ("left", -c["z_m"]), ("height", c["y_m"]), ("yaw", c["yaw_deg"])]:
        assert off(data[series], column) <= 0.5 / parts + 1e-12, series
    knee = next(j for j in data["joints"] if j["title"].startswith("knee l2 "))
    assert off(knee["q"], c["q_knee_l2_rad"]) <= 0.5 / parts + 1e-12
    assert off(knee["setpoint"], c["setpoint_knee_l2_rad"]) <= 0.5 / parts + 1e-12
    dt = (c["t_s"][-1] - c["t_s"][0]) / (len(c["t_s"]) - 1)
    assert data["stance"] == [[round(float(a), 3), round(float(b), 3), r]
                              for a, b, r in plots.stance_table(c, c["t_s"], dt)] and data["stance"]
    thumb = os.path.join(run, plots.THUMBNAIL)
    with open(thumb, "rb") as f:
        head = f.read(24)
    assert plots.png_complete(thumb) and struct.unpack(">II", head[16:24]) == plots.THUMBNAIL_SIZE
    assert 'href="joints.png"' not in page and not os.path.exists(os.path.join(run, "joints.png"))
    done, page = report(run, "--no-trace-figures", "--png")
    assert done.returncode == 0, done.stderr
    assert all(f'href="{name}"' in page and plots.png_complete(os.path.join(run, name)) for name in plots.FIGURES)


@pytest.mark.parametrize("damage, pushes, said", [
    ("", "", None),   # an intact robot nothing pushed: no line of empty conditions
    ("knee_r0:locked", "", "damage knee_r0:locked"),
    ("", "t=20,fy=5,ms=200", "pushes t=20,fy=5,ms=200"),
], ids=["intact", "damaged", "pushed"])
def test_a_run_page_names_the_conditions_a_robot_walked_in_only_when_there_are_some(tmp_path, damage, pushes, said):
    from statelog import synthetic_log
    from hexapod.gait import measures as gm
    from hexapod.pages import run_page
    log = tmp_path / "state.csv"
    synthetic_log(str(log), seconds=16.0)
    measured = dict(gm.measure_file(str(log)), damage=damage, pushes=pushes)
    view = run_page.RunView(title="t", script_name="Robot_t.m", summary_name=None, measures=measured,
                            shown_replay=None, facts="", said=[], show_video=False, drawn=set(), params=[],
                            speeds=[], trace_figures=[])
    page = run_page.render(view)
    line = "The robot as it walked, from the state log's header"
    assert (line in page) == (said is not None)
    if said is not None:
        assert said in page


def test_the_thumbnail_draws_only_what_falls_in_its_strides():
    """a stance wholly before the strides shown (the warm-up's) painted
    nothing, not the picture from the left up to its end counted from the
    right; one within them paints its own columns"""
    import struct
    import zlib
    import numpy as np
    from hexapod.figures import plots
    w, h = 100, 60
    data = {"strides": [10.0, 20.0], "warm_up": 5.0, "stance": [[0.0, 8.0, 6], [12.0, 14.0, 3]], "lifts": []}
    png = plots.thumbnail(data, size=(w, h))
    size, = struct.unpack(">I", png[33:37])
    assert png[37:41] == b"IDAT"
    rows = np.frombuffer(zlib.decompress(png[41:41 + size]), dtype=np.uint8).reshape(h, 1 + 3 * w)
    dark = (rows[:, 1:].reshape(h, w, 3) < 100).all(axis=2)
    columns = np.flatnonzero(dark.any(axis=0))
    assert list(columns) == list(range(20, 40))   # 12 s to 14 s of 10 s to 20 s, nothing of the first stance
    assert not dark[:h // 2 - 1].any()            # row 3 of 6: the lower half only
