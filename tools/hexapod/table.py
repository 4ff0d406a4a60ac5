"""The sweep's table, sweep.csv: one row per run, in the order of the
worlds and then the phases; written whole (safeio) or not at all.
"""

from . import cli, safeio, summary
from .runs import EXTRA_MEASURES, MEASURE_KEYS

CSV_HEADER = "phase,mean,min,max,runs,averages,status"
# over worlds: the run's measures, then its gait's (world and phase, over
# its seeds): how many runs have measures, each measure's mean, min and max,
# and the ranges the tie rule compares (summary.py)
GAIT_COLUMNS = (["seeds"] + [f"{k}_{s}" for k in summary.STATISTICS for s in ("mean", "min", "max")]
                + [f"{k}_{s}" for k in summary.RANKED for s in ("low", "high")])
CSV_GRID_HEADER = ",".join(["world,seed", CSV_HEADER, *MEASURE_KEYS, "measures", *EXTRA_MEASURES, *GAIT_COLUMNS])


def csv_number(values, pick):
    return f"{pick(values):.6f}" if values else ""


def csv_text(text):
    text = text.replace('"', "'")
    return f'"{text}"' if "," in text else text


def number(value):
    return "" if value is None else f"{value:.6f}"


def gait_fields(gait):
    """the GAIT_COLUMNS of a gait, as text"""
    fields = [str(len(gait.values("net_speed")))]
    for key in summary.STATISTICS:
        fields += [number(v) for v in (gait.statistics(key) or (None,) * 3)]
    for key in summary.RANKED:
        s = gait.spread(key)
        fields += [number(s.low), number(s.high)] if s else ["", ""]
    return ",".join(fields)


def write_csv(path, runs):
    grid = runs[0].world.grid
    lines = [CSV_GRID_HEADER if grid else CSV_HEADER]
    gait_of = summary.gait_of(runs) if grid else {}
    for run in sorted(runs, key=lambda r: (r.world.index, r.phase)):
        r = run.result
        row = (f"{run.name},{csv_number(r.speeds, cli.mean)},{csv_number(r.speeds, min)},"
               f"{csv_number(r.speeds, max)},{r.runs},{len(r.speeds)},{csv_text(r.status)}")
        if grid:
            seed = "" if run.world.seed is None else str(run.world.seed)
            measures, extra = (",".join(number(r.measures.get(k)) for k in keys)
                               for keys in (MEASURE_KEYS, EXTRA_MEASURES))
            row = (f"{csv_text(run.world.label)},{seed},{row},{measures},{csv_text(r.measures_status)},"
                   f"{extra},{gait_fields(gait_of[id(run)])}")
        lines.append(row)
    safeio.write_text(path, "\n".join(lines) + "\n")
