"""A small real sweep over worlds (flat and rough with two seeds, two
phases), then its page, tools/report SWEEP_DIR, in headless Chromium: it
loads with no console errors, every image decodes, every run's link
resolves to that run's report.html, and the page's verdicts are the sweep's
closing lines."""
import html.parser
import os
import shutil
import urllib.parse

import pytest

from browser import console_lines, dumped_check, inject, needs_chromium, result, screenshot_not_blank
from conftest import clean_env, needs_mujoco, run, tool

pytestmark = [needs_mujoco, needs_chromium,
              pytest.mark.skipif(not shutil.which("gnuplot"), reason="gnuplot not found (bash tools/setup installs it)")]


@pytest.fixture(scope="module")
def swept(controller, tmp_path_factory):
    work = tmp_path_factory.mktemp("sweep_page")
    out = work / "sweep"
    env = {k: v for k, v in clean_env().items() if k != "HEXAPOD_SIM_SEED"}
    r = run([tool("sweep"), "--worlds", "flat,rough", "--seeds", "1,2", "--phases", "120,180", "--seconds", "16",
             "--jobs", "4", "--controller", controller, "--out", out], env=env)
    assert r.returncode == 0, "the sweep failed: " + r.stderr[-500:]
    # tools/report SWEEP_DIR writes the same page again and prints its path
    (out / "report.html").unlink()
    again = run([tool("report"), out])
    return work, out, r, again


def test_sweep_wrote_its_page_and_every_run_its_own(swept):
    _, out, r, _ = swept
    assert f"sweep: wrote {out}/report.html" in r.stderr.splitlines()
    runs = [os.path.join(out, w, p) for w in os.listdir(out) if os.path.isdir(out / w)
            for p in os.listdir(out / w) if p.startswith("phase_")]
    assert runs
    for folder in runs:
        assert os.path.getsize(os.path.join(folder, "report.html")) and \
            os.path.getsize(os.path.join(folder, "gait_diagram_strides.png")), f"{folder}: no run page or gait diagram"
        with open(os.path.join(folder, "report.html")) as f:
            assert "--no-trace-figures" in f.read(), f"{folder}: the page does not say it left out the trace figures"


# a 16 s run has no steady window: no cost figures, said as notes, not failures
def test_report_writes_the_page_again(swept):
    _, out, _, again = swept
    assert again.returncode == 0, again.stderr
    assert again.stdout.strip() == str(out / "report.html")
    assert (out / "report.html").stat().st_size


class Verdicts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.items, self.inside, self.tie, self.links = [], False, False, set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "ul" and a.get("class") == "verdicts":
            self.inside = True
        elif tag == "li" and self.inside:
            self.items.append("")
        elif tag == "span" and a.get("class") == "tie":
            self.tie = True
        elif tag == "a" and a.get("href", "").endswith("report.html"):
            self.links.add(a["href"])

    def handle_endtag(self, tag):
        if tag == "ul":
            self.inside = False
        elif tag == "span":
            self.tie = False

    def handle_data(self, data):
        if self.inside and self.items and not self.tie:
            self.items[-1] += data


def parsed(out):
    p = Verdicts()
    p.feed((out / "report.html").read_text(encoding="utf-8"))
    return p


# the verdicts on the page are the sweep's closing lines, word for word
def test_page_verdicts_are_the_sweeps(swept):
    _, out, r, _ = swept
    said = [line[len("sweep: "):] for line in r.stderr.splitlines()
            if line.startswith(("sweep: fastest on ", "sweep: cheapest on "))]
    assert said
    assert [i.strip() for i in parsed(out).items] == said


# every run's link on the page resolves to an existing report.html inside the sweep
def test_every_run_link_resolves(swept):
    _, out, _, _ = swept
    runs = sorted(os.path.relpath(os.path.join(out, w, n, "report.html"), out)
                  for w in os.listdir(out) if os.path.isdir(out / w) and w != ".replay_viewer"
                  for n in os.listdir(out / w))
    links = sorted(urllib.parse.unquote(h) for h in parsed(out).links)
    assert len(runs) == 8
    assert links == runs


CHECKER = """<pre id="page-check">pending</pre>
<script>
window.addEventListener("load", () => {
  const result = {images: 0, broken: []};
  for (const img of document.images) {
    result.images += 1;
    if (!(img.complete && img.naturalWidth > 0)) result.broken.push(img.getAttribute("src"));
  }
  document.getElementById("page-check").textContent = JSON.stringify(result);
});
</script>
"""


def problems(page, work, want=10):
    text, log = dumped_check(page, work)
    r = result(text)
    if r is None:
        return [f"the checker wrote no result ({text!r})"]
    found = [] if r["images"] == want else [f"{r['images']} images, expected {want}"]
    return found + [f"image does not decode: {src}" for src in r["broken"]] + console_lines(log)


# in the browser: loaded, every image decoded (the two figures of a sweep
# without a steady window and the eight runs' gait diagrams), no console message
def test_page_in_the_browser(swept):
    work, out, _, _ = swept
    inject(out / "report.html", out / "check.html", CHECKER)
    assert problems(out / "check.html", work) == []


# the checker catches a broken page: a missing image and a script error
def test_checker_catches_a_broken_page(swept):
    work, out, _, _ = swept
    inject(out / "report.html", out / "check_base.html", CHECKER)
    text = (out / "check_base.html").read_text(encoding="utf-8")
    text = text.replace('src="sweep.png"', 'src="missing.png"').replace(
        "</body>", "<script>undefined_function();</script></body>")
    (out / "broken.html").write_text(text, encoding="utf-8")
    found = " ".join(problems(out / "broken.html", work))
    assert "missing.png" in found and "console:" in found, found


def test_screenshot_not_blank(swept):
    work, out, _, _ = swept
    assert screenshot_not_blank(out / "report.html", work / "shot.png", work, "1280,2000"), \
        "the screenshot is blank or not a PNG"
