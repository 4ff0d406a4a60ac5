"""report: one page for a run, RUN_DIR/report.html, readable offline.

Usage: tools/report RUN_DIR [--title T]

Finds in RUN_DIR the trace script Robot_<name>.m, the run summary
<name>.txt, the state log state.csv and the video video.mp4 (each but the
trace script optional), runs tools/gait-measures (gait.json), tools/plot-gait
and tools/plot-trace into RUN_DIR, and writes a page with the video, the gait
diagrams, the track, the trace figures, the gait measures and the summary's
speeds; every file it shows lies beside it. Prints the page's path.
Exit status 0; 1 when the page lacks a part because a step failed (the page
is still written and says why; so does standard error); 2 for a bad argument
or a RUN_DIR without a trace script.
"""
import argparse
import html
import json
import os
import re
import sys
from urllib.parse import quote

from . import cli, files, processes, safeio
from .plots import FIGURES as GAIT_FIGURES
from .runfolder import RunFolder

PROG = "report"
HERE = cli.TOOLS

# the measures shown, in order: key, what it is
MEASURES = [
    ("net_speed", "net forward speed: displacement along the initial heading over the walking time"),
    ("path_speed", "path speed: length of the torso's track over the walking time"),
    ("distance", "distance walked along the initial heading"),
    ("heading_change", "heading change, positive to the left"),
    ("lateral_drift", "lateral drift from the initial heading, positive to the left"),
    ("max_roll", "largest roll"),
    ("max_pitch", "largest pitch"),
    ("min_height", "lowest torso centre"),
    ("mean_height", "mean torso centre height"),
    ("mean_duty_factor", "mean duty factor: share of a stride a foot is on the ground"),
    ("stride_frequency", "stride frequency"),
    ("stride_length", "stride length: net speed over stride frequency"),
    ("cost_of_transport", "cost of transport: positive actuator work over weight times distance"),
    ("mean_power", "mean mechanical power of the actuators"),
    ("foot_slip", "foot slip: mean horizontal speed of a foot on the ground"),
    ("walked_seconds", "walking time (after the warm-up)"),
]
LEG_ORDER = [("l2", "left front"), ("l1", "left middle"), ("l0", "left rear"),
             ("r2", "right front"), ("r1", "right middle"), ("r0", "right rear")]
# what tools/plot-gait draws into the run folder, and the measures file
GAIT_JSON = "gait.json"
# a frame of the video, at real-time playback: one per two 16 ms steps
FRAME_S = 0.032

STYLE = """
body { font-family: sans-serif; margin: 2em auto; max-width: 1200px; padding: 0 1em; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 2em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
img, video { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
.note { color: #8a1c1c; } .small { color: #666; font-size: 0.9em; }
figure { margin: 1em 0; } figcaption { color: #555; font-size: 0.9em; }
"""


def esc(text):
    return html.escape(str(text), quote=True)


def href(name):
    """a file beside the page, as a relative URL"""
    return esc(quote(name))


def run_step(what, command, problems):
    """run a tool; on failure note its last line of complaint"""
    r = processes.run(command, stdin=None)
    if r.returncode != 0:
        lines = [l for l in r.stderr.strip().splitlines() if l.strip()] or [f"exit status {r.returncode}"]
        problems.append(f"{what}: {lines[-1]}")
        return None
    return r.stdout


def read_summary(folder, name):
    """(parameter lines, [(t, speed)]) of the last run in a run summary"""
    with folder.open(name) as f:
        blocks = files.read_summary(folder.where(name), f)
    if not blocks:
        return [], []
    return blocks[-1].params, blocks[-1].speeds


def fmt(value, unit):
    if value is None:
        return "n/a"
    if isinstance(value, (int, float)):
        if unit == "deg":
            return f"{value:.2f}"
        return f"{value:.4g}" if abs(value) >= 1e-3 or value == 0 else f"{value:.3g}"
    return str(value)


def figure(name, caption, width):
    return (f'<figure><img src="{href(name)}" alt="{esc(caption)}" width="{width}">'
            f"<figcaption>{esc(caption)}</figcaption></figure>")


def main(argv):
    p = cli.Parser(prog="tools/report", formatter_class=argparse.RawDescriptionHelpFormatter,
               description="\n\n".join(__doc__.split("\n\n")[::2]).strip())
    p.add_argument("run_dir", metavar="RUN_DIR", help="a run folder (e.g. out/run)")
    p.add_argument("--title", metavar="T", help="the page's title (default: from the run)")
    a = p.parse_args(argv)
    run_dir = a.run_dir
    if not os.path.isdir(run_dir):
        raise cli.UsageError(f"{run_dir}: not a folder")

    # 1. the run's files
    folder = RunFolder(run_dir)
    scripts = [os.path.join(run_dir, n) for n in folder.files() if n.startswith("Robot_") and n.endswith(".m")]
    if not scripts:
        raise cli.UsageError(f"{run_dir}: no trace script Robot_<name>.m in this folder")
    if len(scripts) > 1:
        raise cli.UsageError(f"{run_dir}: several trace scripts ({', '.join(os.path.basename(s) for s in scripts)}); "
             "one run per folder")
    script = scripts[0]
    name = os.path.basename(script)[len("Robot_"):-len(".m")]
    state = os.path.join(run_dir, "state.csv")
    video = os.path.join(run_dir, "video.mp4")
    problems = []
    notes = []   # parts left out that no step of this report failed to make
    trace_figures = [f"{name}_figure{n}.png" for n in range(1, 5)]
    # an earlier report's figures go first: the page shows only what this one made
    for old in GAIT_FIGURES + [GAIT_JSON] + trace_figures:
        path = os.path.join(run_dir, old)
        if os.path.lexists(path):
            try:
                os.remove(path)
            except OSError as e:
                raise cli.Failure(f"{path}: an earlier report's file cannot be removed ({e.strerror})") from None

    # 2. the tools
    measures = None
    gait_drawn = trace_drawn = False
    if folder.is_file("state.csv"):
        out = run_step("gait measures", [sys.executable, os.path.join(HERE, "gait-measures"), state,
                                         "--out", os.path.join(run_dir, "gait.json")], problems)
        if out is not None:
            try:
                measures = json.loads(out)
            except ValueError:
                problems.append("gait measures: gait-measures printed no JSON object")
        gait_drawn = run_step("gait plots", [sys.executable, os.path.join(HERE, "plot-gait"), state, run_dir],
                              problems) is not None
    else:
        problems.append("no state log state.csv in the run folder (set HEXAPOD_SIM_STATE): "
                        "no gait diagram, track or gait measures")
    trace_drawn = run_step("trace figures", ["bash", os.path.join(HERE, "plot-trace"), script, run_dir],
                           problems) is not None
    # the stand-in closes the video after the trace script: an older one is an earlier run's
    show_video = folder.is_file("video.mp4")
    if show_video and os.path.getmtime(video) < os.path.getmtime(script):
        show_video = False
        notes.append("video.mp4 is older than the trace script: an earlier run's video")
    params, speeds = [], []
    if folder.is_file(f"{name}.txt"):
        try:
            params, speeds = read_summary(folder, f"{name}.txt")
        except files.BadFile as e:
            problems.append(f"run summary {name}.txt: {e.what}")
        except OSError as e:
            problems.append(f"run summary {name}.txt: cannot be read ({e.strerror})")
    else:
        problems.append(f"no run summary {name}.txt in the run folder")

    # 3. the page
    title = a.title or f"Run of {name}" + (f", phase lag {measures_phase(params)}" if measures_phase(params) else "")
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             f"<title>{esc(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n<h1>{esc(title)}</h1>"]
    parts.append(f'<p class="small">Run folder files: trace script <a href="{href(os.path.basename(script))}">'
                 f"{esc(os.path.basename(script))}</a>"
                 + (f', run summary <a href="{href(name + ".txt")}">{esc(name + ".txt")}</a>' if folder.is_file(f"{name}.txt") else "")
                 + (', state log <a href="state.csv">state.csv</a>, measures <a href="gait.json">gait.json</a>'
                    if measures is not None else "") + ".</p>")
    for problem in problems + notes:
        parts.append(f'<p class="note">Not shown: {esc(problem)}</p>')

    if show_video:
        parts.append('<h2>The walk</h2>\n<video controls preload="metadata" width="960" '
                     f'src="video.mp4"></video>\n<p class="small">One frame per {FRAME_S * 1000:g} ms '
                     'of simulated time: the video plays in real time.</p>')

    def have(png):
        """a figure this report's step drew"""
        drawn = trace_drawn if png in trace_figures else gait_drawn
        return drawn and folder.is_file(png)

    if have("gait_diagram_strides.png"):
        parts.append("<h2>Gait diagram</h2>")
        parts.append(figure("gait_diagram_strides.png", "Stance (black) and swing (blank) of the six legs over "
                            "four strides, legs in the order of the body", 1200))
        if have("gait_diagram.png"):
            parts.append(figure("gait_diagram.png", "The same over the whole run; the dashed line marks the end "
                                "of the warm-up", 1200))

    if measures is not None:
        units = measures.get("units", {})
        rows = "".join(f"<tr><td>{esc(text)}</td><td class=\"num\">{esc(fmt(measures.get(key), units.get(key, '')))}"
                       f"</td><td>{esc(units.get(key, ''))}</td></tr>" for key, text in MEASURES)
        parts.append(f"<h2>Gait measures</h2>\n<p class=\"small\">From the state log, after the "
                     f"{esc(fmt(measures.get('warm_up'), 's'))} s warm-up.</p>\n"
                     f"<table><tr><th>measure</th><th>value</th><th>unit</th></tr>{rows}</table>")
        duty = measures.get("duty_factor", {})
        freq = measures.get("stride_frequency_per_leg", {})
        slip = measures.get("foot_slip_per_leg", {})
        leg_rows = "".join(
            f"<tr><td>{esc(label)} ({esc(leg)})</td><td class=\"num\">{esc(fmt(duty.get(leg), '1'))}</td>"
            f"<td class=\"num\">{esc(fmt(freq.get(leg), 'Hz'))}</td><td class=\"num\">{esc(fmt(slip.get(leg), 'm/s'))}</td></tr>"
            for leg, label in LEG_ORDER)
        parts.append("<table><tr><th>leg</th><th>duty factor</th><th>stride frequency (Hz)</th>"
                     f"<th>foot slip (m/s)</th></tr>{leg_rows}</table>")

    if have("track.png"):
        parts.append("<h2>Track and attitude</h2>")
        parts.append(figure("track.png", "The torso's track seen from above", 1100))
        if have("attitude.png"):
            parts.append(figure("attitude.png", "Torso height, roll, pitch and yaw", 1200))
        if have("joints.png"):
            parts.append(figure("joints.png", "Joint angles against their set-points", 1400))

    if params or speeds:
        parts.append("<h2>Run summary</h2>")
        if params:
            parts.append("<table><tr><th>gait parameter</th></tr>"
                         + "".join(f"<tr><td><code>{esc(line)}</code></td></tr>" for line in params) + "</table>")
        if speeds:
            mean = sum(s for _, s in speeds) / len(speeds)
            parts.append("<p>The controller's average speeds, one per 101 walking steps "
                         f"(mean {esc(f'{mean:.4f}')} m/s):</p>")
            parts.append("<table><tr><th>t (s)</th><th>average speed (m/s)</th></tr>"
                         + "".join(f'<tr><td class="num">{esc(f"{t:.3f}")}</td><td class="num">{esc(f"{s:.6f}")}</td></tr>'
                                   for t, s in speeds) + "</table>")

    if all(have(f) for f in trace_figures):
        captions = ["All six leg signals", "One axis per leg", "Left legs with their lift signals and the threshold",
                    "Right legs with their lift signals and the threshold"]
        parts.append("<h2>Trace figures</h2>\n<p class=\"small\">The trace script's own four figures.</p>")
        parts += [figure(f, c, 1000) for f, c in zip(trace_figures, captions)]
    parts.append("</body>\n</html>\n")

    page = os.path.join(run_dir, "report.html")
    try:
        safeio.write_text(page, "\n".join(parts))
    except OSError as e:
        raise cli.Failure(f"{page}: cannot be written ({e.strerror})") from None
    for problem in problems + notes:
        cli.say(PROG, f"{run_dir}: {problem}")
    print(page)
    return 1 if problems else 0


def measures_phase(params):
    """the phase lag in degrees from the summary's "phase = R (D)" line"""
    for line in params:
        m = re.match(r"phase\s*=\s*\S+\s*\(([-0-9.e+]+)\)", line)
        if m:
            return f"{float(m.group(1)):g} degrees"
    return ""
