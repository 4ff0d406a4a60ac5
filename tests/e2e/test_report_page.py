"""tools/report on a real physics run with a state log and a stand-in
video: the page's files, links and escaping, a replay that is no mere
assignment, a run without its replay, state log or video, and the
refusals. Skipped where octave-cli, gnuplot or ffmpeg is absent."""
import html.parser
import json
import os
import re
import shutil
import time
import urllib.parse

import pytest

from conftest import needs_mujoco, run, tool
from reportrun import make_report_run, report_made

pytestmark = needs_mujoco


@pytest.fixture(scope="module")
def made(controller, tmp_path_factory):
    return make_report_run(controller, tmp_path_factory.mktemp("report"))


@pytest.fixture
def folder(made, tmp_path):
    """a copy of the run folder for a case that changes it (times kept: the video's age matters)"""
    copy = tmp_path / "run"
    shutil.copytree(made[0], copy, symlinks=True)
    return copy


def page_of(folder):
    return (folder / "report.html").read_text(encoding="utf-8")


def report(folder, *args):
    return run([tool("report"), folder, *args])


def test_report_prints_its_page(made):
    report_made(*made)


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs, self.tags = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.refs += [(tag, v) for k, v in attrs if k in ("src", "href")]


# every local file the page names exists beside it; nothing comes from elsewhere
def test_page_is_self_contained(made):
    page = report_made(*made)
    p = Links()
    p.feed(page.read_text(encoding="utf-8"))
    for tag in ("link", "iframe"):
        assert tag not in p.tags, f"the page has a <{tag}>: not self-contained"
    scripts = [v for t, v in p.refs if t == "script"]
    assert p.tags.count("script") == len(scripts), "the page has an inline script"
    assert scripts == ["three.min.js", "OrbitControls.js", "replay_checked.js", "replay_view.js", "walk_data.js",
                       "walk_view.js"]
    assert len([v for t, v in p.refs if t == "img"]) >= 4, "expected the 4 trace figures"
    for tag, ref in p.refs:
        u = urllib.parse.urlsplit(ref)
        assert not (u.scheme or u.netloc or ref.startswith("/")), f"<{tag}> refers outside the run folder: {ref}"
        assert os.path.isfile(os.path.join(page.parent, urllib.parse.unquote(u.path))), \
            f"<{tag}> names a missing file: {ref}"
    assert any(t == "video" for t, _ in p.refs), "no video"


# text from the run and the command line is escaped: the page's only tags are its own
@pytest.mark.parametrize("text, present", [
    ("<b>report", False),
    ("Gait &lt;b&gt;report&lt;/b&gt; &amp; &quot;tests&quot;", True),
    ("Robot_r&lt;&amp;&gt;&quot;&#x27;1.m", True),
], ids=["title_not_raw", "title_escaped", "trace_name_escaped"])
def test_escaping(made, text, present):
    assert (text in page_of(made[0])) == present


# the measures table holds the gait measures with their units; gait.json a forward walk
@pytest.mark.parametrize("text", ["net forward speed", "mean duty factor", "cost of transport", "m/s</td>",
                                  "average speed (m/s)"])
def test_measures_table(made, text):
    assert text in page_of(made[0])


def test_gait_json_walks_forward(made):
    assert json.loads((made[0] / "gait.json").read_text())["net_speed"] > 0.05


# the replay: a script of one assignment, and one that is anything else is
# not shown, with the line that is wrong
@pytest.mark.parametrize("case", ["code", "json", "frame"], ids=["code", "no_json", "bad_frame"])
def test_replay_that_is_no_mere_assignment(folder, case):
    good = (folder / "replay.js").read_text()
    assert good, "the run left no replay.js beside its state log"
    lines = good.splitlines(keepends=True)
    bad = {"code": lines[0] + "alert(1);\n",
           "json": lines[0] + 'window.HEXAPOD_REPLAY = {"format":1;\n',
           "frame": "".join(lines[:-1]) + ",[1,2,3]\n]};\n"}[case]
    (folder / "replay.js").write_text(bad)
    r = report(folder)
    assert r.returncode == 1 and sum("replay" in line for line in r.stderr.splitlines()) == 1, r.stderr
    page = page_of(folder)
    assert "replay" not in " ".join(re.findall(r"<script[^>]*>", page)), "the page still loads the replay"
    assert re.search(r"Not shown: replay: .*replay\.js:[0-9]*: ", page), "the page does not say why, with its line"


def test_without_replay(folder):
    (folder / "replay.js").unlink()
    r = report(folder)
    assert r.returncode == 0 and len(r.stderr.splitlines()) == 1, r.stderr
    page = page_of(folder)
    assert page.count("Not shown: no replay replay.js") == 1
    assert "replay" not in " ".join(re.findall(r"<script[^>]*>", page)) and 'id="replay"' not in page, \
        "the page still has the replay"
    assert 'data-walk-figure="gait_diagram"' in page, "the rest of the page is gone"


# a report again without the state log, beside an earlier run's video (older
# than the trace script): neither that video nor the earlier report's gait
# figures and measures are shown, and those files are gone
def test_without_state_log_beside_an_earlier_video(folder):
    (folder / "state.csv").unlink()
    hour_ago = time.time() - 3600
    os.utime(folder / "video.mp4", (hour_ago, hour_ago))
    r = report(folder)
    assert r.returncode == 1, r.stderr
    assert "no state log state.csv" in r.stderr
    page = page_of(folder)
    assert "Not shown: no state log" in page
    for gone in ("gait_diagram.png", "gait_diagram_strides.png", "track.png", "attitude.png", "joints.png",
                 "gait.json", "walk_data.js", "walk_view.js"):
        assert f'"{gone}"' not in page, f"the page shows the earlier {gone}"
        assert not (folder / gone).exists(), f"the earlier {gone} is left beside the page"
    assert "<video" not in page, "an earlier run's video.mp4: the page shows it"
    assert "Not shown: video.mp4 is older than the trace script" in page
    assert page.count("<img") == 4, "not just the 4 trace figures"


def test_without_video(folder):
    (folder / "state.csv").unlink()
    (folder / "video.mp4").unlink()
    report(folder)
    assert "<video" not in page_of(folder), "the page still shows a video"


# refusals: one line naming the input, the status given
@pytest.mark.parametrize("program, status, message, arg", [
    ("report", 2, "not a folder", "{d}/none"),
    ("report", 2, "no trace script", "{d}"),
    ("plot-gait", 1, "no such file", "{d}/none.csv"),
    ("plot-gait", 1, "not a state log", "{d}/calls.csv"),
    ("plot-gait", 2, "required", None),
], ids=["report_no_folder", "report_no_trace", "plot_gait_missing", "plot_gait_call_log", "plot_gait_no_argument"])
def test_refusals(tmp_path, program, status, message, arg):
    (tmp_path / "calls.csv").write_text("pass,call,device,value\n")
    r = run([tool(program), *([arg.format(d=tmp_path)] if arg else [])])
    assert r.returncode == status, r.stderr
    assert message in r.stderr and len(r.stderr.rstrip("\n").split("\n")) == 1, r.stderr
