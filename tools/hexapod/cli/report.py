"""report: one page for a run, RUN_DIR/report.html, readable offline.

Usage: tools/report RUN_DIR [--title T] [--expect-state] [--expect-video] [--no-trace-figures] [--png]
       tools/report SWEEP_DIR [--title T]   a sweep's page (hexapod/pages/sweep_page.py)

Finds in RUN_DIR the trace script Robot_<name>.m, the run summary
<name>.txt, the state log state.csv, the replay replay.js and the video
video.mp4 (each but the trace script optional), writes the gait measures
(gait.json), the walk's figures' data (walk_data.js, drawn by the page
in the browser; --png: as PNG files by gnuplot too) and the trace figures
into RUN_DIR, and writes a page with the video, a 3D replay (three.js
copied beside it), the gait diagrams, the track, the trace figures, the
gait measures and the summary's speeds; every file it shows lies beside
it. Prints the
page's path. The run folder is untrusted: no link in it is followed, only
a trace script of the controller's own form is plotted, and a state log or
video older than the trace script is an earlier run's and not shown.
--expect-state and --expect-video say the run was asked for that file
(make run passes them): a missing one is then a failed part of the page.
Exit status 0; 1 when the page lacks a part because a step failed (the page
is still written and says why; so does standard error); 2 for a bad argument
or a RUN_DIR without a trace script.
"""
import argparse
from pathlib import Path

from ..base import cli
from ..pages import run_page, sweep_page

PROG = run_page.PROG


def main(argv):
    p = cli.Parser(prog="tools/report", formatter_class=argparse.RawDescriptionHelpFormatter,
                   description="\n\n".join(__doc__.split("\n\n")[::2]).strip())
    p.add_argument("run_dir", metavar="RUN_DIR", help="a run folder (e.g. out/run), or a sweep's folder (its sweep.csv)")
    p.add_argument("--title", metavar="T", help="the page's title (default: from the run)")
    p.add_argument("--expect-state", action="store_true",
                   help="the run was asked for a state log (HEXAPOD_SIM_STATE): a missing one is a failure")
    p.add_argument("--expect-video", action="store_true",
                   help="the run was asked for a video (HEXAPOD_SIM_VIDEO): a missing one is a failure")
    p.add_argument("--no-trace-figures", dest="trace_figures", action="store_false",
                   help="leave out the trace script's figures (Octave; the slow part), saying so on the page")
    p.add_argument("--png", action="store_true",
                   help="draw the walk's figures as PNG files too (gnuplot), e.g. for a paper")
    a = p.parse_args(argv)
    if not Path(a.run_dir).is_dir():
        raise cli.UsageError(f"{a.run_dir}: not a folder")
    if sweep_page.is_sweep_folder(a.run_dir):
        for option, given in (("--expect-state", a.expect_state), ("--expect-video", a.expect_video),
                              ("--no-trace-figures", not a.trace_figures), ("--png", a.png)):
            if given:
                raise cli.UsageError(f"{option}: only for a run folder; {a.run_dir} is a sweep's folder")
        page, problems, notes = sweep_page.write(a.run_dir, a.title)
        for line in problems + notes:
            cli.say(PROG, f"{a.run_dir}: {line}")
        print(page)
        return 1 if problems else 0
    page, problems, notes = run_page.run_page(a.run_dir, title=a.title, expect_state=a.expect_state,
                                              expect_video=a.expect_video, trace_figures=a.trace_figures,
                                              png=a.png)
    for problem in problems + notes:
        cli.say(PROG, f"{a.run_dir}: {problem}")
    print(page)
    return 1 if problems else 0
