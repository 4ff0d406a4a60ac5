"""The figures: the sweep's plot and map, and the figures of a walk
(plot_walk; tools/plot-gait is hexapod.cli.plot_gait), drawn by gnuplot;
and the walk's figures' data for a run's page, which walk_view.js (beside
this module) draws in the browser (write_walk).

Every gnuplot figure is drawn by fixed gnuplot code on data files in a
scratch folder, and reaches its final name whole (safeio) or not at all.
"""
import os
import shutil
import statistics
import tempfile
from pathlib import Path

from ..base import cli, processes, robot
from ..io import files, replay, safeio, summary
from ..gait import measures as gm

PROG = "plot-gait"
GNUPLOT_MISSING = "gnuplot not found: install Debian's gnuplot-nox package (bash tools/setup)"
# rows of the gait diagram from the top: left front to rear, right front to
# rear, as the legs sit on the body seen from above with the front up
BODY_ORDER = robot.BODY_ORDER
JOINT_ORDER = [f"{kind}_{leg}" for leg, _ in BODY_ORDER for kind in robot.JOINT_KINDS]
FIGURES = ["gait_diagram.png", "gait_diagram_strides.png", "track.png", "attitude.png", "joints.png", "phases.png"]
# the world's geoms the track draws as outlines, seen from above (the
# ground, a plane or a height field, is not drawn; a mesh is not in the replay)
OUTLINED = ("box", "cylinder", "capsule", "sphere", "ellipsoid")
# the track's frame takes in the parts of the world's objects this close to the track (m)
OBJECTS_NEAR_M = 0.5
STRIDES_SHOWN = 4


# --- gnuplot ------------------------------------------------------------------


def have_gnuplot():
    return shutil.which("gnuplot") is not None


def gnuplot(work, arguments, env=None):
    """gnuplot ARGUMENTS in the folder work; None when it succeeded, else its
    last line of complaint"""
    done = processes.run(["gnuplot"] + arguments, cwd=work, env=env)
    if done.returncode == 0:
        return None
    return (done.stderr.strip().splitlines() or ["gnuplot failed"])[-1]


# a PNG file's first 8 bytes, and its last 12: the IEND chunk
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_END = b"\x00\x00\x00\x00IEND\xaeB`\x82"


def png_complete(path):
    """True for a PNG file written to its end (a program that ran out of
    space may leave a cut one and still exit 0)"""
    try:
        with open(path, "rb") as f:
            head = f.read(len(PNG_SIGNATURE))
            f.seek(0, os.SEEK_END)
            if f.tell() < len(PNG_SIGNATURE) + len(PNG_END):
                return False
            f.seek(-len(PNG_END), os.SEEK_END)
            return head == PNG_SIGNATURE and f.read() == PNG_END
    except OSError:
        return False


def place(work, name, target):
    """the figure work/name, whole, at target; False when the program left
    none or no whole PNG"""
    source = Path(work, name)
    if not source.is_file() or not png_complete(source):
        return False
    safeio.copy_file(source, target)
    return True


# --- the sweep's plot and map ---------------------------------------------------


# fixed gnuplot code: it names only files in its own working folder
GNUPLOT_SWEEP = """\
set terminal pngcairo size {width},600 font "FreeSans,11"
set output "{output}"
set title "{title} (" . seconds . " s runs)\\n{note}"
set xlabel "phase lag between neighbouring legs (degrees)"
set ylabel "{ylabel}"
set grid
set key {key}
set offsets graph 0.03, graph 0.03, graph 0.05, graph 0.05
"""
GNUPLOT_SCRIPT = GNUPLOT_SWEEP.format(
    width=900, output="sweep.png", title="Reported walking speed against phase lag",
    note="bars: min to max; no state logs, so no net speed",
    ylabel="reported speed (path length, m/s), mean of the averages after the first", key="top left")
# over worlds: one curve per world, the key outside the plot
GRID_NOTE = "bars: least to greatest over the seeds (windows too short to rank by left out)"
GNUPLOT_GRID_SCRIPT = GNUPLOT_SWEEP.format(
    width=1100, output="sweep.png", title="Net speed against phase lag on each world", note=GRID_NOTE,
    ylabel="net speed (m/s): displacement along the heading over the walk", key="outside right top")
GNUPLOT_COT_SCRIPT = GNUPLOT_SWEEP.format(
    width=1100, output="sweep_cot.png", title="Cost of transport against phase lag on each world (lower is cheaper)",
    note=GRID_NOTE, ylabel="cost of transport over the steady window (positive work / (m g distance))",
    key="outside right top")
GNUPLOT_REPORTED_GRID_SCRIPT = GNUPLOT_SWEEP.format(
    width=1100, output="sweep.png", title="Reported walking speed against phase lag on each world",
    note="no run has gait measures, so no net speed; the reported speed counts path length",
    ylabel="reported speed (path length, m/s)", key="outside right top")
# one colour per world, then the same colours with dots
CURVE_COLOURS = ("#9400d3", "#009e73", "#56b4e9", "#e69f00", "#d4c200", "#0072b2", "#e51e10",
                 "#000000", "#a0522d", "#808080", "#ff69b4", "#2e8b57")
# one plot element per data file that has rows
GNUPLOT_OK = '"ok.dat" using 1:2:3:4 with yerrorlines lw 2 pt 7 title "runs that ended in order"'
GNUPLOT_MARKED = ('"marked.dat" using 1:2:3:4 with yerrorbars pt 6 ps 2 lc rgb "red" '
                  'title "failed, blocked or incomplete runs"')
GNUPLOT_REPORTED_KEY = 'NaN with lines dt 2 lw 1.5 lc rgb "#606060" title "dashed: reported speed (path length)"'


def numbers_row(values):
    return " ".join(repr(float(v)) for v in values) + "\n"


def draw_plot(path, runs, seconds):
    """sweep.png: the reported speed of a single world's runs; over worlds
    the net speed of each world's gaits with the reported speed dashed, or
    the reported speed alone where no run has measures. False when there is
    nothing to draw"""
    if not runs[0].world.grid:
        have = [r for r in sorted(runs, key=lambda r: r.phase) if r.result.speeds]
        if not have:
            return False

        def speeds(r):
            s = r.result.speeds
            return numbers_row((r.phase, statistics.fmean(s), min(s), max(s)))
        data_files = [("ok.dat", GNUPLOT_OK, [r for r in have if r.result.ok]),
                      ("marked.dat", GNUPLOT_MARKED, [r for r in have if not r.result.ok])]
        sweep_gnuplot(path, "sweep.png", GNUPLOT_SCRIPT, data_files, speeds, seconds)
        return True
    if any("net_speed" in r.result.measures for r in runs):
        return draw_gait_curves(path, "sweep.png", GNUPLOT_GRID_SCRIPT, runs, "net_speed", seconds, reported=True)
    return draw_reported_curves(path, runs, seconds)


# the most curves a figure of the sweep draws, one a world: more would share
# colours and bury each other and the key; a sweep of more worlds draws this
# many of them, evenly spaced in the table's order (its map shows every one)
MAX_CURVES = len(CURVE_COLOURS)


def evenly_spaced(items, most=MAX_CURVES):
    """at most most of the items, the first and the last among them, the rest
    evenly spaced between; all of them when there are no more"""
    if len(items) <= most:
        return list(items)
    return [items[round(i * (len(items) - 1) / (most - 1))] for i in range(most)]


def curves_note(script, shown, total):
    """script with its title saying how many of the worlds its curves show"""
    if shown == total:
        return script
    # a line of its own: beside the grid's note it ran past the plot's left edge
    return script.replace(' s runs)\\n', f' s runs)\\n{shown} of {total} worlds drawn, evenly spaced (the map '
                          'shows every one)\\n', 1)


def world_curves(runs):
    """([(colour, dashes, label, its gaits)], the number of worlds): one curve
    per world name, in the table's order, at most MAX_CURVES of them (evenly_spaced)"""
    worlds = {}
    for g in summary.gaits(runs):
        worlds.setdefault(g.label, []).append(g)
    curves = []
    for i, (label, gaits) in enumerate(evenly_spaced(list(worlds.items()))):
        curves.append((CURVE_COLOURS[i % len(CURVE_COLOURS)], 1 + i // len(CURVE_COLOURS),
                       summary.world_title(gaits), gaits))
    return curves, len(worlds)


def draw_gait_curves(path, name, script, runs, key, seconds, reported=False):
    """one curve per world of its gaits' mean of key over the seeds with bars
    from the least to the greatest (summary.Gait.ranked_statistics), the
    failed runs' values apart in red; with
    reported, each world's mean reported speed dashed in its colour.
    False when no gait has key"""
    data_files = []
    curves, total = world_curves(runs)
    shown = {id(r) for _, _, _, gaits in curves for g in gaits for r in g.runs}
    for i, (colour, dashes, title, gaits) in enumerate(curves):
        points = []
        for g in gaits:
            s = g.ranked_statistics(key)
            if s is not None:
                points.append((g.phase, *s))
        data_files.append((f"world{i}.dat", f'"world{i}.dat" using 1:2:3:4 with yerrorlines lw 2 pt 7 '
                           f'lc rgb "{colour}" dt {dashes} title "{title}"', points))
        if reported:
            speeds = [(g.phase, statistics.fmean([statistics.fmean(r.result.speeds) for r in g.runs if r.result.ok]))
                      for g in gaits if any(r.result.ok for r in g.runs)]
            data_files.append((f"reported{i}.dat", f'"reported{i}.dat" using 1:2 with lines lw 1.5 dt 2 '
                               f'lc rgb "{colour}" notitle', speeds))
    if not any(members for name_, _, members in data_files if name_.startswith("world")):
        return False
    if reported and any(members for name_, _, members in data_files if name_.startswith("reported")):
        data_files.append(("", GNUPLOT_REPORTED_KEY, [()]))
    marked = [(r.phase, v, v, v) for r in runs if not r.result.ok and id(r) in shown
              for v in [r.result.measures.get(key)] if v is not None]
    data_files.append(("marked.dat", GNUPLOT_MARKED, marked))
    sweep_gnuplot(path, name, curves_note(script, len(curves), total), data_files, numbers_row, seconds)
    return True


def draw_reported_curves(path, runs, seconds):
    """sweep.png over worlds without gait measures: each world's (and
    seed's) mean reported speed"""
    have = [r for r in sorted(runs, key=lambda r: (r.world.index, r.phase)) if r.result.speeds]
    if not have:
        return False
    data_files = []
    worlds = [w for _, w in sorted({r.world.index: r.world for r in have}.items())]
    shown = evenly_spaced(worlds)
    for i, world in enumerate(shown):
        colour = CURVE_COLOURS[i % len(CURVE_COLOURS)]
        data_files.append((f"world{i}.dat", f'"world{i}.dat" using 1:2 with linespoints lw 2 pt 7 '
                           f'lc rgb "{colour}" dt {1 + i // len(CURVE_COLOURS)} title "{world.title}"',
                           [(r.phase, statistics.fmean(r.result.speeds)) for r in have if r.world is world and r.result.ok]))
    s = [(r.phase, statistics.fmean(r.result.speeds), min(r.result.speeds), max(r.result.speeds))
         for r in have if not r.result.ok and r.world in shown]
    data_files.append(("marked.dat", GNUPLOT_MARKED, s))
    sweep_gnuplot(path, "sweep.png", curves_note(GNUPLOT_REPORTED_GRID_SCRIPT, len(shown), len(worlds)), data_files,
                  numbers_row, seconds)
    return True


def draw_cot(path, runs, seconds):
    """sweep_cot.png: the steady window's cost of transport of each world's
    gaits; False when no run has one"""
    return draw_gait_curves(path, "sweep_cot.png", GNUPLOT_COT_SCRIPT, runs, "steady_cost_of_transport", seconds)


GNUPLOT_HILDEBRAND = GNUPLOT_SWEEP.format(
    width=1100, output="sweep_hildebrand.png",
    title="Duty factor against the phase of each leg after its front neighbour, one point per run",
    note="labels: the phase lag; red rings: runs failed or blocked",
    ylabel="neighbour phase: a side's rear leg's lift after its front neighbour's (degrees)",
    key="outside right top").replace(
    'set xlabel "phase lag between neighbouring legs (degrees)"',
    'set xlabel "duty factor over the steady window (mean over the legs)"') + """\
set yrange [0:360]
set ytics 0, 60, 360
"""


# the most points of the Hildebrand plot labelled by their phase lag
MAX_LABELLED_POINTS = 200


def draw_hildebrand(path, runs, seconds):
    """sweep_hildebrand.png: each run's steady duty factor against its
    neighbour phase (hexapod.gait: the circular mean over the four pairs of
    neighbours along a side), the runs of each world in its colour, labelled
    by their phase lag; the runs not ok ringed in red. False when no run has
    both"""
    have = [r for r in runs if "steady_mean_duty_factor" in r.result.measures
            and "steady_neighbour_phase" in r.result.measures]
    if not have:
        return False

    def point(r):
        m = r.result.measures
        return f"{m['steady_mean_duty_factor']!r} {m['steady_neighbour_phase']!r} {r.name}\n"
    data_files = []
    curves, total = world_curves(runs)
    have = {id(r): r for r in have}
    chosen = [(colour, title, [r for g in gaits for r in g.runs if id(r) in have]) for colour, _, title, gaits in curves]
    # each point labelled by its phase lag, unless the labels would cover one another
    labelled = sum(len(members) for _, _, members in chosen) <= MAX_LABELLED_POINTS
    for i, (colour, title, members) in enumerate(chosen):
        ok = [r for r in members if r.result.ok]
        data_files.append((f"world{i}.dat", f'"world{i}.dat" using 1:2 with points pt 7 ps 1.3 lc rgb "{colour}" '
                           f'title "{title}"', ok))
        if labelled:
            data_files.append((f"world{i}.dat", f'"world{i}.dat" using 1:2:3 with labels offset 0.9,0.6 '
                               f'font "FreeSans,8" tc rgb "{colour}" notitle', ok))
    marked = [r for _, _, members in chosen for r in members if not r.result.ok]
    data_files.append(("marked.dat", '"marked.dat" using 1:2 with points pt 6 ps 2 lc rgb "red" '
                       'title "failed or blocked runs"', marked))
    script = curves_note(GNUPLOT_HILDEBRAND, len(curves), total)
    if not labelled:
        script = script.replace("labels: the phase lag; ", "", 1)
    sweep_gnuplot(path, "sweep_hildebrand.png", script, data_files, point, seconds)
    return True


def sweep_gnuplot(path, name, script, data_files, row, seconds):
    """run the fixed script on data files in a temporary folder; the picture
    it prints as name is placed at path. data_files: (file, plot element,
    members), each member a row by row(member); a file without members is
    left out, a file named "" is a key entry alone"""
    if not have_gnuplot():
        raise cli.Failure(GNUPLOT_MISSING)
    with tempfile.TemporaryDirectory(prefix="sweep-plot.") as work:
        elements = []
        for data, element, members in data_files:
            if not members:
                continue
            elements.append(element)
            if not data:
                continue
            with open(Path(work, data), "w") as f:
                for r in members:
                    f.write(row(r))
        with open(Path(work, "plot.gp"), "w") as f:
            f.write(script + "plot " + ", ".join(elements) + "\n")
        done = processes.run(["gnuplot", "-e", f"seconds='{cli.number_text(seconds)}'", "plot.gp"], cwd=work)
        if done.returncode != 0 or not place(work, name, path):
            raise cli.Failure("gnuplot failed: " + " ".join(done.stderr.split()))


# the heat map: phase across, one row per world (and seed), each cell coloured by its value
GNUPLOT_MAP = """\
set terminal pngcairo size 1100,{height} font "FreeSans,11"
set output "{output}"
set title "{title} by phase lag and {rows} (" . seconds . " s runs; blank: no value{note})"
set xlabel "phase lag between neighbouring legs (degrees)"
set ylabel "{ylabel}"
set cblabel "{quantity}"
set palette defined {palette}
set xrange [{xmin}:{xmax}]
set yrange [{yrange}]
set ytics ({ytics})
set xtics {xstep}
set tics out nomirror
unset key
"""
PALETTE = '(0 "#2c105c", 0.35 "#b83c72", 0.7 "#f68f46", 1 "#f6f6a0")'
# the cost of transport: light is good, as on the speed map
PALETTE_REVERSED = '(0 "#f6f6a0", 0.3 "#f68f46", 0.65 "#b83c72", 1 "#2c105c")'


# the unit of each parameter of the world families, for a map's axis ("" for none)
PARAMETER_UNITS = {("slope", "angle"): "deg", ("rough", "height"): "m", ("rough", "seed"): "",
                   ("steps", "height"): "m", ("ice", "friction"): "", ("payload", "mass"): "kg"}


def varied_parameter(worlds):
    """(family, key) when the worlds are one family's, alike but in the one
    parameter key, which takes two values or more; else None. A key every
    world takes that a world leaves out has its default there (a range of
    torque_scale through 1 names that world flat)"""
    if not worlds or any(w.family is None for w in worlds) or len({w.family for w in worlds}) > 1:
        return None
    keys = list(dict.fromkeys(k for w in worlds for k, _ in w.parameters))
    if any(w.parameter(k) is None for w in worlds for k in keys):
        return None
    varied = [k for k in keys if len({w.parameter(k) for w in worlds}) > 1]
    return (worlds[0].family, varied[0]) if len(varied) == 1 else None


def map_rows(worlds):
    """(what the rows are, the y axis's label, each world's tic): the world,
    or the one parameter a sweep of one family varies, with its unit, its
    values rising up the map"""
    varied = varied_parameter(worlds)
    if varied is None:
        return "world", "world", [w.title for w in worlds]
    family, key = varied
    unit = PARAMETER_UNITS.get(varied, "")
    tics = [w.parameter(key) + ("" if w.seed is None or w.seed_given else f" seed {w.seed}") for w in worlds]
    return f"{family} {key}", f"{family} {key}" + (f" ({unit})" if unit else ""), tics


# a map's rows of cells: MAP_ROW_PX high each, lower so that all of them
# take at most MAP_ROWS_PX; at most MAX_MAP_TICS named on the axis; a
# cell's figure is written in it only with at most MAX_LABELLED_PHASES
# phases across (1100 pixels: 44 a cell) and rows MIN_LABELLED_ROW_PX high
MAP_ROW_PX = 60
MAP_ROWS_PX = 900
MAX_MAP_TICS = 25
MAX_LABELLED_PHASES = 25
MIN_LABELLED_ROW_PX = 14


class MapKind:
    """what a map colours its cells by"""

    def __init__(self, output, title, quantity, value, label="%.3f", palette=PALETTE, log=False):
        self.output, self.title, self.quantity, self.value = output, title, quantity, value
        self.label, self.palette, self.log = label, palette, log


def speed_map(runs):
    """sweep_map.png's kind: by the net speed, or by the reported speed where no run has measures"""
    if any("net_speed" in r.result.measures for r in runs):
        return MapKind("sweep_map.png", "Net speed (forward displacement over the walk)", "net speed (m/s)",
                       lambda r: r.result.measures.get("net_speed"))
    return MapKind("sweep_map.png", "Mean reported speed (the run summaries' averages, path length; "
                   "no gait measures)", "mean reported speed (m/s)",
                   lambda r: statistics.fmean(r.result.speeds) if r.result.speeds else None)


COT_MAP = MapKind("sweep_cot_map.png", "Cost of transport over the steady window (lower is cheaper)",
                  "cost of transport, steady window (log scale)",
                  lambda r: r.result.measures.get("steady_cost_of_transport"), label="%.2f",
                  palette=PALETTE_REVERSED, log=True)


def draw_map(path, runs, seconds, kind=None):
    """a map of phase against world (and seed), each cell coloured and
    labelled by kind's value of its run (default: speed_map's); False when
    no cell has a value"""
    kind = kind or speed_map(runs)
    cells = [r for r in runs if kind.value(r) is not None]
    if not cells:
        return False
    worlds = sorted({r.world.index: r.world for r in runs}.items())
    row_of = {i: n for n, (i, _) in enumerate(worlds)}
    phases = sorted({r.phase for r in runs})
    gaps = [b - a for a, b in zip(phases, phases[1:])]
    half = min(gaps) / 2 if gaps else 7.5
    rows, ylabel, tics = map_rows([w for _, w in worlds])
    top = repr(len(worlds) - 0.5)
    # a row of cells is MAP_ROW_PX high, lower where that would make the map
    # taller than MAP_ROWS_PX; a tic on every row where they fit, else on
    # evenly spaced ones; each cell's figure only where it fits in its cell
    row_px = max(1, min(MAP_ROW_PX, MAP_ROWS_PX // len(worlds)))
    every = -(-len(worlds) // MAX_MAP_TICS)
    labelled = len(phases) <= MAX_LABELLED_PHASES and row_px >= MIN_LABELLED_ROW_PX
    script = GNUPLOT_MAP.format(
        height=max(300, 120 + row_px * len(worlds)), output=kind.output, quantity=kind.quantity,
        title=kind.title, note="" if labelled else "; too many cells to write in: sweep.csv holds each figure",
        palette=kind.palette, rows=rows, ylabel=ylabel,
        xmin=repr(phases[0] - half), xmax=repr(phases[-1] + half),
        yrange=f"{top}:-0.5" if rows == "world" else f"-0.5:{top}",
        ytics=", ".join(f'"{tic}" {n}' for n, tic in enumerate(tics) if n % every == 0 or n == len(tics) - 1),
        xstep=repr(2 * half) if len(phases) <= 25 else "autofreq")
    values = [kind.value(r) for r in cells]
    if kind.log and min(values) > 0:
        script += "set logscale cb\nset cbtics 2\nset format cb '%g'\nset cblabel offset 1.5,0\n"
    elements = [
        ("cells.dat", f'"cells.dat" using 1:2:({half!r}):(0.5):3 with boxxyerror fs solid 1.0 noborder '
         'lc palette', cells),
    ]
    if labelled:
        elements.append(("cells.dat", f'"cells.dat" using 1:2:(sprintf("{kind.label}", $3)):4 with labels '
                         'font "FreeSans,8" tc rgb variable', cells))
    # each cell's figure in white on the dark half of the palette, black on the light
    low, high = min(values), max(values)
    if kind.log and low > 0:
        import math
        middle = math.sqrt(low * high)
    else:
        middle = (low + high) / 2
    dark_below = kind.palette == PALETTE

    def row(r):
        dark = kind.value(r) < middle if dark_below else kind.value(r) > middle
        return f"{r.phase!r} {row_of[r.world.index]} {kind.value(r)!r} {0xFFFFFF if dark else 0}\n"
    sweep_gnuplot(path, kind.output, script, elements, row, seconds)
    return True


# --- the figures of a walk -----------------------------------------------------


def write_table(path, rows):
    with open(path, "w") as f:
        for r in rows:
            # None: a blank line, which ends a line of the plot
            f.write(" ".join(repr(float(v)) for v in r) + "\n" if r is not None else "\n")


def lift_table(c, t, dt):
    """rows (start, end, diagram row) of every commanded swing: the knee's
    set-point below 0"""
    from ..gait import arithmetic as gait

    table = []
    for k, (leg, _) in enumerate(BODY_ORDER):
        if f"setpoint_knee_{leg}_rad" not in c:
            continue   # a removed leg's motor
        for b in gait.runs([v < 0 for v in c[f"setpoint_knee_{leg}_rad"]]):
            table.append((t[b[0]] - dt, t[b[1]], 6 - k))
    return table


def stance_table(c, t, dt):
    """rows (start, end, diagram row) of every stance bout; row 6 is the top."""
    from ..gait import arithmetic as gait

    table = []
    for k, (leg, _) in enumerate(BODY_ORDER):
        if f"contact_{leg}" not in c:
            continue   # a removed leg's foot
        flags = [v > 0.5 for v in c[f"contact_{leg}"]]
        for b in gait.stance_bouts(t, flags, dt):
            table.append((t[b[0]] - dt, t[b[1]], 6 - k))
    return table


GNUPLOT_COMMON = """
set terminal pngcairo size {w},{h} font "sans,11" noenhanced
set encoding utf8
set grid
set key outside bottom center horizontal
warmup = {warm_up!r}
"""

# the warm-up's end as a dashed line across the current plot
WARM_UP_MARK = """
set arrow 1 from warmup, graph 0 to warmup, graph 1 nohead dt 2 lw 2 lc rgb "#d62728" front
"""


def diagram_script(output, title, t0, t1, warm_up):
    shown = t0 <= warm_up <= t1
    if not shown:
        title += f" (the warm-up ended at {warm_up:g} s)"
    stance = ('plot "stance.dat" using (($1+$2)/2):3:(($2-$1)/2):(0.34) with boxxyerror lc rgb "#202020" '
              'title "stance (foot on the ground; blank: swing)", '
              '"lifts.dat" using (($1+$2)/2):($3-0.4):(($2-$1)/2):(0.04) with boxxyerror lc rgb "#1f77b4" '
              'title "commanded swing (knee set-point lifted)"')
    if shown:
        stance += ', NaN with lines dt 2 lw 2 lc rgb "#d62728" title "end of the warm-up"'
    labels = ", ".join(f'"{name} ({leg})" {6 - k}' for k, (leg, name) in enumerate(BODY_ORDER))
    return GNUPLOT_COMMON.format(w=1200, h=520, warm_up=warm_up) + f"""
set output "{output}"
set title "{title}"
set xlabel "time (s)"
set ylabel "leg"
set ytics ({labels})
set yrange [0.4:6.6]
set xrange [{t0!r}:{t1!r}]
set grid noytics
set style fill solid 1.0 noborder
""" + (WARM_UP_MARK if shown else "") + stance + "\n"




def plot_walk(state, outdir=None, warm_up=gm.DEFAULT_WARM_UP_S):
    """the figures of a walk (FIGURES) from the state log state into outdir
    (default: the log's folder); their paths (draw_walk)"""
    log = files.read_state_log(state, gm.NEEDED)
    return draw_walk(log, outdir if outdir is not None else Path(state).parent, warm_up,
                     world=replay_elements(Path(state).parent / replay.FILE))


def replay_elements(path):
    """the model's elements of the replay at path, for the track's objects;
    None where there is none or it is not a replay (the track then draws none)"""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return replay.read(path, f)["elements"]
    except (OSError, UnicodeDecodeError, files.BadFile):
        return None


def world_outlines(elements):
    """the outlines, seen from above, of the world's fixed geoms a replay
    names (its elements: body -1) of the kinds OUTLINED: each a closed
    list of (forward x, to the left) points, the convex hull of points on
    the geom's surface turned by its orientation. The replay's model frame
    is x forward, y left, z up: y is the track's "to the left" (-z of the
    GPS frame)"""
    import numpy as np

    outlines = []
    for e in elements or []:
        if e.get("body") != -1 or e.get("type") not in OUTLINED:
            continue
        sx, sy, sz = e["size"]
        around = np.linspace(0, 2 * np.pi, 48, endpoint=False)
        if e["type"] == "box":
            local = np.array([(a * sx, b * sy, h * sz) for a in (-1, 1) for b in (-1, 1) for h in (-1, 1)])
        elif e["type"] in ("cylinder", "capsule"):
            # radius sx, half-length sy along the local z; a capsule's caps reach a radius further
            reach = sy + (sx if e["type"] == "capsule" else 0.0)
            ring = np.stack([sx * np.cos(around), sx * np.sin(around)], axis=1)
            local = np.concatenate([np.column_stack([ring, np.full(len(ring), h)]) for h in (-reach, reach)])
        else:
            radii = (sx, sx, sx) if e["type"] == "sphere" else (sx, sy, sz)
            u, v = np.meshgrid(around, np.linspace(0, np.pi, 13))
            local = np.stack([radii[0] * np.cos(u) * np.sin(v), radii[1] * np.sin(u) * np.sin(v),
                              radii[2] * np.cos(v)], axis=-1).reshape(-1, 3)
        w, x, y, z = np.asarray(e["quat"], dtype=float) / (np.linalg.norm(e["quat"]) or 1.0)
        turn = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                         [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                         [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])
        points = (local @ turn.T + np.asarray(e["pos"], dtype=float))[:, :2]
        hull = convex_hull([tuple(p) for p in points])
        outlines.append(hull + hull[:1])
    return outlines


def convex_hull(points):
    """the convex hull of 2D points, counter-clockwise (the monotone chain)"""
    points = sorted(set(points))
    if len(points) < 3:
        return points

    def turn(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
    lower, upper = [], []
    for p in points:
        while len(lower) >= 2 and turn(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(points):
        while len(upper) >= 2 and turn(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def phase_table(c, warm_up):
    """rows (the reference leg's stride start, each leg's lift phase in that
    stride in LEGS order, nan where it does not lift) over the walk"""
    import numpy as np

    from ..gait import arithmetic as gait
    from ..gait.definitions import REFERENCE_LEG

    t = np.asarray(c["t_s"], dtype=float)
    walking = np.flatnonzero(t >= warm_up - 1e-9)
    if len(walking) < 2:
        return []
    w = gait.Walk({n: np.asarray(v, dtype=float) for n, v in c.items()}, int(walking[0]))
    starts = w.lifts[REFERENCE_LEG]
    phases = [gait.stride_phases(w.t, starts, w.lifts[leg]) for leg in robot.LEGS]
    return [(w.t[starts[j]], *(p[j] for p in phases)) for j in range(len(starts) - 1)]


def strides_shown(t, warm_up, frequency):
    """(start, end) s of the strides the short gait diagram shows: four of
    the walk, from one stride into it (2 s strides where the walk has no
    stride frequency)"""
    walking = sum(1 for v in t if v >= warm_up - 1e-9)
    period = 1.0 / frequency if frequency else 2.0
    s0 = warm_up + period if walking >= 2 else t[0]
    s1 = min(t[-1], s0 + STRIDES_SHOWN * period)
    if s1 - s0 < period:
        s0 = max(t[0], s1 - STRIDES_SHOWN * period)
    return float(s0), float(s1)


def track_frame(xs, ys, outlines):
    """(x from, x to, y from, y to) of the track's frame: the same scale on
    both axes, twice as wide as high, the world's objects near the track in
    it too"""
    xs, ys = list(xs), list(ys)
    near = [(px, py) for o in outlines for px, py in o
            if min(xs) - OBJECTS_NEAR_M <= px <= max(xs) + OBJECTS_NEAR_M
            and min(ys) - OBJECTS_NEAR_M <= py <= max(ys) + OBJECTS_NEAR_M]
    xs, ys = xs + [p[0] for p in near], ys + [p[1] for p in near]
    xmid, ymid = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2
    half = max(0.1, 0.55 * (max(xs) - min(xs)), 1.1 * (max(ys) - min(ys)))
    return float(xmid - half), float(xmid + half), float(ymid - half / 2), float(ymid + half / 2)


def walk_figures(c, warm_up, frequency, world=None, steady=None):
    """(data files, gnuplot scripts) of a walk's figures, each name -> its
    rows or its text: pure, from the state log's columns c, the warm-up and
    the walk's stride frequency (None where it has none: the strides shown
    are then 2 s each); world: the replay's elements, whose fixed objects
    the track outlines; steady: the steady window's (start, end) s, marked
    on the phases"""
    t = c["t_s"]
    dt = (t[-1] - t[0]) / (len(t) - 1)
    walking = [i for i, v in enumerate(t) if v >= warm_up - 1e-9]
    s0, s1 = strides_shown(t, warm_up, frequency)

    tables = {}
    tables["stance.dat"] = stance_table(c, t, dt) or [(-2.0, -1.0, 0.0)]
    # gnuplot refuses an empty data file: a run without stances or lifts gets one off the plot
    tables["lifts.dat"] = lift_table(c, t, dt) or [(-2.0, -1.0, 0.0)]
    # time, x, to the left (-z), height, roll, pitch, yaw
    tables["torso.dat"] = zip(t, c["x_m"], [-v for v in c["z_m"]], c["y_m"], c["roll_deg"], c["pitch_deg"],
                              c["yaw_deg"])
    split = walking[0] if walking else len(t)
    tables["warm.dat"] = zip(c["x_m"][:split + 1], [-v for v in c["z_m"][:split + 1]])
    tables["walk.dat"] = zip(c["x_m"][split:], [-v for v in c["z_m"][split:]])
    marks = [(c["x_m"][0], -c["z_m"][0])]
    if walking:
        marks.append((c["x_m"][split], -c["z_m"][split]))
    marks.append((c["x_m"][-1], -c["z_m"][-1]))
    tables["marks.dat"] = marks
    # a removed leg's joints: no values (nan, which gnuplot leaves out)
    nothing = [float("nan")] * len(t)
    tables["joints.dat"] = zip(t, *[c.get(f"{p}_{j}_rad", nothing) for j in JOINT_ORDER for p in ("q", "setpoint")])
    outlines = world_outlines(world)
    # gnuplot draws each outline as one line: a blank line between them
    tables["objects.dat"] = [row for o in outlines for row in o + [None]] or [(float("nan"), float("nan"))]
    tables["phases.dat"] = phase_table(c, warm_up) or [(float("nan"),) * 7]
    pushes = []
    if "push" in c:
        from ..gait import arithmetic as gait
        pushes = [(t[a] - dt, t[b]) for _, a, b in gait.push_spans(c["push"])]

    scripts = {
        "gait_diagram.plt": diagram_script("gait_diagram.png", "Gait diagram: stance of the six legs, whole run",
                                           t[0] - dt, t[-1], warm_up),
        "gait_diagram_strides.plt": diagram_script(
            "gait_diagram_strides.png", f"Gait diagram over {STRIDES_SHOWN} strides ({s0:.1f} s to {s1:.1f} s)",
            s0, s1, warm_up),
    }
    # the same scale on both axes, a frame twice as wide as high
    x0, x1, y0, y1 = track_frame(c["x_m"], [-v for v in c["z_m"]], outlines)
    scripts["track.plt"] = GNUPLOT_COMMON.format(w=1100, h=650, warm_up=warm_up) + f"""
set output "track.png"
set title "Torso track seen from above (same scale on both axes)"
set xlabel "forward, x (m)"
set ylabel "to the left, -z (m)"
set size ratio -1
set clip two
set xrange [{x0!r}:{x1!r}]
set yrange [{y0!r}:{y1!r}]
""" + ("""plot "objects.dat" using 1:2 with lines lw 1.5 lc rgb "#8c564b" title "the world's objects (outlines)", \\
     """ if outlines else "plot ") + """"warm.dat" using 1:2 with lines lw 2 lc rgb "#999999" title "warm-up", \\
     "walk.dat" using 1:2 with lines lw 2 lc rgb "#1f77b4" title "walking (after the warm-up)", \\
     "marks.dat" every ::0::0 using 1:2 with points pt 7 ps 1.5 lc rgb "#2ca02c" title "start", \\
     "marks.dat" every ::1::1 using 1:2 with points pt 9 ps 1.8 lc rgb "#d62728" title "end of the warm-up", \\
     "marks.dat" every ::2::2 using 1:2 with points pt 5 ps 1.5 lc rgb "#000000" title "end"
"""
    scripts["attitude.plt"] = GNUPLOT_COMMON.format(w=1200, h=800, warm_up=warm_up) + """
set output "attitude.png"
set multiplot layout 2,1 title "Torso height and attitude"
set xlabel "time (s)"
""" + WARM_UP_MARK + """
set title "torso height (GPS y)"
set ylabel "height (m)"
plot "torso.dat" using 1:4 with lines lw 1.5 lc rgb "#1f77b4" title "torso centre height", \\
     NaN with lines dt 2 lw 2 lc rgb "#d62728" title "end of the warm-up"
set title "attitude"
set ylabel "angle (degrees)"
plot "torso.dat" using 1:5 with lines lw 1.5 title "roll (+: right side down)", \\
     "torso.dat" using 1:6 with lines lw 1.5 title "pitch (+: front down)", \\
     "torso.dat" using 1:7 with lines lw 1.5 title "yaw (+: turned left)", \\
     NaN with lines dt 2 lw 2 lc rgb "#d62728" title "end of the warm-up"
unset multiplot
"""
    marks = "".join(f'set object {n + 1} rect from {a!r}, graph 0 to {b!r}, graph 1 fc rgb "#ff7f0e" '
                    'fs solid 0.35 noborder behind\n' for n, (a, b) in enumerate(pushes))
    if steady is not None:
        marks += (f'set arrow 2 from {steady[0]!r}, graph 0 to {steady[0]!r}, graph 1 nohead dt 3 lc rgb "#2ca02c"\n'
                  f'set arrow 3 from {steady[1]!r}, graph 0 to {steady[1]!r}, graph 1 nohead dt 3 lc rgb "#2ca02c"\n')
    legs = ", \\\n     ".join(f'"phases.dat" using 1:{k + 2} with linespoints lw 1.5 pt 7 ps 0.8 title "{leg}"'
                              for k, leg in enumerate(robot.LEGS) if leg != "r0")
    scripts["phases.plt"] = GNUPLOT_COMMON.format(w=1200, h=520, warm_up=warm_up) + f"""
set output "phases.png"
set title "Each leg's lift phase in r0's stride, stride by stride (shaded: pushes; dotted green: the steady window)"
set xlabel "the stride's start: r0's lift (s)"
set ylabel "lift phase after r0 (degrees)"
set xrange [{(warm_up if t[-1] > warm_up else t[0]) if t[-1] > t[0] else t[0] - 1.0!r}:{t[-1]!r}]
set yrange [0:360]
set ytics 0, 60, 360
set key outside right top vertical
{marks}plot {legs}
"""
    panels = []
    for k, j in enumerate(JOINT_ORDER):
        kind, leg = j.split("_")
        name = dict(BODY_ORDER)[leg]
        q, sp = 2 + 2 * k, 3 + 2 * k
        if f"q_{j}_rad" not in c:
            # a removed leg's joint: an empty panel that says so (gnuplot refuses a plot of no points)
            panels.append(f"""set title "{kind} {leg} ({name}): no motor (removed)"
set yrange [-1:1]
set xrange [{t[0]!r}:{t[-1]!r}]
plot 2 notitle
set autoscale y
set autoscale x
""")
            continue
        panels.append(f"""set title "{kind} {leg} ({name})"
plot "joints.dat" using 1:{sp} with lines lw 3.5 lc rgb "#ffb366" title "set-point", \\
     "joints.dat" using 1:{q} with lines lw 1 lc rgb "#1f4e9c" title "angle", \\
     NaN with lines dt 2 lw 2 lc rgb "#d62728" title "warm-up end"
""")
    scripts["joints.plt"] = GNUPLOT_COMMON.format(w=1400, h=1500, warm_up=warm_up) + """
set output "joints.png"
set multiplot layout 6,2 title "Joint angles against their set-points (left column hips, right column knees)"
set xlabel "time (s)"
set ylabel "angle (rad)"
set format y "%.2f"
set key outside right top vertical samplen 2 spacing 1.1
""" + WARM_UP_MARK + "".join(panels) + "unset multiplot\n"
    return tables, scripts


# the state log's columns the walk's figures are drawn from; a removed
# leg's foot and joints, and a missing motor's, are empty throughout
WALK_COLUMNS = ["t_s", "x_m", "y_m", "z_m", "roll_deg", "pitch_deg", "yaw_deg"]
WALK_FEET = [f"contact_{leg}" for leg, _ in BODY_ORDER] + [f"foot_{leg}_{a}_m" for leg, _ in BODY_ORDER for a in "xz"]
WALK_JOINTS = [f"{p}_{j}_rad" for j in JOINT_ORDER for p in ("q", "setpoint")]
WALK_COLUMNS += WALK_FEET + WALK_JOINTS


def walk_columns(log):
    """the columns of the StateLog log the walk's figures are drawn from
    (name -> list of floats, push too where the log has it); BadFile for a
    log without them or with fewer than two rows"""
    log.require(WALK_COLUMNS)
    if len(log.rows) < 2:
        raise files.BadFile(log.path, "fewer than two rows: nothing to plot")
    return log.columns(log.filled(WALK_COLUMNS + [n for n in ["push"] if n in log.header], WALK_FEET + WALK_JOINTS))


def figure_window(c, warm_up, measured=None, log=None):
    """(the stride frequency, the steady window's (start, end) s) the walk's
    figures follow: from the gait measures measured when they are taken,
    else taken here of the StateLog log (None for none)"""
    frequency = None
    if sum(1 for v in c["t_s"] if v >= warm_up - 1e-9) >= 2:
        try:
            if measured is not None:
                frequency = measured.get("stride_frequency")
            elif log is not None:
                frequency = gm.measures(log, warm_up, 1.0).get("stride_frequency")
        except files.BadFile:
            pass
    steady = (measured or {}).get("steady") if isinstance(measured, dict) else None
    window = (steady["start"], steady["end"]) if isinstance(steady, dict) and "start" in steady else None
    return frequency, window


def draw_walk(log, outdir, warm_up, measured=None, world=None):
    """the figures of a walk (FIGURES) from the StateLog log into outdir,
    each whole or not at all; returns their paths. measured: the walk's
    gait measures when they are already taken (their stride frequency sets
    the strides shown), else they are taken here; world: the replay's
    elements, whose fixed objects the track outlines. A bad log is a
    BadFile, a failed plot a cli.Failure."""
    return draw_walk_columns(walk_columns(log), log.path, outdir, warm_up, measured, world, log)


def draw_walk_columns(c, path, outdir, warm_up, measured=None, world=None, log=None):
    """draw_walk of the columns c (walk_columns) of the state log at path;
    log: the StateLog to take the measures of where measured is None"""
    if not have_gnuplot():
        raise cli.Failure(GNUPLOT_MISSING)
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as e:
        raise cli.Failure(f"{outdir}: cannot create the output folder ({e.strerror})") from None
    if not (os.path.isdir(outdir) and os.access(outdir, os.W_OK)):
        raise cli.Failure(f"{outdir}: not a writable folder")

    # the strides shown follow the stride frequency, which needs no mass
    frequency, window = figure_window(c, warm_up, measured, log)
    tables, scripts = walk_figures(c, warm_up, frequency, world, window)

    with tempfile.TemporaryDirectory(prefix="plot-gait.") as work:
        for name, rows in tables.items():
            write_table(Path(work, name), rows)
        # one gnuplot for all five, each script from a fresh session as if alone
        arguments = []
        for name, text in scripts.items():
            with open(Path(work, name), "w") as f:
                f.write(text)
            arguments += (["-e", "reset session"] if arguments else []) + [name]
        why = gnuplot(work, arguments, env=dict(os.environ, LC_ALL="C.UTF-8"))
        if why is not None:
            # it stops at the first script that fails: the first figure not drawn whole
            failed = next((png for png in (n[:-4] + ".png" for n in scripts)
                           if not png_complete(Path(work, png))), "the gait figures")
            raise cli.Failure(f"{path}: gnuplot could not draw {failed}: {why}")
        for png in FIGURES:
            if not png_complete(Path(work, png)):
                raise cli.Failure(f"{path}: gnuplot wrote no whole {png} (is the disk full?)")
        return [place_all(work, FIGURES, outdir)[png] for png in FIGURES]


def place_all(work, names, outdir, target_name=None):
    """the checked figures work/NAME at outdir/target_name(NAME), each whole
    (safeio); name -> target. A failed write is a cli.Failure."""
    placed = {}
    for name in names:
        target = Path(outdir, target_name(name) if target_name else name)
        try:
            if not place(work, name, target):
                raise cli.Failure(f"{target}: no whole figure to place")
        except OSError as e:
            raise cli.Failure(f"{target}: cannot be written ({e.strerror})") from None
        placed[name] = target
    return placed


# --- the walk's figures drawn in the browser -----------------------------------

# beside the page: the walk's figures' data, written again from the state
# log's checked numbers (never bytes of the run folder), and the code that
# draws them (beside this module; a sweep's pages share one copy)
WALK_DATA = "walk_data.js"
WALK_VIEW = "walk_view.js"
WALK_SIGNATURE = "// hexapod walk figures"
WALK_STATEMENT = "window.HEXAPOD_WALK = "
# the series go as whole numbers of this many parts of their unit (0.1 mm,
# 0.1 mrad, 0.1 millidegree): far finer than a figure shows, and a fraction of
# the text and time of floats
SERIES_PARTS = 10000
# the sweep page's thumbnail of a run: its gait diagram over four strides,
# drawn small without gnuplot; tools/report --png draws the whole figure in its place
THUMBNAIL = "gait_diagram_strides.png"
THUMBNAIL_SIZE = (440, 120)


def _series(values):
    import numpy as np

    return np.rint(np.asarray(values, dtype=float) * SERIES_PARTS).astype(np.int64).tolist()


def _bouts(table):
    """(start, end, row) rows with their times to the millisecond"""
    return [[round(float(a), 3), round(float(b), 3), int(r)] for a, b, r in table]


def _number(v):
    """a float of JSON: None for a value that is not finite"""
    import math

    return float(v) if v is not None and math.isfinite(v) else None


def walk_data(c, warm_up, frequency, world=None, steady=None):
    """the data of the walk's figures drawn in the browser (walk_view.js), as
    JSON values: pure, from the state log's columns c (walk_columns; numpy
    arrays or lists), as walk_figures takes them. Every value is a number
    or a name of these tools' own"""
    import numpy as np

    # the figures' own columns: the measures' others (text among them) stay out
    c = {n: v for n, v in c.items() if n in WALK_COLUMNS or n == "push"}
    t = np.asarray(c["t_s"], dtype=float)
    dt = float((t[-1] - t[0]) / (len(t) - 1))
    walking = np.flatnonzero(t >= warm_up - 1e-9)
    split = int(walking[0]) if len(walking) else len(t)
    s0, s1 = strides_shown(t, warm_up, frequency)
    x, left = np.asarray(c["x_m"], dtype=float), -np.asarray(c["z_m"], dtype=float)
    outlines = world_outlines(world)
    pushes = []
    if "push" in c:
        from ..gait import arithmetic as gait
        pushes = [[float(t[a] - dt), float(t[b])] for _, a, b in gait.push_spans(c["push"])]
    joints = []
    for j in JOINT_ORDER:
        kind, leg = j.split("_")
        entry = {"title": f"{kind} {leg} ({dict(BODY_ORDER)[leg]})"}
        if f"q_{j}_rad" in c:
            entry.update(q=_series(c[f"q_{j}_rad"]), setpoint=_series(c[f"setpoint_{j}_rad"]))
        joints.append(entry)
    return {
        "parts": SERIES_PARTS,
        "warm_up": float(warm_up),
        "t_ms": np.rint(t * 1000).astype(np.int64).tolist(),
        "dt": dt,
        "split": split,
        "rows": [f"{name} ({leg})" for leg, name in BODY_ORDER],
        "strides": [s0, s1],
        "strides_count": STRIDES_SHOWN,
        "stance": _bouts(stance_table(c, t, dt)),
        "lifts": _bouts(lift_table(c, t, dt)),
        "x": _series(x), "left": _series(left), "height": _series(c["y_m"]),
        "roll": _series(c["roll_deg"]), "pitch": _series(c["pitch_deg"]), "yaw": _series(c["yaw_deg"]),
        "track_frame": list(track_frame(x.tolist(), left.tolist(), outlines)),
        "objects": [[[float(px), float(py)] for px, py in o] for o in outlines],
        "joints": joints,
        "phase_legs": [leg for leg in robot.LEGS if leg != "r0"],
        "phases": [[_number(v) for i, v in enumerate(row) if i == 0 or robot.LEGS[i - 1] != "r0"]
                   for row in phase_table(c, warm_up)],
        "phase_from": float((warm_up if t[-1] > warm_up else t[0]) if t[-1] > t[0] else t[0] - 1.0),
        "pushes": pushes,
        "steady": [float(steady[0]), float(steady[1])] if steady is not None else None,
    }


def walk_script(data):
    """the script the page loads (WALK_DATA) for walk_data's values: one
    literal, its JSON in ASCII"""
    import json

    return (f"{WALK_SIGNATURE}: written by tools/report from the state log's checked numbers\n{WALK_STATEMENT}"
            + json.dumps(data, ensure_ascii=True, allow_nan=False, separators=(",", ":")) + ";\n")


def png_bytes(pixels):
    """an RGB picture (an (h, w, 3) uint8 array) as PNG bytes"""
    import struct
    import zlib

    import numpy as np

    h, w, _ = pixels.shape
    raw = np.concatenate([np.zeros((h, 1), dtype=np.uint8), pixels.reshape(h, w * 3)], axis=1).tobytes()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def thumbnail(data, size=THUMBNAIL_SIZE):
    """the gait diagram over walk_data's strides shown, small: a white
    picture, one band per leg in the rows' order, stance black, the
    commanded swings as thin blue bars, the end of the warm-up a red line;
    PNG bytes"""
    import numpy as np

    w, h = size
    pixels = np.full((h, w, 3), 255, dtype=np.uint8)
    s0, s1 = data["strides"]
    span = max(s1 - s0, 1e-9)
    band = h / 6

    def columns(a, b):
        # clamped to the picture on both sides: an interval wholly before
        # the strides shown (the warm-up's stance) would give a negative end,
        # which numpy reads as counted from the right
        def x(t):
            return min(w, max(0, int(round((t - s0) / span * w))))
        return x(a), x(b)
    for a, b, row in data["stance"]:
        top = int(round((6 - row) * band + 0.16 * band))
        x0, x1 = columns(a, b)
        if x1 > x0:
            pixels[top:int(round((6 - row) * band + 0.84 * band)), x0:x1] = (32, 32, 32)
    for a, b, row in data["lifts"]:
        top = int(round((6 - row) * band + 0.86 * band))
        x0, x1 = columns(a, b)
        if x1 > x0:
            pixels[top:top + 2, x0:x1] = (31, 119, 180)
    if s0 <= data["warm_up"] <= s1:
        x = min(w - 1, columns(data["warm_up"], data["warm_up"])[0])
        pixels[:, max(0, x - 1):x + 1] = (214, 39, 40)
    return png_bytes(pixels)


def write_walk(c, outdir, warm_up, measured=None, world=None):
    """the walk's figures for the browser: WALK_DATA and the sweep page's
    THUMBNAIL beside the page, from the columns c (walk_columns), each
    written whole (safeio); measured and world as draw_walk takes them"""
    frequency, window = figure_window(c, warm_up, measured)
    data = walk_data(c, warm_up, frequency, world, window)
    safeio.write_text(Path(outdir, WALK_DATA), walk_script(data))
    safeio.write_bytes(Path(outdir, THUMBNAIL), thumbnail(data))
    return data
