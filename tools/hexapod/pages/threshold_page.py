"""A threshold search's part of the sweep's page: the atlas of where walking
gives way, each gait's threshold of each searched parameter with its
interval (OUT/thresholds.csv, hexapod.sweeps.threshold) as a table and the
figure thresholds.png. The folder is untrusted as the rest of the sweep's
page reads it: the table through hexapod.io.runfolder, every text escaped, a
row that is not the search's one "Not shown" line.
"""

import csv
import dataclasses
import io
import re

from ..base import cli
from ..base.worlds import FAMILY_KEYS
from ..io import files
from . import html

TABLE = "thresholds.csv"
FIGURE = "thresholds.png"
COLUMNS = ("phase", "family", "key", "threshold", "ci_low", "ci_high", "seeds", "runs", "status")
TABLE_MAX_BYTES = 16 << 20
PARTS = html.template_file("threshold_page.html")
STYLE = PARTS.style.render()
UNITS = {"angle": "deg", "height": "m", "mass": "kg", "friction": ""}
WHOLE = re.compile(r"[0-9]+")


@dataclasses.dataclass
class Entry:
    phase: float
    phase_text: str
    parameter: str      # FAMILY KEY
    threshold: object   # float, or None
    low: object
    high: object
    seeds: str
    runs: str
    status: str


@dataclasses.dataclass
class Atlas:
    """what the page shows of a search: its entries (from the table) and
    whether the figure is shown"""
    entries: list
    figure: bool
    speed: object   # the walking floor sweep.json records, or None


def number(text):
    if text == "":
        return None
    value = float(text)
    if value != value or value in (float("inf"), float("-inf")):
        raise ValueError(f"'{text}' is not a finite number")
    return value


def read(folder):
    """([Entry], problems) of the folder's thresholds.csv; BadFile for one
    without the search's columns"""
    where = folder.where(TABLE)
    lines = list(csv.reader(io.StringIO(folder.read_text(TABLE, TABLE_MAX_BYTES, newline=""), newline="")))
    if not lines or tuple(lines[0][:len(COLUMNS)]) != COLUMNS:
        raise files.BadFile(where, "not a threshold search's table: its columns are not " + ",".join(COLUMNS), 1)
    entries, problems = [], []
    for n, fields in enumerate(lines[1:], start=2):
        if not fields:
            continue
        try:
            if len(fields) != len(lines[0]):
                raise ValueError(f"{len(fields)} fields, the header has {len(lines[0])}")
            row = dict(zip(COLUMNS, fields))
            phase = cli.parse_number(row["phase"])
            if cli.number_text(phase) != row["phase"]:
                raise ValueError(f"phase '{row['phase']}' is not named as the sweep names it")
            if row["key"] not in FAMILY_KEYS.get(row["family"], ()):
                raise ValueError(f"'{row['family']}:{row['key']}' is no world parameter")
            if not WHOLE.fullmatch(row["seeds"]) or not WHOLE.fullmatch(row["runs"]):
                raise ValueError("seeds and runs are not whole numbers")
            entries.append(Entry(phase, row["phase"], f"{row['family']} {row['key']}", number(row["threshold"]),
                                 number(row["ci_low"]), number(row["ci_high"]), row["seeds"], row["runs"],
                                 row["status"]))
        except ValueError as e:
            problems.append(f"{where}:{n}: {e}: the row is left out")
    return entries, problems


def fmt(value):
    return f"{value:.4g}" if value is not None else "n/a"


def cell(entry):
    if entry is None:
        return PARTS.missing.render()
    if entry.threshold is None:
        return PARTS.none.render(status=entry.status, runs=entry.runs)
    unit = UNITS.get(entry.parameter.split(" ")[1], "")
    interval = ("one seed: no interval" if entry.low is None or entry.high is None
                else f"95 % CI {fmt(entry.low)} to {fmt(entry.high)}")
    return PARTS.value.render(value=f"{fmt(entry.threshold)} {unit}".strip(), interval=interval,
                              seeds=entry.seeds, runs=entry.runs)


def render(atlas):
    """the atlas's parts of the page: pure, from an Atlas"""
    parameters = list(dict.fromkeys(e.parameter for e in atlas.entries))
    phases = sorted({(e.phase, e.phase_text) for e in atlas.entries})
    at = {(e.phase_text, e.parameter): e for e in atlas.entries}
    heads = [f"{p} ({UNITS[p.split(' ')[1]]})" if UNITS.get(p.split(" ")[1]) else p for p in parameters]
    rows = [PARTS.row.render(phase=text, cells=html.join(cell(at.get((text, p))) for p in parameters))
            for _, text in phases]
    parts = [html.heading("Where walking gives way"),
             PARTS.intro.render(href=html.href(TABLE), name=TABLE,
                               speed=f"{atlas.speed:g} m/s" if atlas.speed is not None else "the search's floor"),
             PARTS.table.render(heads=html.join(PARTS.head.render(text=h) for h in heads), rows=html.join(rows))]
    if atlas.figure:
        parts.append(html.figure(FIGURE, "Each gait's threshold of each searched parameter, bars the 95 % "
                                 "t-interval over seeds; red rings: no bracket (at the end the search reached)",
                                 1000))
    return parts


def walking_speed(record):
    """the floor of the steady net speed a run walked above, as the search's
    sweep.json records it; None where it does not"""
    plan = record.get("plan") if isinstance(record, dict) else None
    speed = plan.get("walking_speed") if isinstance(plan, dict) else None
    return speed if isinstance(speed, (int, float)) and not isinstance(speed, bool) else None


def collect(folder, figure_shown, record):
    """(Atlas or None without thresholds.csv, problems); figure_shown(name)
    says whether the sweep's page would show that figure; record:
    sweep.json's object, or None"""
    if folder.lstat(TABLE) is None:
        return None, []
    try:
        entries, problems = read(folder)
    except (files.BadFile, OSError) as e:
        return None, [cli.os_error_text(e) if isinstance(e, OSError) else str(e)]
    return Atlas(entries, figure_shown(FIGURE), walking_speed(record)), problems
