"""The sweep's page (hexapod.pages.sweep_page): its verdicts are the sweep's own
lines rebuilt from sweep.csv, its table refuses rows that are not the
sweep's, and its folder is untrusted (links refused, stale pages not
linked, every text escaped)."""
import csv
import json
import os
import re
import subprocess
import sys

import pytest

from conftest import TOOLS
from hexapod.base import cli
from hexapod.base import worlds as world_text
from hexapod.base.worlds import World
from hexapod.figures import plots
from hexapod.io import files, summary, table
from hexapod.io.runfolder import RunFolder
from hexapod.io.table import Result
from hexapod.pages import sweep_page
from hexapod.sweeps import runs
from hexapod.sweeps.runs import Run

PNG = plots.PNG_SIGNATURE + b"\0" * 16 + plots.PNG_END


def grid_runs(out):
    """flat (one seed) and rough (two seeds) at three phases: a tie on rough by
    net speed, a clear fastest on flat, a run that failed, one without a steady window"""
    worlds = [World("flat", "flat", None), World("rough", "rough", 1), World("rough", "rough", 2)]
    for i, w in enumerate(worlds):
        w.index = i
    values = {  # (world index, phase): (net speed, steady net speed, steady cost) or None: no measures
        (0, 90): (0.101234, 0.102, 3.9), (0, 120): (0.121111, 0.1215, 3.1), (0, 150): (0.119, 0.1201, 2.95),
        (1, 90): (0.09, 0.091, None), (1, 120): (0.105, 0.104, 4.2), (1, 150): (0.103, 0.102, 4.0),
        (2, 90): None, (2, 120): (0.099, 0.1, 4.4), (2, 150): (0.104, 0.103, 4.1),
    }
    runs = []
    for (index, phase), v in values.items():
        run = Run(out, phase, worlds[index])
        run.result = Result()
        run.result.runs = 1
        run.result.speeds = [0.12 + phase / 1e4, 0.125]
        if v is None:
            run.result.status = "failed: exit status 1"
        else:
            run.result.measures.update(net_speed=v[0], cost_of_transport=5.0, heading_change=1.0,
                                       mean_duty_factor=0.6, path_speed=0.13, steady_net_speed=v[1])
            if v[2] is not None:
                run.result.measures["steady_cost_of_transport"] = v[2]
            run.result.measures_status = "ok"
        runs.append(run)
    return runs


def make_sweep(tmp_path):
    """a sweep folder: its table, figures and each run's trace script, page and gait diagram"""
    out = str(tmp_path / "sweep")
    runs = grid_runs(out)
    for run in runs:
        os.makedirs(run.folder)
        for name, data in ((os.path.basename(run.trace), b"% trace\n"), ("report.html", b"<p>run</p>"),
                           ("gait_diagram_strides.png", PNG), ("gait_diagram.png", PNG)):
            with open(os.path.join(run.folder, name), "wb") as f:
                f.write(data)
    table.write_csv(os.path.join(out, "sweep.csv"), runs)
    for name in ("sweep.png", "sweep_map.png", "sweep_cot.png", "sweep_cot_map.png"):
        with open(os.path.join(out, name), "wb") as f:
            f.write(PNG)
    return out, runs


def page_data(text):
    """the rows of the page's table as its script takes them"""
    found = re.search(r'<script type="application/json" id="runs-data">(.*?)</script>', text, re.S)
    return json.loads(found.group(1))


def test_verdicts_are_the_sweeps_own_lines(tmp_path):
    out, runs = make_sweep(tmp_path)
    rows, problems = sweep_page.read_table(RunFolder(out))
    assert problems == []
    lines = summary.verdicts(rows)
    assert lines == summary.verdicts(runs)
    assert any("a tie of" in line for line in lines) and any("; next" in line for line in lines)
    page, problems, _ = sweep_page.write(out)
    text = open(page, encoding="utf-8").read()
    assert text.count('class="tie"') == sum("a tie of" in line for line in lines)
    assert problems == []
    # every run linked, each with its gait diagram
    assert text.count('>page</a>') == len(runs)
    assert text.count('src="flat/phase_120/gait_diagram_strides.png"') == 1


def test_single_world_sweep_names_the_fastest_by_reported_speed(tmp_path):
    out = str(tmp_path)
    world = World("", None, grid=False)
    runs = []
    for phase, speed in ((90, 0.1), (150, 0.13), (180, 0.12)):
        run = Run(out, phase, world)
        run.result = Result()
        run.result.speeds = [speed]
        runs.append(run)
    table.write_csv(os.path.join(out, "sweep.csv"), runs)
    rows, _ = sweep_page.read_table(RunFolder(out))
    assert summary.fastest_reported(rows) == summary.fastest_reported(runs)
    assert "phase 150 at 0.130000 m/s" in summary.fastest_reported(rows)
    text = open(sweep_page.write(out)[0], encoding="utf-8").read()
    assert "sweep_map.png" not in text and text.count(">no page</td>") == 3
    assert [r[4] for r in page_data(text)] == ["no page"] * 3


@pytest.mark.parametrize("status, field", [
    ("failed: exit status 1, see console.txt", "failed: exit status 1, see console.txt"),
    ('failed: "quoted"', "failed: 'quoted'"),
    ("failed: first line\nsecond line", "failed: first line\nsecond line"),
    ("failed: cr\rcrlf\r\n", "failed: cr\ncrlf\n"),
], ids=["comma", "double-quote", "newline", "carriage-return"])
def test_a_status_of_any_text_stays_its_own_field_of_one_row(tmp_path, status, field):
    out, runs = make_sweep(tmp_path)
    runs[0].result.status = status
    path = os.path.join(out, "sweep.csv")
    table.write_csv(path, runs)
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert len(rows) == len(runs) + 1 and {len(r) for r in rows} == {len(rows[0])}
    assert rows[1][rows[0].index("status")] == field
    got, problems = sweep_page.read_table(RunFolder(out))
    assert len(got) == len(runs) and problems == []


@pytest.mark.parametrize("edit, line, why", [
    (lambda rows: rows.__setitem__(2, rows[2].replace("flat,,90", "flat,,90.0")), 3, "not named as the sweep"),
    (lambda rows: rows.__setitem__(2, rows[2].replace("flat,,90", "../x,,90")), 3, "not a world's name"),
    (lambda rows: rows.__setitem__(5, rows[5].replace("rough,1,", "rough,-1,")), 6, "seed '-1'"),
    (lambda rows: rows.__setitem__(3, rows[3] + ",1"), 4, "fields, the header has"),
    (lambda rows: rows.__setitem__(2, rows[2].replace("flat,,90,", "flat,,ninety,")), 3, "ninety"),
])
def test_a_row_that_is_not_the_sweeps_is_left_out_naming_its_line(tmp_path, edit, line, why):
    out, runs = make_sweep(tmp_path)
    path = os.path.join(out, "sweep.csv")
    rows = open(path).read().splitlines()
    # rows[0] is the header; rows[1] is flat phase 90 -- the cases spoil the line they name
    rows.insert(1, rows[1])
    edit(rows)
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")
    got, problems = sweep_page.read_table(RunFolder(out))
    assert len(got) == len(runs) and len(problems) == 1
    assert problems[0].startswith(f"{path}:{line}: ") and why in problems[0]


@pytest.mark.parametrize("text, why", [("", "empty"), ("phase,mean\n30,0.1\n", "no column status")])
def test_a_table_without_the_sweeps_columns_is_refused_at_line_1(tmp_path, text, why):
    (tmp_path / "sweep.csv").write_text(text)
    with pytest.raises(files.BadFile, match=f"sweep.csv:1: .*{why}"):
        sweep_page.read_table(RunFolder(str(tmp_path)))


def test_an_untrusted_sweep_folder(tmp_path):
    out, runs = make_sweep(tmp_path)
    # a status that is markup (the figures stay newer than the table)
    path = os.path.join(out, "sweep.csv")
    text = open(path).read().replace("failed: exit status 1", "<script>alert(1)</script>")
    with open(path, "w") as f:
        f.write(text)
    for name in ("sweep_cot.png", "sweep_cot_map.png"):
        os.utime(os.path.join(out, name))
    outside = tmp_path / "outside.png"
    outside.write_bytes(PNG)
    flat = os.path.join(out, "flat")
    # a figure and a thumbnail that are links, a cut figure, a stale page, a page that is a link
    os.remove(os.path.join(out, "sweep_map.png"))
    os.symlink(outside, os.path.join(out, "sweep_map.png"))
    with open(os.path.join(out, "sweep.png"), "wb") as f:
        f.write(PNG[:20])
    os.remove(os.path.join(flat, "phase_90", "gait_diagram_strides.png"))
    os.symlink(outside, os.path.join(flat, "phase_90", "gait_diagram_strides.png"))
    stale = os.path.join(flat, "phase_120", "report.html")
    os.utime(stale, (1, 1))
    os.remove(os.path.join(flat, "phase_150", "report.html"))
    os.symlink(outside, os.path.join(flat, "phase_150", "report.html"))
    # the rough seed 1 world folder is a link to a copy of itself, out of the sweep
    moved = tmp_path / "elsewhere"
    os.rename(os.path.join(out, "rough_seed1"), moved)
    os.symlink(moved, os.path.join(out, "rough_seed1"))

    page, problems, notes = sweep_page.write(out)
    html_text = open(page, encoding="utf-8").read()
    assert any("sweep_map.png: not a regular file: refused" in p for p in problems)
    assert any("sweep.png: not a whole PNG" in p for p in problems)
    assert "<script>alert" not in html_text and "&lt;script&gt;alert(1)&lt;/script&gt;" in html_text
    # the script's data holds the same text as it is, with no markup in it
    assert "<script>alert(1)</script>" in [r[0][3] for r in page_data(html_text)]
    assert 'src="flat/phase_90/gait_diagram.png"' in html_text          # the link passed over
    assert "flat/phase_120/report.html" not in html_text and "an earlier sweep" in html_text
    assert "flat/phase_150/report.html" not in html_text
    assert "rough_seed1/" not in html_text
    assert html_text.count(">page</a>") == len(runs) - 5


def test_rows_not_of_this_sweep_link_no_page_left_in_their_folders(tmp_path):
    # the folders keep an earlier sweep's current page and diagram; the rows
    # say the sweep never started them, or found them an earlier sweep's
    out, runs = make_sweep(tmp_path)
    for run, status in ((runs[0], "not started"), (runs[1], "earlier sweep: its run.json names sweep 0a1b")):
        run.result = Result()
        run.result.status = status
    table.write_csv(os.path.join(out, "sweep.csv"), runs)
    html_text = open(sweep_page.write(out)[0], encoding="utf-8").read()
    for run in runs[:2]:
        where = os.path.relpath(run.folder, out)
        assert f"{where}/report.html" not in html_text and f"{where}/gait_diagram" not in html_text
    assert html_text.count(">page</a>") == len(runs) - 2


def test_tools_report_tells_a_sweep_folder_from_a_run_folder(tmp_path):
    out, _ = make_sweep(tmp_path)
    report = os.path.join(TOOLS, "report")
    done = subprocess.run([report, out], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == os.path.join(out, "report.html")
    done = subprocess.run([report, out, "--expect-state"], capture_output=True, text=True)
    assert done.returncode == 2 and "--expect-state: only for a run folder" in done.stderr
    open(os.path.join(out, "Robot_x.m"), "w").close()
    done = subprocess.run([report, out], capture_output=True, text=True)
    assert done.returncode == 2 and done.stderr.count("\n") == 1 and "not both" in done.stderr


def test_a_bad_table_is_one_line_naming_it(tmp_path):
    (tmp_path / "sweep.csv").write_text("phase,status\n")
    done = subprocess.run([os.path.join(TOOLS, "report"), str(tmp_path)], capture_output=True, text=True)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert f"{tmp_path}/sweep.csv:1: not a sweep's table: no column mean" in done.stderr
    assert not (tmp_path / "report.html").exists()


def page_that_fails(folder):
    raise cli.UsageError(f"{folder}: no trace script")


def page_that_works(folder):
    with open(os.path.join(folder, "made"), "w") as f:
        f.write("page")


@pytest.mark.parametrize("after, said", [(page_that_works, None), (page_that_fails, "no run page: UsageError: ")])
def test_a_run_page_is_a_task_of_its_own_after_the_measures(tmp_path, monkeypatch, capfd, after, said):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from statelog import synthetic_log
    run = Run(str(tmp_path), 120, World("flat", "flat", None))
    os.makedirs(run.folder)
    synthetic_log(run.state, seconds=20.0)
    run.result = Result()
    finished = []
    measuring = runs.Measuring(1, finished.append, after=after)
    measuring.add(run)
    measuring.finish()
    # the measures came back whole, whatever became of the page
    assert finished == [run] and "net_speed" in run.result.measures and not measuring.busy()
    err = capfd.readouterr().err
    if said is None:
        assert os.path.isfile(os.path.join(run.folder, "made")) and err == ""
    else:
        assert err.count("\n") == 1 and f"sweep: {run.folder}: {said}{run.folder}: no trace script" in err


def test_collect_keeps_a_run_page_that_is_current(tmp_path):
    """--collect of a finished sweep must not make every page again (each
    costs about a second); a page older than any of its run's files is
    made again, and a link in the place of the page is never current"""
    run = tmp_path / "phase_120"
    run.mkdir()
    for name in ("Robot_sweep_120.m", "sweep_120.txt", "state.csv", "replay.js", "run.json"):
        (run / name).write_text("x")
    (run / "report.html").write_text("page")
    old = os.stat(run / "report.html").st_mtime
    os.utime(run / "state.csv", (old - 10, old - 10))
    for name in ("Robot_sweep_120.m", "sweep_120.txt", "replay.js", "run.json"):
        os.utime(run / name, (old - 10, old - 10))
    assert sweep_page.page_is_current(str(run))
    os.utime(run / "state.csv", (old + 10, old + 10))
    assert not sweep_page.page_is_current(str(run))
    os.utime(run / "state.csv", (old - 10, old - 10))
    (run / "report.html").unlink()
    os.symlink(tmp_path / "elsewhere.html", run / "report.html")
    assert not sweep_page.page_is_current(str(run))


@pytest.mark.parametrize("label, seed, folder", [
    ("slope:angle=7.5", None, "slope+angle_7.5/phase_120"),
    ("rough:height=0.03", 2, "rough+height_0.03_seed2/phase_120"),
    ("rough:height=0.03,seed=4", 4, "rough+height_0.03+seed_4/phase_120"),
    ("flat", None, "flat/phase_120"),
])
def test_a_world_by_parameter_is_read_back_to_the_folder_the_sweep_made(label, seed, folder):
    world = sweep_page.table_world(label, seed, 0, True)
    assert sweep_page.Row(world, 120.0, "120", Result(), None).folder == folder


@pytest.mark.parametrize("label", ["slope:angle=0:12:2", "slope:angle", "../x", "slope:angle=1,angle=2"])
def test_a_world_text_no_sweep_writes_is_refused(label):
    with pytest.raises(ValueError):
        sweep_page.table_world(label, None, 0, True)


def test_a_planted_table_of_ranged_worlds_is_read_without_expanding_them(tmp_path, monkeypatch):
    # each row names a range of a thousand worlds, in its own spelling, so
    # that no cache of the rows read spares the next one
    expanded = []

    def counted(*args):
        values = parameter_values(*args)
        expanded.extend(values)
        return values
    parameter_values = world_text.parameter_values
    monkeypatch.setattr(world_text, "parameter_values", counted)
    header = ["world", "seed", "phase", "mean", "status", *table.MEASURE_KEYS, "measures", *table.EXTRA_MEASURES]
    blank = "," * (len(header) - 5)
    lines = [",".join(header)] + [f"slope:angle=0:99.9{n:04d}:0.1,,120,0.1,ok{blank}"
                                  for n in range(200)]
    lines += [f"slope:angle=7.5,,{p},0.1,ok{blank}" for p in range(200)]
    (tmp_path / "sweep.csv").write_text("\n".join(lines) + "\n")
    rows, problems = sweep_page.read_table(RunFolder(str(tmp_path)))
    assert len(problems) == 200 and all("is not a world's name" in p for p in problems)
    assert len(rows) == 200 and {r.folder.split("/")[0] for r in rows} == {"slope+angle_7.5"}
    assert len(expanded) <= 200   # one value a row at most: no range expanded


def test_a_planted_thumbnail_is_judged_by_its_ends_alone(tmp_path, monkeypatch):
    # every row of a planted table may name one run folder: a whole read a row would read it again and again
    out, runs = make_sweep(tmp_path)
    thumb = os.path.join(runs[0].folder, "gait_diagram_strides.png")
    with open(thumb, "wb") as f:
        f.write(plots.PNG_SIGNATURE)
        f.truncate(64 << 20)
        f.seek(0, os.SEEK_END)
        f.write(plots.PNG_END)
    read = []
    opened = RunFolder.open

    class Counted:
        def __init__(self, f):
            self.f = f

        def __enter__(self):
            return self

        def __exit__(self, *error):
            self.f.close()

        def __getattr__(self, name):
            return getattr(self.f, name)

        def read(self, n=-1):
            data = self.f.read(n)
            read.append(len(data))
            return data

    def counted(self, name, binary=False, newline=None):
        f = opened(self, name, binary, newline)
        return Counted(f) if binary else f
    monkeypatch.setattr(RunFolder, "open", counted)
    assert sweep_page.png_whole(RunFolder(out), os.path.relpath(thumb, out))
    assert sum(read) < 1024


@pytest.mark.parametrize("text", ["</script><script>alert(1)</script>", "<!-- <script>", "a & b > c",
                                  "line\u2028separator", "quote \" and \\ backslash"],
                         ids=["end tag", "comment", "ampersand", "line separator", "quote"])
def test_the_rows_data_holds_any_text_and_no_markup(text):
    data = str(sweep_page.rows_json([[text], {"k": text}]))
    assert not set("<>&") & set(data) and data.isascii()
    assert json.loads(data) == [[text], {"k": text}]
