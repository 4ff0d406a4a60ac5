"""The page of a sweep of ten thousand runs (100 slope angles by 100 phases,
a table the tools write from made-up results: no run is made) in headless
Chromium: it holds the first hundred rows, and its script pages, sorts and
filters the rest, with no console message."""
import os
import subprocess
import sys

import pytest

from browser import console_lines, dumped_check, inject, needs_chromium, result
from conftest import TOOLS, tool

pytestmark = needs_chromium

MAKE_TABLE = """
import sys
sys.path.insert(0, sys.argv[1])
from hexapod.io import table
from hexapod.io.table import Result
from hexapod.sweeps import sweep
from hexapod.sweeps.runs import Run
runs = []
for w in sweep.parse_worlds("slope:angle=0:19.8:0.2", "1"):
    for p in sweep.parse_phases("30:228:2"):
        run = Run(sys.argv[2], p, w)
        run.result = Result()
        run.result.runs, run.result.speeds = 1, [0.05 + p / 2000]
        run.result.measures.update(net_speed=0.05 + p / 2000 - w.index / 1e4, cost_of_transport=2.0,
                                   heading_change=1.0, mean_duty_factor=0.6, path_speed=0.1)
        run.result.measures_status = "ok"
        if w.label == "slope:angle=12.4" and p == 100:
            run.result.status = "failed: exit status 1"
        runs.append(run)
table.write_csv(sys.argv[2] + "/sweep.csv", runs)
"""

# what the page's script does, step by step, each step's rows and count line
CHECKER = """<pre id="page-check">pending</pre>
<script>
window.addEventListener("load", () => {
  const seen = [];
  const body = document.getElementById("runs-body"), where = document.getElementById("runs-where");
  const note = () => seen.push({rows: body.rows.length, where: where.textContent,
                                first: Array.from(body.rows[0].cells).slice(0, 4).map((c) => c.textContent)});
  const click = (id) => document.getElementById(id).click();
  const heads = document.querySelectorAll("#runs th[data-column]");
  note();
  heads[2].click(); heads[2].click(); note();              // phase, highest first
  click("runs-last"); note();
  const size = document.getElementById("runs-per-page");
  size.value = "25"; size.dispatchEvent(new Event("change")); note();
  const filter = document.getElementById("runs-filter");
  filter.value = "FAILED 12.4"; filter.dispatchEvent(new Event("input"));
  setTimeout(() => {
    note();
    filter.value = "no such world"; filter.dispatchEvent(new Event("input"));
    setTimeout(() => {
      seen.push({where: where.textContent, rows: body.rows.length});
      document.getElementById("page-check").textContent = JSON.stringify(seen);
    }, 400);
  }, 400);
});
</script>
"""


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    work = tmp_path_factory.mktemp("large_page")
    out = work / "sweep"
    out.mkdir()
    subprocess.run([sys.executable, "-c", MAKE_TABLE, TOOLS, str(out)], check=True)
    done = subprocess.run([tool("report"), str(out)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return work, out / "report.html"


def test_the_page_holds_the_first_hundred_rows(page):
    _, report = page
    text = report.read_text(encoding="utf-8")
    assert text.count("<tr><td>slope:angle=") == 100
    assert "The first 100 of the 10000 runs" in text


def test_the_pages_script_pages_sorts_and_filters_every_run(page):
    work, report = page
    check = report.parent / "check.html"
    inject(report, check, CHECKER)
    text, log = dumped_check(check, work)
    steps = result(text)
    assert steps is not None, f"the checker wrote no result ({text!r})"
    first, by_phase, last, smaller, filtered, nothing = steps
    assert first == {"rows": 100, "where": "runs 1 to 100 of 10000, page 1 of 100",
                     "first": ["slope:angle=0", "1", "30", "ok"]}
    # highest phase first; among equal phases the table's order stays
    assert by_phase["first"] == ["slope:angle=0", "1", "228", "ok"]
    assert last["where"] == "runs 9901 to 10000 of 10000, page 100 of 100" and last["first"][2] == "30"
    assert smaller["rows"] == 25 and smaller["where"] == "runs 1 to 25 of 10000, page 1 of 400"
    # every word of the filter, in any case, in the row
    assert filtered == {"rows": 1, "where": "runs 1 to 1 of 1 (of 10000, filtered), page 1 of 1",
                        "first": ["slope:angle=12.4", "1", "100", "failed: exit status 1"]}
    assert nothing == {"rows": 0, "where": "no run matches (of 10000)"}
    assert console_lines(log) == []
