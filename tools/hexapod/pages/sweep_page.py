"""The page of a sweep, SWEEP_DIR/report.html (tools/report SWEEP_DIR).

A sweep's folder is told from a run folder by its table sweep.csv (a run
folder has a trace script Robot_<name>.m instead). The page shows the
sweep's figures (the speed and cost-of-transport maps and curves), each
world's fastest and cheapest gait by the same rule as the sweep's closing
lines (hexapod.io.summary, rebuilt from the table's rows: ties are said as
ties), and a table of every run with its measures and status, linking the
run's own page with its gait diagram as a thumbnail.

The sweep's folder is untrusted like a run folder: every file is read
through hexapod.io.runfolder (no link followed, only regular files), every
text from it is escaped, and a missing or bad file is one "Not shown" line
or an n/a in the table. A run's page counts only when it is not older than
the run's trace script (an older one is an earlier sweep's).
"""

import copy
import dataclasses
import csv
import fnmatch
import io
import json
import math
import os
import re
import stat
from pathlib import Path
from urllib.parse import quote

from ..base import cli, registry
from ..base.worlds import PARAMETER_WORLD, World, parameter_worlds
from ..io import files, provenance, replay, safeio, summary
from ..io.runfolder import RunFolder
from ..io.table import EARLIER_SWEEP, EXTRA_MEASURES, MEASURE_KEYS, NOT_STARTED, Result
from ..figures import plots
from . import html
from . import run_page as report
from . import threshold_page
from .html import href
from .run_page import fmt

TABLE = "sweep.csv"
# a table row is a few hundred bytes: a table larger than this is no sweep's, and is not read
TABLE_MAX_BYTES = 64 << 20
PAGE = "report.html"
# the sweep's figures, in the page's order: file, caption, whether only a sweep over worlds draws it
FIGURES = [
    ("sweep_map.png", "Net speed of every gait on every world (and seed)", True),
    ("sweep_cot_map.png", "Steady-window cost of transport of every gait on every world (light: cheaper)", True),
    ("sweep.png", "Speed against phase lag, one curve per world, bars from the least to the greatest over "
     "the seeds", False),
    ("sweep_cot.png", "Steady-window cost of transport against phase lag (lower is cheaper)", True),
    ("sweep_hildebrand.png", "Duty factor against the phase between each leg and its front neighbour, one point "
     "per run (a Hildebrand-style plot of the gaits)", True),
]
# a run's gait diagram, the first its page drew
THUMBNAILS = ("gait_diagram_strides.png", "gait_diagram.png")
# a world's name as the sweep writes it into the table
LABEL = re.compile(r"^[A-Za-z0-9_.+-]+$")
# the table's measure columns shown, in order: column, heading, unit
COLUMNS = [(c, registry.BY_COLUMN[c].label, registry.BY_COLUMN[c].unit) for c in registry.SWEEP_PAGE]
# the cells of a row shown as numbers: the reported speed, then the measures
NUMBER_CELLS = set(range(4, 5 + len(COLUMNS)))
# the most verdict lines shown open; more (a sweep of many worlds) are
# folded away, so that the figures and the table are not buried under them
OPEN_VERDICTS = 24
# the rows the page holds as HTML (the first of the table's pages); its
# script shows every row, a page at a time, sorted and filtered
ROWS_PER_PAGE = 100
# the page's parts (sweep_page.html, beside this module); its style is a run page's and its own
PARTS = html.template_file("sweep_page.html")
STYLE = html.join([report.STYLE, PARTS.style.render(), threshold_page.STYLE], "\n\n")


def is_sweep_folder(path):
    """path holds a sweep's table and no trace script; a folder with both is refused"""
    folder = RunFolder(path)
    if folder.lstat(TABLE) is None:
        return False
    if any(n.startswith("Robot_") and n.endswith(".m") for n in folder.files()):
        raise cli.UsageError(f"{path}: holds both a sweep's table {TABLE} and a trace script; "
                             "a run folder or a sweep's folder, not both")
    return True


def table_world(label, seed, index, grid):
    """the sweep's own World of a table row's world text, so that its folder
    is the one the sweep made (a world by parameter's too: slope+angle_7.5);
    ValueError for a text no sweep writes"""
    if grid and PARAMETER_WORLD.match(label):
        # the sweep writes each world of a range by its own value: a range
        # in the table is no world's, and is refused before it is expanded
        if ":" in label.partition(":")[2]:
            raise ValueError(f"world '{label}' is not a world's name")
        try:
            found = parameter_worlds(label, label)
        except cli.UsageError:
            found = []
        if len(found) != 1 or found[0].label != label:
            raise ValueError(f"world '{label}' is not a world's name")
        world = found[0]
        world.seed, world.grid = seed, grid
    elif not grid or LABEL.match(label):
        world = World(label, None, seed, grid)
    else:
        raise ValueError(f"world '{label}' is not a world's name")
    world.index = index
    return world


class Row:
    """one run of the table: what hexapod.io.summary reads of a run, and its folder"""

    def __init__(self, world, phase, name, result, mean):
        self.world, self.phase, self.name, self.result, self.mean = world, phase, name, result, mean
        # a name inside the sweep's folder, as its pages link it
        self.folder = str(Path(world.folder or "", f"phase_{name}"))


def number(text):
    """a table's number, None for an empty or non-finite one; ValueError for text"""
    if text == "":
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def read_table(folder):
    """([Row], problems) from the sweep's table; a row that is not the
    sweep's is one problem (FILE:LINE) and left out. BadFile for a table
    without the sweep's columns"""
    where = folder.where(TABLE)
    lines = list(csv.reader(io.StringIO(folder.read_text(TABLE, TABLE_MAX_BYTES, newline=""), newline="")))
    if not lines:
        raise files.BadFile(where, "empty: not a sweep's table", 1)
    header = lines[0]
    grid = "world" in header
    # an older table has no steady_strides: its windows are all ranked
    needed = ["phase", "mean", "status"] + (["world", "seed", *MEASURE_KEYS, "measures",
                                             *(k for k in EXTRA_MEASURES if k != "steady_strides")]
                                            if grid else [])
    missing = [c for c in needed if c not in header]
    if missing:
        raise files.BadFile(where, f"not a sweep's table: no column {', '.join(missing)}", 1)
    col = {c: header.index(c) for c in needed + [c for c in EXTRA_MEASURES if c in header and c not in needed]}
    rows, problems, worlds = [], [], {}
    labels = {}   # each world's text read once: its World, or why it is none
    for n, fields in enumerate(lines[1:], start=2):
        if not fields:
            continue
        try:
            if len(fields) != len(header):
                raise ValueError(f"{len(fields)} fields, the header has {len(header)}")
            phase_text = fields[col["phase"]]
            phase = cli.parse_number(phase_text)
            if cli.number_text(phase) != phase_text:
                raise ValueError(f"phase '{phase_text}' is not named as the sweep names it")
            label, seed = (fields[col["world"]], fields[col["seed"]]) if grid else ("", "")
            if seed and not cli.is_whole(seed):
                raise ValueError(f"seed '{seed}' is not a whole number")
            key = (label, seed)
            world = worlds.get(key)
            if world is None:
                if label not in labels:
                    try:
                        labels[label] = table_world(label, None, 0, grid)
                    except ValueError as e:
                        labels[label] = e
                if isinstance(labels[label], ValueError):
                    raise labels[label]
                world = copy.copy(labels[label])
                world.seed, world.index = int(seed) if seed else None, len(worlds)
            result = Result()
            result.status = fields[col["status"]]
            mean = number(fields[col["mean"]])
            result.speeds = [mean] if mean is not None else []
            if grid:
                result.measures_status = fields[col["measures"]]
                for column in [k for k in MEASURE_KEYS + EXTRA_MEASURES if k in col]:
                    value = number(fields[col[column]])
                    if value is not None:
                        result.measures[column] = value
        except ValueError as e:
            problems.append(f"{where}:{n}: {e}: the row is left out")
            continue
        worlds.setdefault(key, world)
        rows.append(Row(world, phase, phase_text, result, mean))
    return rows, problems


def opened_stat(folder, name):
    """the stat of the regular file name in the folder, reached without
    following a link; None when it is not there or not such a file"""
    try:
        fd = folder.open_fd(name)
    except (files.BadFile, OSError):
        return None
    try:
        return os.fstat(fd)
    finally:
        os.close(fd)


def png_whole(folder, name):
    """name is a regular file in the folder holding a whole PNG: its
    signature and its end, read without the rest (a planted file may be large)"""
    try:
        with folder.open(name, binary=True) as f:
            head = f.read(len(plots.PNG_SIGNATURE))
            size = os.fstat(f.fileno()).st_size
            if size < len(plots.PNG_SIGNATURE) + len(plots.PNG_END):
                return False
            f.seek(size - len(plots.PNG_END))
            tail = f.read()
    except (files.BadFile, OSError):
        return False
    return head == plots.PNG_SIGNATURE and tail == plots.PNG_END


def run_page_of(folder, row):
    """(the run's page, its thumbnail or None) as paths inside the sweep's
    folder, or (None, why not); a row the sweep never started, or found to be
    an earlier sweep's, has only the earlier sweep's page in its folder"""
    if row.result.status == NOT_STARTED or row.result.status.startswith(EARLIER_SWEEP):
        return None, "an earlier sweep's page"
    trace = opened_stat(folder, f"{row.folder}/Robot_sweep_{row.name}.m")
    page = opened_stat(folder, f"{row.folder}/{PAGE}")
    if page is None:
        return None, "no page"
    if trace is None or page.st_mtime < trace.st_mtime:
        return None, "an earlier sweep's page"
    thumb = next((f"{row.folder}/{t}" for t in THUMBNAILS if png_whole(folder, f"{row.folder}/{t}")), None)
    return f"{row.folder}/{PAGE}", thumb


def verdict_item(line):
    head, _, rest = line.partition(": ")
    return (PARTS.verdict_tie if rest.startswith("a tie of ") else PARTS.verdict).render(head=head, rest=rest)


def row_data(row, link, changes=""):
    """a run's row of the table as the page's script takes it: [its cells'
    texts, each cell's value to sort by (a number, else None: by its text),
    its page, its thumbnail, why it has no page, its folder where it has a
    thumbnail (the image's alternative text)], link its
    (page, thumbnail) or (None, why not); changes: the sweep's non-default
    settings, shown with the world"""
    r = row.result
    page, thumb = link
    texts = [row.world.label + (f" (+ {changes})" if changes else ""),
             "" if row.world.seed is None else str(row.world.seed), row.name, r.status, fmt(row.mean, "m/s")]
    values = [None, row.world.seed, row.phase, None, row.mean]
    if row.world.grid:
        texts += [fmt(r.measures.get(key), unit) for key, _, unit in COLUMNS] + [r.measures_status]
        values += [r.measures.get(key) for key, _, _ in COLUMNS] + [None]
    if page is None:
        return [texts, values, None, None, thumb, None]
    return [texts, values, quote(page), quote(thumb) if thumb else None, None, row.folder if thumb else None]


def run_row(data):
    """the table's row of a run as HTML, from its row_data: the same cells
    the page's script makes of it"""
    texts, values, page, thumb, why, folder = data
    if page is None:
        link = PARTS.no_page.render(why=why)
    else:
        image = (PARTS.thumbnail.render(page=page, thumb=thumb, folder=folder) if thumb
                 else PARTS.no_thumbnail.render())
        link = PARTS.page.render(page=page, image=image)
    cells = [(PARTS.number if n in NUMBER_CELLS else PARTS.cell).render(text=t) for n, t in enumerate(texts)]
    return PARTS.run_row.render(cells=html.join(cells), link=link)


def rows_json(data):
    """the rows' data as JSON text safe inside the page's script element:
    no <, > or & in it (each written as its \\u escape), so no text of the
    sweep's folder can end the element or start markup"""
    text = json.dumps(data, ensure_ascii=True, allow_nan=False, separators=(",", ":"))
    return html.Markup(text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026"))


@dataclasses.dataclass
class SweepView:
    """what a sweep's page shows, gathered from its folder: render makes the
    page of it alone, reading no file"""
    title: str
    rows: list      # the table's rows (Row)
    links: list     # each row's (page, thumbnail) or (None, why not): run_page_of
    figures: list   # the figures shown, each (file, caption)
    lines: list     # the verdicts, the sweep's own closing lines
    said: list      # the parts not shown, each with why
    grid: bool      # a sweep over worlds
    changes: str = ""   # the settings every run had that make it no plain run (sweep.json's)
    atlas: object = None   # a threshold search's thresholds (threshold_page.Atlas), else None


def figure_shown(folder, name, table_stat, problems, notes):
    """the sweep's figure name is shown: a whole PNG, a regular file no older
    than the table; else why not goes to problems (a file that is not the
    figure) or notes (none drawn, an earlier sweep's)"""
    st = opened_stat(folder, name)
    if st is None:
        refused = folder.lstat(name) is not None
        (problems if refused else notes).append(
            f"{name}: {'not a regular file: refused' if refused else 'the sweep drew none'}")
    elif table_stat is not None and st.st_mtime < table_stat.st_mtime:
        notes.append(f"{name}: older than {TABLE}: an earlier sweep's")
    elif not png_whole(folder, name):
        problems.append(f"{name}: not a whole PNG")
    else:
        return True
    return False


def collect(sweep_dir, title):
    """(SweepView, problems, notes) of the sweep in sweep_dir"""
    folder = RunFolder(sweep_dir)
    problems, notes = [], []
    try:
        rows, bad_rows = read_table(folder)
    except files.BadFile as e:
        raise cli.Failure(str(e)) from None
    except OSError as e:
        raise cli.Failure(cli.os_error_text(e)) from None
    problems += bad_rows
    grid = any(row.world.grid for row in rows)
    table_stat = opened_stat(folder, TABLE)
    record, record_problem = None, None
    try:
        record = provenance.read_sweep(folder)
    except (files.BadFile, OSError) as e:
        record_problem = cli.os_error_text(e) if isinstance(e, OSError) else str(e)
    # a threshold search draws its own figure, and its worlds are its probes: no map, no verdicts
    atlas, atlas_problems = threshold_page.collect(
        folder, lambda name: figure_shown(folder, name, table_stat, problems, notes), record)
    problems += atlas_problems
    shown = []
    for name, caption, grid_only in FIGURES if atlas is None else ():
        if grid_only and not grid:
            continue
        if figure_shown(folder, name, table_stat, problems, notes):
            shown.append((name, caption))
    lines = (summary.verdicts(rows) if grid else [l for l in [summary.fastest_reported(rows)] if l])
    changes = ""
    if record is not None and isinstance(record.get("settings"), dict):
        changes = provenance.changes_text(record["settings"])
    if record_problem is not None:
        # the page's own parts are whole without it: a note, not a part left out
        notes.append(f"sweep facts: {record_problem}")
    view = SweepView(title=title, rows=rows, links=[run_page_of(folder, row) for row in rows], figures=shown,
                     lines=lines, said=problems + notes, grid=grid, changes=changes, atlas=atlas)
    return view, problems, notes


def render(view):
    """the page of a sweep, as text: pure, from a SweepView"""
    rows = view.rows
    parts = [PARTS.intro.render(count=len(rows), href=href(TABLE), name=TABLE)]
    parts += [html.NOTE.render(text=problem) for problem in view.said]
    if view.atlas is not None:
        parts += threshold_page.render(view.atlas)
    elif view.lines:
        parts.append(html.heading("Fastest and cheapest"))
        parts.append(PARTS.verdicts.render(verdicts=summary.VERDICTS_FILE, count=len(view.lines),
                                           open=html.Markup(" open" if len(view.lines) <= OPEN_VERDICTS else ""),
                                           items=html.join(verdict_item(line) for line in view.lines)))
    else:
        parts.append(html.heading("Fastest and cheapest"))
        parts.append(PARTS.no_verdicts.render())
    if view.figures:
        parts.append(html.heading("Figures"))
        parts += [html.figure(name, caption, 1100) for name, caption in view.figures]
    heads = ["world", "seed", "phase", "status", "reported speed (m/s)"]
    if view.grid:
        heads += [f"{h} ({u})" if u != "1" else h for _, h, u in COLUMNS] + ["measures"]
    data = [row_data(row, link, view.changes) for row, link in zip(rows, view.links)]
    shown = data[:ROWS_PER_PAGE]
    parts.append(PARTS.runs.render(
        count=len(rows), per_page=ROWS_PER_PAGE,
        first=PARTS.first_rows.render(shown=len(shown), count=len(rows)) if len(shown) < len(rows) else "",
        heads=html.join(PARTS.head.render(text=h, column=n) for n, h in enumerate(heads)),
        links=html.join(PARTS.link_head.render(text=h) for h in ("run page", "gait diagram")),
        rows=html.join(run_row(d) for d in shown), data=rows_json(data),
        numbers=rows_json(sorted(NUMBER_CELLS))))
    return html.page(view.title, STYLE, parts)


def write(sweep_dir, title=None):
    """write the sweep's page; (its path, problems, notes)"""
    title = title or f"Sweep in {os.path.basename(os.path.abspath(sweep_dir))}"
    view, problems, notes = collect(sweep_dir, title)
    text = render(view)
    page = Path(sweep_dir, PAGE)
    try:
        safeio.write_text(page, text)
    except OSError as e:
        raise cli.Failure(f"{page}: cannot be written ({e.strerror})") from None
    return page, problems, notes


# what a run's page is made from: a page newer than all of them is current
PAGE_SOURCES = ("Robot_*.m", "sweep_*.txt", "state.csv", "state.csv.gz", "replay.js", "run.json")


def page_is_current(run_folder):
    """the run folder's page is a regular file no older than any of the
    run's own files it shows (so --collect need not make it again)"""
    folder = RunFolder(run_folder)
    try:
        page = folder.lstat(PAGE)
        names = [n for n in folder.files() if any(fnmatch.fnmatchcase(n, p) for p in PAGE_SOURCES)]
        sources = [folder.lstat(n) for n in names]
    except (files.BadFile, OSError):
        return False
    if page is None or not stat.S_ISREG(page.st_mode) or not sources:
        return False
    return all(st is not None and st.st_mtime <= page.st_mtime for st in sources)


def make_run_page(run_folder):
    """a sweep's run page, made in its worker: quiet, without the trace
    figures (Octave's are the slow part), its replay's viewer linked to the
    sweep's one copy (OUT/WORLD/phase_P: OUT/.replay_viewer); a page that is
    current stays"""
    if page_is_current(run_folder):
        return
    run = Path(os.path.abspath(run_folder))
    phase = run.name[len("phase_"):]
    report.run_page(run_folder, title=f"Sweep run on {run.parent.name}, phase lag {phase} degrees",
                    expect_state=True, trace_figures=False, shared_viewer=run.parent.parent / replay.SHARED)
