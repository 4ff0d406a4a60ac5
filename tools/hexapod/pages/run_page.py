"""The page of one run, RUN_DIR/report.html (tools/report RUN_DIR; the tool
is hexapod.cli.report): the run's files found, measured and drawn, and
the page written beside them."""
import dataclasses
import io
import os
import re
import shlex
import stat
import statistics
import sys
from pathlib import Path

from ..base import cli, registry, robot
from ..io import files, provenance, replay, safeio
from ..io.runfolder import RunFolder
from ..gait import measures as gm
from ..gait.definitions import BLOCKED_BELOW_M_S, CHATTER_S
from ..figures import plots, trace
from ..figures.plots import FIGURES as GAIT_FIGURES
from . import html
from .html import figure, href

PROG = "report"

# the measures shown, in order: key, what it is
MEASURES = [(m.key, m.definition) for m in registry.WALK_SHOWN]
LEG_ORDER = robot.BODY_ORDER
# the steady window's measures shown, in order: key, what it is
STEADY_MEASURES = [(m.key, m.definition) for m in registry.STEADY_SHOWN]
# each push's measures shown, in order
RECOVERY_MEASURES = registry.RECOVERY_SHOWN
# why a page has no trace figures when it was asked for none
TRACE_LEFT_OUT = ("trace figures: left out (--no-trace-figures, as a sweep's run pages are made); "
                  "tools/report on this folder draws them")
# the page, and the measures file
PAGE = "report.html"
GAIT_JSON = "gait.json"
# the measures a sweep took of the run in its pool (hexapod.sweeps.runs), which the page shows when current
SWEEP_MEASURES = "measures.json"
# the code the measures come from: a measures file older than it is recomputed
MEASURES_CODE = [Path(__file__).absolute().parent.parent / "gait" / n
                 for n in ("measures.py", "arithmetic.py", "definitions.py")]
# a measures file is a few kilobytes: a larger one is no run's and not read
MEASURES_MAX_BYTES = 1 << 20
# the files beside the page the walk's figures are drawn from in the browser
WALK_FILES = [plots.WALK_DATA, plots.WALK_VIEW]
# the walk's figures: name, caption, size (px) as the PNG files have it
WALK_FIGURES = {
    "gait_diagram_strides": ("Stance (black) and swing (blank) of the six legs over four strides, legs in the order "
                             "of the body", 1200, 520),
    "gait_diagram": ("The same over the whole run; the dashed line marks the end of the warm-up", 1200, 520),
    "phases": ("The legs' lift phases after r0, stride by stride", 1200, 520),
    "track": ("The torso's track seen from above", 1100, 650),
    "attitude": ("Torso height, roll, pitch and yaw", 1200, 800),
    "joints": ("Joint angles against their set-points", 1400, 1500),
}
# what a run without its state log lacks
NO_STATE = "no gait diagram, track or gait measures"
# a frame of the video, at real-time playback: one per two 16 ms steps
FRAME_S = 0.032

# the page's parts (run_page.html, beside this module) and its style
PARTS = html.template_file("run_page.html")
STYLE = PARTS.style.render()


def step(what, make, problems):
    """make() (drawing figures); False, its failure noted as one line, when
    it fails"""
    try:
        make()
        return True
    except (cli.Failure, files.BadFile) as e:
        problems.append(f"{what}: {e}")
    except OSError as e:
        problems.append(f"{what}: {cli.os_error_text(e)}")
    return False


def draw_trace(folder, script, run_dir):
    """the trace script's four figures: the script read from the run folder
    and checked, then drawn from a copy of its checked lines"""
    with folder.open(Path(script).name) as f:
        checked = trace.check(script, f)

    def say(line, stream):
        if stream is sys.stderr:
            cli.say(PROG, line)
    trace.draw(checked, run_dir, script, say)


def run_file(folder, name, script_name, promised, what, lost, problems, notes):
    """True when the run folder's file name is this run's to show. It is
    not when it is missing, a link or another non-regular file, or older
    than the trace script (the stand-in closes both the state log and the
    video after the script: an older one is an earlier run's). Why not goes
    to problems where the report lacks a part it should have (a file the
    run promised: --expect-state, --expect-video), else to notes; lost:
    the parts that go with it."""
    st = folder.lstat(name)
    tail = f": {lost}" if lost else ""
    flag = "--expect-state" if what == "state log" else "--expect-video"
    missing = (f"{name} was promised ({flag}) but this run left none (the stand-in's \"[sim] \" line "
               "on the run's standard error says why)")
    if st is None:
        if promised:
            problems.append(missing + tail)
        elif what == "state log":
            problems.append(f"no state log {name} in the run folder (set HEXAPOD_SIM_STATE){tail}")
        return False
    if not stat.S_ISREG(st.st_mode):
        kind = "a link" if stat.S_ISLNK(st.st_mode) else "not a regular file"
        problems.append(f"{name} is {kind}: refused (nothing in a run folder is followed out of it){tail}")
        return False
    if st.st_mtime < folder.lstat(script_name).st_mtime:
        older = f"{name} is older than the trace script: an earlier run's {what}"
        (problems if promised else notes).append(older + ("; " + missing if promised else "") + tail)
        return False
    return True


# the columns the page reads of a state log: the measures' and the walk
# figures' joints (their other columns are the measures' too)
STATE_READ = gm.state_read(plots.WALK_JOINTS)


class State:
    """a run's state log as the page reads it: every column the measures and
    the walk's figures take parsed at once (files.read_state_table: the
    table a sweep's measures kept in this worker, where they read this very
    file) where the log is plain throughout, else, and for the figures where
    a joint's column is not all numbers, the exact reader's StateLog, whose
    every step then names the line at fault as it always has. f: the log
    open as text. BadFile when the log is none (read_state_log's refusals)."""

    def __init__(self, path, f):
        self.path = path
        self.log = None
        self.table = files.kept_state_table(f, **STATE_READ)
        text = None
        if self.table is None:
            text = f.read()
            try:
                self.table = files.read_state_table(path, stream=io.StringIO(text), **STATE_READ)
            except files.BadFile:
                pass
        if self.table is None or any(n in self.table.header and n not in self.table.columns
                                     for n in plots.WALK_JOINTS):
            if text is None:
                f.seek(0)
                text = f.read()
            self.log = files.read_state_log(path, gm.NEEDED, io.StringIO(text))
        self.settings = self.table.settings if self.table is not None else self.log.settings

    def mass(self):
        return files.header_number(self.path, self.settings, "total_mass_kg", hint=": pass --mass KG")

    def columns(self, names):
        if self.table is None:
            return self.log.columns(names)
        return {n: self.table.columns[n] for n in names}

    def measures(self, warm_up, mass):
        if self.table is None:
            return gm.measures(self.log, warm_up, mass)
        return gm.measure_table(self.table, warm_up, mass)

    def stance(self):
        if self.table is None:
            return gm.stance_intervals(self.log)
        return gm.stance_intervals_of(self.table.columns)

    def walk_columns(self):
        """the columns of the walk's figures (plots.walk_columns), with its refusals"""
        if self.log is not None:
            return plots.walk_columns(self.log)
        # the joints' columns are in the header (else the exact reader would be here)
        self.table_has(plots.WALK_COLUMNS)
        c = self.table.columns
        t = c["t_s"]
        if len(t) < 2:
            raise files.BadFile(self.path, "fewer than two rows: nothing to plot")
        back = (t[1:] <= t[:-1]).nonzero()[0]
        if len(back):
            k = int(back[0])
            raise files.time_goes_back(self.path, t[k + 1], t[k], self.table.first_line + k + 1)
        return {n: v for n, v in c.items() if n in plots.WALK_COLUMNS or n == "push"}

    def table_has(self, names):
        """BadFile, as StateLog.require says it, for the first of names the log has no column of"""
        missing = [n for n in names if n not in self.table.header]
        if missing:
            raise files.BadFile(self.path, f"not a state log of this robot: no column {missing[0]}")


def show_walk(state, run_dir, measured, world, shared_viewer=None):
    """the walk's figures drawn in the browser: their data and the sweep
    page's thumbnail (plots.write_walk) and the code that draws them
    (WALK_VIEW, linked to shared_viewer's copy as the replay's viewer is)"""
    plots.write_walk(state.walk_columns(), run_dir, gm.DEFAULT_WARM_UP_S, measured, world)
    source = Path(plots.__file__).absolute().parent / plots.WALK_VIEW
    target = Path(run_dir, plots.WALK_VIEW)
    if shared_viewer is not None:
        try:
            # the replay viewer's own checked link to the one shared copy
            replay._link_shared(source, shared_viewer, plots.WALK_VIEW, target)
            return
        except OSError:
            pass   # as the replay's viewer: a copy of its own
    safeio.copy_file(source, target)


def draw_pngs(state, run_dir, measured, world):
    """the walk's figures as PNG files (gnuplot: plots.FIGURES), for a paper"""
    plots.draw_walk_columns(state.walk_columns(), state.path, run_dir, gm.DEFAULT_WARM_UP_S, measured, world,
                            state.log)


def show_replay(folder, run_dir, script_name, problems, notes, shared_viewer=None, log=None):
    """the run's replay when the page can show it (checked and written again
    beside the page as the script it loads, replay.SHOWN, and three.js copied
    beside the page, or linked to shared_viewer's: replay.copy_viewer), else
    None with why not in problems or notes. Its gait strip draws the stance
    of the state log log (the gait measures' chatter filter), else the same
    filter on the replay's own contact flags"""
    name = replay.FILE
    if folder.lstat(name) is None:
        notes.append(f"no replay {name} in the run folder: no 3D replay (the stand-in writes it beside its "
                     "state log, or where HEXAPOD_SIM_REPLAY says)")
        return None
    if not run_file(folder, name, script_name, False, "replay", "no 3D replay", problems, notes):
        return None
    try:
        with folder.open(name, newline="") as f:
            data = replay.read(folder.where(name), f)
        stance = log.stance() if log is not None else None
        shown = replay.with_stance(data, CHATTER_S, stance)
        safeio.write_text(Path(run_dir, replay.SHOWN), replay.script(shown))
        replay.copy_viewer(run_dir, shared=shared_viewer)
        return data
    except files.BadFile as e:
        problems.append(f"replay: {e}: no 3D replay")
    except (OSError, UnicodeDecodeError) as e:
        text = cli.os_error_text(e) if isinstance(e, OSError) else f"{folder.where(name)}: not text"
        problems.append(f"replay: {text}: no 3D replay")
    return None


def taken_measures(folder, state_name, script_name, log, mass):
    """the gait measures of the run already taken (the sweep's measures.json,
    else an earlier page's gait.json) when one is this run's: a regular file
    no older than the state log, the trace script and the code that takes
    them, of this code's form (its units), for the log's mass, warm-up,
    walking rows and lowest torso height in the walk. None when none is, and
    the page takes them itself: it never shows another run's."""
    try:
        newest = max([folder.lstat(n).st_mtime for n in (state_name, script_name)]
                     + [os.stat(p).st_mtime for p in MEASURES_CODE])
    except OSError:
        return None
    units = gm.ALL_UNITS
    walk = None
    for name in (SWEEP_MEASURES, GAIT_JSON):
        try:
            st = folder.lstat(name)
            if (st is None or not stat.S_ISREG(st.st_mode) or st.st_mtime < newest
                    or st.st_size > MEASURES_MAX_BYTES):
                continue
            values = folder.read_json(name, MEASURES_MAX_BYTES)
        except (files.BadFile, OSError):
            continue
        if gm.shape_problem(values) is not None or values.get("units") != units:
            continue
        if walk is None:
            c = log.columns(["t_s", "y_m"])
            heights = [y for t, y in zip(c["t_s"], c["y_m"]) if t >= gm.DEFAULT_WARM_UP_S - 1e-9]
            walk = (gm.DEFAULT_WARM_UP_S, mass, len(heights), min(heights) if len(heights) >= 2 else None)
        if tuple(values.get(k) for k in ("warm_up", "mass", "rows", "min_height")) == walk:
            return values
    return None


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


@dataclasses.dataclass
class RunView:
    """what a run's page shows, gathered from its folder: render makes the
    page of it alone, reading no file"""
    title: str
    script_name: str
    summary_name: object   # the run summary's name where the folder has one, else None
    measures: object       # the measures object shown, None for none
    shown_replay: object   # the replay shown (replay.read), None for none
    facts: str             # run.json's table, "" for none
    said: list             # the parts not shown, each with why
    show_video: bool
    drawn: set             # the figures this report drew
    params: list           # the run summary's gait parameters
    speeds: list           # and its (t, average speed)
    trace_figures: list    # the names of the trace script's figures
    state_name: str = "state.csv"   # the state log's name: state.csv, or a sweep's state.csv.gz
    state_kept: bool = True         # False: a sweep removes the log once the page is made (linked to nothing)
    walk_shown: bool = False   # the walk's figures' data and code lie beside the page


def render(view):
    """the page of a run, as text: pure, from a RunView"""
    v = view
    measures = v.measures
    more = [PARTS.files_summary.render(href=href(v.summary_name), name=v.summary_name) if v.summary_name else "",
            (PARTS.files_state.render(href=href(v.state_name), name=v.state_name) if v.state_kept else
             PARTS.files_state_not_kept.render(name=v.state_name)) if measures is not None else "",
            PARTS.files_replay.render(href=href(replay.FILE), name=replay.FILE) if v.shown_replay is not None else ""]
    parts = [PARTS.files.render(script_href=href(v.script_name), script=v.script_name, more=html.join(more))]
    if v.facts:
        parts.append(v.facts)
    parts += [html.NOTE.render(text=problem) for problem in v.said]

    if v.show_video:
        parts.append(PARTS.video.render(frame_ms=f"{FRAME_S * 1000:g}"))

    if v.shown_replay is not None:
        parts.append(replay_section(v.shown_replay))

    def have(png):
        """a figure this report's step drew"""
        return png in v.drawn

    def walk_figure(name):
        """a walk's figure drawn in the browser, its PNG file linked where this report drew one"""
        caption, width, height = WALK_FIGURES[name]
        drawn = PARTS.walk_png.render(href=href(name + ".png"), name=name + ".png") if have(name + ".png") else ""
        return PARTS.walk_figure.render(name=name, caption=caption, width=width, height=height, png=drawn)

    if v.walk_shown:
        parts.append(html.heading("Gait diagram"))
        parts.append(PARTS.walk_note.render())
        parts += [walk_figure("gait_diagram_strides"), walk_figure("gait_diagram")]

    if measures is not None:
        units = measures.get("units", {})
        rows = [html.MEASURE_ROW.render(text=text, value=fmt(measures.get(key), units.get(key, "")),
                                        unit=units.get(key, "")) for key, text in MEASURES]
        parts.append(PARTS.walk_measures.render(warm_up=fmt(measures.get("warm_up"), "s"), rows=html.join(rows)))
        duty = measures.get("duty_factor", {})
        freq = measures.get("stride_frequency_per_leg", {})
        slip = measures.get("foot_slip_per_leg", {})
        rows = [PARTS.walk_leg_row.render(label=label, leg=leg, duty=fmt(duty.get(leg), "1"),
                                          frequency=fmt(freq.get(leg), "Hz"), slip=fmt(slip.get(leg), "m/s"))
                for leg, label in LEG_ORDER]
        parts.append(PARTS.walk_legs.render(rows=html.join(rows)))
        # an intact robot that nothing pushed has "" for both: nothing to say
        said = [f"{k} {measures[k]}" for k in ("damage", "pushes") if isinstance(measures.get(k), str) and measures[k]]
        missing = measures.get("missing_legs")
        if isinstance(missing, list) and missing:
            said.append("no foot (removed): " + ", ".join(str(leg) for leg in missing))
        if said:
            parts.append(PARTS.conditions.render(text="; ".join(said)))

    steady = measures.get("steady") if measures is not None else None
    if measures is not None and not steady:
        parts.append(PARTS.no_steady.render(note=measures.get("steady_note") or "n/a"))
    if steady:
        units = measures.get("units", {}).get("steady", {})
        rows = [html.MEASURE_ROW.render(text=text, value=fmt(steady.get(key), units.get(key, "")),
                                        unit=units.get(key, "")) for key, text in STEADY_MEASURES]
        waves = steady.get("wave_direction") or {}
        parts.append(PARTS.steady.render(
            strides=fmt(steady.get("strides"), "1"), start=fmt(steady.get("start"), "s"),
            end=fmt(steady.get("end"), "s"), energy_method=measures.get("energy_method") or "n/a",
            left=waves.get("left", "n/a"), right=waves.get("right", "n/a"), rows=html.join(rows)))
        phase, spread = steady.get("lift_phase") or {}, steady.get("lift_phase_spread") or {}
        rows = [PARTS.steady_leg_row.render(label=label, leg=leg, phase=fmt(phase.get(leg), "deg"),
                                            spread=fmt(spread.get(leg), "deg")) for leg, label in LEG_ORDER]
        parts.append(PARTS.steady_legs.render(rows=html.join(rows)))
        if measures.get("blocked") is True:
            parts.append(PARTS.blocked.render(speed=fmt(steady.get("net_speed"), "m/s"),
                                              floor=f"{BLOCKED_BELOW_M_S:g}"))
    if v.walk_shown:
        parts.append(PARTS.coordination.render())
        parts.append(walk_figure("phases"))
    if measures is not None:
        parts += recovery_parts(measures)

    if v.walk_shown:
        parts.append(html.heading("Track and attitude"))
        parts += [walk_figure("track"), walk_figure("attitude"), walk_figure("joints")]

    if v.params or v.speeds:
        parts.append(html.heading("Run summary"))
        if v.params:
            parts.append(PARTS.parameters.render(rows=html.join(PARTS.parameter_row.render(line=line)
                                                                for line in v.params)))
        if v.speeds:
            mean = statistics.fmean(s for _, s in v.speeds)
            net = measures.get("net_speed") if measures is not None else None
            why = PARTS.speeds_why.render(net=fmt(net, "m/s")) if isinstance(net, (int, float)) else ""
            parts.append(PARTS.speeds.render(mean=f"{mean:.4f}", why=why))
            parts.append(PARTS.speed_table.render(rows=html.join(
                PARTS.speed_row.render(t=f"{t:.3f}", speed=f"{s:.6f}") for t, s in v.speeds)))

    if all(have(f) for f in v.trace_figures):
        captions = ["All six leg signals", "One axis per leg", "Left legs with their lift signals and the threshold",
                    "Right legs with their lift signals and the threshold"]
        parts.append(PARTS.trace.render())
        parts += [figure(f, c, 1000) for f, c in zip(v.trace_figures, captions)]
    loaded = (replay.LOADED if v.shown_replay is not None else []) + (WALK_FILES if v.walk_shown else [])
    if loaded:
        parts.append(html.join((PARTS.script.render(src=name) for name in loaded), "\n"))
    return html.page(v.title, STYLE, parts)


def recovery_parts(measures):
    """the page's recovery table, one row per push, and its touched list:
    nothing for a log without the push or first_touch column"""
    parts = []
    entries = measures.get("recovery")
    units = measures.get("units", {}).get("recovery", {})
    if isinstance(entries, list) and entries:
        heads = [PARTS.head.render(text="push")] + [
            PARTS.head.render(text=m.label + (f" ({m.unit})" if m.unit not in ("", "1") else ""))
            for m in RECOVERY_MEASURES]
        rows = []
        for e in entries:
            cells = [PARTS.num.render(text=fmt(e.get("push"), "1"))]
            for m in RECOVERY_MEASURES:
                value = e.get(m.key)
                text = ("yes" if value else "no") if isinstance(value, bool) else fmt(value, units.get(m.key, ""))
                cells.append(PARTS.num.render(text=text))
            rows.append(PARTS.row.render(cells=html.join(cells)))
        items = [PARTS.item.render(label=m.label, text=m.definition) for m in RECOVERY_MEASURES]
        parts.append(PARTS.recovery.render(pushes=measures.get("pushes") or "n/a", heads=html.join(heads),
                                           rows=html.join(rows), definitions=html.join(items)))
    touched = measures.get("touched")
    if isinstance(touched, list):
        if touched:
            rows = [PARTS.row.render(cells=html.join([PARTS.cell.render(text=e.get("geom", "")),
                                                      PARTS.cell.render(text=e.get("robot_geom", "")),
                                                      PARTS.num.render(text=fmt(e.get("t_s"), "s"))]))
                    for e in touched]
            parts.append(PARTS.touched.render(rows=html.join(rows)))
        else:
            parts.append(PARTS.touched_none.render())
    return parts


def replay_section(data):
    """the page's replay: the 3D view, its controls and the gait strip"""
    speeds = [(PARTS.replay_speed_chosen if s == "1" else PARTS.replay_speed).render(speed=s)
              for s in ("0.25", "0.5", "1", "2", "4")]
    seed = PARTS.replay_seed.render(seed=data["seed"]) if data.get("seed") is not None else ""
    return PARTS.replay.render(speeds=html.join(speeds), world=data.get("world", ""), seed=seed,
                               frame_ms=f"{data['frame_s'] * 1000:g}")


def run_page(run_dir, title=None, expect_state=False, expect_video=False, trace_figures=True, shared_viewer=None,
             png=False):
    """write the page of the run folder run_dir; (its path, problems, notes):
    the parts it lacks because a step failed, and those left out for
    another reason. title: the page's (default: from the run);
    expect_state, expect_video: the run was asked for that file, so that a
    missing one is a problem; trace_figures: draw the trace script's
    figures (Octave), else say they are left out; shared_viewer: the folder
    of a sweep's one copy of the replay's viewer (replay.copy_viewer) and
    of the walk's figures' code, None for a copy of the page's own; png:
    draw the walk's figures as PNG files too (gnuplot), each linked under
    its figure"""

    # 1. the run's files
    folder = RunFolder(run_dir)
    run = Path(run_dir)
    scripts = [run / n for n in folder.files() if n.startswith("Robot_") and n.endswith(".m")]
    if not scripts:
        raise cli.UsageError(f"{run_dir}: no trace script Robot_<name>.m in this folder")
    if len(scripts) > 1:
        raise cli.UsageError(f"{run_dir}: several trace scripts ({', '.join(s.name for s in scripts)}); "
             "one run per folder")
    script = scripts[0]
    script_name = script.name
    name = script_name[len("Robot_"):-len(".m")]
    # the state log plain or gzip (state.csv.gz, a sweep's)
    state_name, video_name = files.state_log_name(folder) or files.STATE_LOG_NAMES[1], "video.mp4"
    problems = []
    notes = []   # parts left out that no step of this report failed to make
    trace_names = [f"{name}_figure{n}.png" for n in range(1, 5)]
    # a sweep that kept no state log made the page while it had it: a page
    # made again without it would lose its figures and measures
    not_kept = files.state_log_not_kept(folder) if folder.lstat(state_name) is None else None
    if not_kept is not None and folder.lstat(PAGE) is not None:
        raise cli.Failure(f"{run_dir}: {not_kept}; its page {PAGE} stays as it was made then")
    # measures already taken of this run are read before an earlier page's go
    log = taken = None
    if not_kept is not None:
        notes.append(f"{not_kept}: {NO_STATE}")
    elif run_file(folder, state_name, script_name, expect_state, "state log", NO_STATE, problems, notes):
        try:
            with files.open_state_log(run / state_name, folder.open(state_name, binary=True)) as f:
                log = State(run / state_name, f)
            taken = taken_measures(folder, state_name, script_name, log, log.mass())
        except files.BadFile as e:
            if log is None:
                problems.append(f"state log: {e}: {NO_STATE}")
        except OSError as e:
            problems.append(f"state log: {cli.os_error_text(e)}: {NO_STATE}")
            log = None
    # an earlier report's figures go first: the page shows only what this one
    # made; its page before them, so that no page links a figure that is gone
    for old in [PAGE] + GAIT_FIGURES + WALK_FILES + [GAIT_JSON] + trace_names + [replay.SHOWN] + replay.COPIED:
        path = run / old
        if os.path.lexists(path):
            try:
                os.remove(path)
            except OSError as e:
                raise cli.Failure(f"{path}: an earlier report's file cannot be removed ({e.strerror})") from None

    # 2. the run's files and the figures made from them
    measures = None
    gait_drawn = trace_drawn = walk_shown = False
    if log is not None:
        try:
            measures = taken or log.measures(gm.DEFAULT_WARM_UP_S, log.mass())
            taken = measures
            safeio.write_json(run / GAIT_JSON, measures)
            if measures.get("walk_note"):
                notes.append(f"gait measures: the run is too short for gait measures: {measures['walk_note']}")
                measures = None
        except files.BadFile as e:
            problems.append(f"gait measures: {e}")
            measures = None
        except OSError as e:
            problems.append(f"gait measures: {cli.os_error_text(e)}")
            measures = None
    # the replay first: the track draws the world's objects it names
    shown_replay = show_replay(folder, run_dir, script_name, problems, notes, shared_viewer, log)
    if log is not None:
        world = shown_replay["elements"] if shown_replay is not None else None
        walk_shown = step("gait figures", lambda: show_walk(log, run_dir, taken, world, shared_viewer), problems)
        if png:
            gait_drawn = step("gait plots", lambda: draw_pngs(log, run_dir, taken, world), problems)
    if trace_figures:
        trace_drawn = step("trace figures", lambda: draw_trace(folder, script, run_dir), problems)
    else:
        notes.append(TRACE_LEFT_OUT)
    show_video = run_file(folder, video_name, script_name, expect_video, "video", "", problems, notes)
    params, speeds = [], []
    summary = f"{name}.txt"
    if folder.lstat(summary) is None:
        problems.append(f"no run summary {summary} in the run folder")
    else:
        try:
            params, speeds = read_summary(folder, summary)
        except files.BadFile as e:
            problems.append(f"run summary: {e}")
        except OSError as e:
            problems.append(f"run summary: {cli.os_error_text(e)}")

    facts = run_facts(folder, problems)
    title = title or f"Run of {name}" + (f", phase lag {measures_phase(params)}" if measures_phase(params) else "")
    drawn = {png for png in GAIT_FIGURES + trace_names
             if (trace_drawn if png in trace_names else gait_drawn) and folder.is_file(png)}
    view = RunView(title=title, script_name=script_name, summary_name=summary if folder.is_file(summary) else None,
                   measures=measures, shown_replay=shown_replay, facts=facts, said=problems + notes,
                   show_video=show_video, drawn=drawn, params=params, speeds=speeds, trace_figures=trace_names,
                   state_name=state_name, state_kept=files.state_log_not_kept(folder) is None,
                   walk_shown=walk_shown)

    # 3. the page
    page = run / PAGE
    try:
        safeio.write_text(page, render(view))
    except OSError as e:
        raise cli.Failure(f"{page}: cannot be written ({e.strerror})") from None
    return page, problems, notes


def fact_text(value):
    """one fact of run.json as the page shows it"""
    if isinstance(value, list):
        return shlex.join(str(v) for v in value)
    if isinstance(value, dict):
        return ", ".join(f"{k}={v}" for k, v in value.items())
    return "none" if value is None else str(value)


def run_facts(folder, problems):
    """the table of run.json's facts, or "": nothing said when the folder
    has no run.json (a run of the controller alone), a problem when it is no
    JSON object or cannot be read"""
    try:
        facts = provenance.read(folder)
    except FileNotFoundError:
        return ""
    except files.BadFile as e:
        problems.append(f"run facts: {e}")
        return ""
    except OSError as e:
        problems.append(f"run facts: {cli.os_error_text(e)}")
        return ""
    shown = dict(facts)
    # a run with a setting that changes what it does is no plain run of its world
    settings = facts.get("settings")
    changes = provenance.changes_text(settings) if isinstance(settings, dict) else ""
    if changes and isinstance(facts.get("world"), str):
        shown["world"] = f"{facts['world']} (+ {changes})"
    if isinstance(settings, dict) and "non_default" not in facts:
        shown["non_default"] = provenance.non_default(settings)
    rows = [PARTS.fact_row.render(name=name, value=fact_text(shown[key]))
            for key, name in provenance.FACTS if key in shown and shown[key] not in ({}, None)]
    return PARTS.facts.render(href=href(provenance.RUN_FILE), name=provenance.RUN_FILE, rows=html.join(rows))


def measures_phase(params):
    """the phase lag in degrees from the summary's "phase = R (D)" line"""
    for line in params:
        m = re.match(r"phase\s*=\s*\S+\s*\(([-0-9.e+]+)\)", line)
        if m:
            return f"{float(m.group(1)):g} degrees"
    return ""
