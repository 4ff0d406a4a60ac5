"""The sweep's table, sweep.csv: one row per run, in the order of the
worlds and then the phases, each a run's Result; written whole (safeio) or
not at all.
"""

import csv
import io

from ..base import cli, registry
from . import safeio, summary

# a sweep over worlds: the world and seed first, the gait measures last
MEASURE_KEYS = registry.TABLE
# appended after the measures' status: the whole walk's path speed and the
# steady window's net speed, cost of transport and strides
EXTRA_MEASURES = registry.TABLE_EXTRA
# the status of a run folder --collect finds that the sweep recorded in
# sweep.json did not make: its files are an earlier sweep's
EARLIER_SWEEP = "earlier sweep"
# the status of a run a sweep did not start (hexapod.sweeps.local)
NOT_STARTED = "not started"
# the status of a run that ended in order but did not get on: "blocked: steady
# net speed X m/s below Y" (hexapod.gait.walking); it is no failure, but
# not ok, so it is ranked by no measure
BLOCKED = "blocked"

CSV_HEADER = "phase,mean,min,max,runs,averages,status"
# over worlds: the run's measures, then its gait's (world and phase, over
# its seeds): how many runs have measures and each measure's mean, min and max
GAIT_COLUMNS = ["seeds"] + [f"{k}_{s}" for k in summary.STATISTICS for s in ("mean", "min", "max")]
CSV_GRID_HEADER = ",".join(["world,seed", CSV_HEADER, *MEASURE_KEYS, "measures", *EXTRA_MEASURES, *GAIT_COLUMNS])
GRID_COLUMNS = CSV_GRID_HEADER.split(",")


class Result:
    """what a run's files say: its speeds and whether it ended in order"""

    def __init__(self):
        self.runs = 0            # parameter blocks in the run summary
        self.speeds = []         # the averages after the first of each run
        self.status = "ok"
        self.measures = {}       # MEASURE_KEYS to numbers, from the gait measures
        self.measures_status = ""
        self.state_problem = None   # why the state log is not the whole run's, if it is not

    @property
    def ok(self):
        return self.status == "ok"

    @property
    def blocked(self):
        return self.status.startswith(BLOCKED + ":")


def csv_number(values, pick):
    return f"{pick(values):.6f}" if values else ""


def csv_text(text):
    """text as a field: a double quote becomes a single one, so that the
    table's quoting (csv.writer's, where a field holds a comma or a line
    break) never has one to double, and a carriage return a line break,
    which is quoted as the table's own line ends are not"""
    return text.replace('"', "'").replace("\r\n", "\n").replace("\r", "\n")


number = summary.number


def gait_fields(gait):
    """the GAIT_COLUMNS of a gait, as text"""
    fields = [str(len(gait.values("net_speed")))]
    for key in summary.STATISTICS:
        fields += [number(v) for v in (gait.statistics(key) or (None,) * 3)]
    return fields


def parameter_columns(worlds):
    """the keys of the worlds' parameters, in the order first given, that
    are columns of their own after the table's others: seed and any other
    key the table already has a column of are left out"""
    keys = []
    for world in worlds:
        keys += [k for k, _ in world.parameters if k not in keys and k not in GRID_COLUMNS]
    return keys


def rows(runs):
    """the table's rows, its header first, each a list of text fields; over
    worlds, each world parameter's value last, under its key (for a world
    without it, the default of a key every world takes, else empty)"""
    grid = runs[0].world.grid
    keys = parameter_columns(r.world for r in sorted(runs, key=lambda r: r.world.index)) if grid else []
    table = [(CSV_GRID_HEADER if grid else CSV_HEADER).split(",") + keys]
    gait_of = summary.gait_of(runs) if grid else {}
    for run in sorted(runs, key=lambda r: (r.world.index, r.phase)):
        r = run.result
        row = [run.name, csv_number(r.speeds, cli.mean), csv_number(r.speeds, min), csv_number(r.speeds, max),
               str(r.runs), str(len(r.speeds)), csv_text(r.status)]
        if grid:
            seed = "" if run.world.seed is None else str(run.world.seed)
            row = ([csv_text(run.world.label), seed, *row, *(number(r.measures.get(k)) for k in MEASURE_KEYS),
                    csv_text(r.measures_status), *(number(r.measures.get(k)) for k in EXTRA_MEASURES),
                    *gait_fields(gait_of[id(run)])])
            row += [csv_text(run.world.parameter(k) or "") for k in keys]
        table.append(row)
    return table


def write_csv(path, runs):
    """sweep.csv of the runs, whole or not at all"""
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows(rows(runs))
    safeio.write_text(path, text.getvalue())
