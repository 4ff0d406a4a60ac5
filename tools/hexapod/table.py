"""The sweep's table, sweep.csv: one row per run, in the order of the
worlds and then the phases; written whole (safeio) or not at all.
"""

from . import cli, safeio
from .runs import MEASURE_KEYS

CSV_HEADER = "phase,mean,min,max,runs,averages,status"
CSV_GRID_HEADER = "world,seed," + CSV_HEADER + "," + ",".join(MEASURE_KEYS) + ",measures"


def csv_number(values, pick):
    return f"{pick(values):.6f}" if values else ""


def csv_text(text):
    text = text.replace('"', "'")
    return f'"{text}"' if "," in text else text


def write_csv(path, runs):
    grid = runs[0].world.grid
    lines = [CSV_GRID_HEADER if grid else CSV_HEADER]
    for run in sorted(runs, key=lambda r: (r.world.index, r.phase)):
        r = run.result
        row = (f"{run.name},{csv_number(r.speeds, cli.mean)},{csv_number(r.speeds, min)},"
               f"{csv_number(r.speeds, max)},{r.runs},{len(r.speeds)},{csv_text(r.status)}")
        if grid:
            seed = "" if run.world.seed is None else str(run.world.seed)
            measures = ",".join(f"{r.measures[k]:.6f}" if k in r.measures else "" for k in MEASURE_KEYS)
            row = f"{csv_text(run.world.label)},{seed},{row},{measures},{csv_text(r.measures_status)}"
        lines.append(row)
    safeio.write_text(path, "\n".join(lines) + "\n")
