"""The tools for a notebook: a run folder as a Run (its state log's columns
as numpy arrays, run.json, the checked replay, the gait measures of any
window), a new walk of the controller as a Run, and a sweep's runs as one
record each (docs/guide-notebook.md).

Every file is read as from an untrusted folder (io.runfolder: no link
followed, nothing read past its kind's size); what is not what it should be
is one BadFile naming the file and, where one is to blame, the line.
"""

import dataclasses
import math
import os
import tempfile
from pathlib import Path

from .base import cli, processes
from .base.errors import BadFile, Failure
from .base.worlds import world_setting
from .gait import measures as gm
from .io import files, provenance, replay as replay_file, safeio
from .io.runfolder import RunFolder

STATE_FILE = "state.csv"
MEASURES_FILE = "measures.json"
GAIT_FILE = "gait.json"
CONSOLE_FILE = "console.txt"
# a state log is about 130 KB a simulated second: this is over two hours of
# walk; a larger file is no run's, and is not read
STATE_MAX_BYTES = 1 << 30
# a measures object is kilobytes
MEASURES_MAX_BYTES = 1 << 20


def _number_columns(log):
    """name -> numpy array of floats of every column of a StateLog, an empty
    field NaN (a motor or foot the model lacks); BadFile naming the line of
    a field that is no number, or of a time that does not increase"""
    import numpy as np

    out = {}
    for k, name in enumerate(log.header):
        if name in gm.TEXT:
            continue   # text: Run.texts
        values = np.empty(len(log.rows))
        for i, r in enumerate(log.rows):
            try:
                values[i] = float(r[k]) if r[k] != "" else math.nan
            except ValueError:
                raise BadFile(log.path, f"{name} is '{r[k]}', not a number", log.line_of(i)) from None
        out[name] = values
    t = out["t_s"]
    back = np.flatnonzero(~(np.diff(t) > 0))
    if len(back):
        i = int(back[0]) + 1
        raise files.time_goes_back(log.path, t[i], t[i - 1], log.line_of(i))
    return out


def _optional(path, reader):
    """reader()'s value; None where the folder has no such file"""
    try:
        return reader()
    except FileNotFoundError:
        return None
    except OSError as e:
        raise BadFile(path, f"cannot be read ({e.strerror})") from None


@dataclasses.dataclass
class Run:
    """a run folder read: state, the state log's columns (name -> numpy
    array, t_s in seconds); settings, its header comment's; info, run.json
    (None without one); replay, the replay's checked values (None without
    replay.js)"""
    folder: str
    state: dict
    settings: dict
    info: object
    replay: object
    first_line: int = 3
    texts: dict = dataclasses.field(default_factory=dict)   # the log's text columns (first_touch), as lists
    state_name: str = STATE_FILE   # the log's name in the folder: state.csv, or a sweep's state.csv.gz

    def measures(self, start=None, end=None):
        """the gait measures (gait.json's keys) of the walk from start to end,
        seconds of t_s: start None is the controller's warm-up, end None the
        log's end; the default window's are those gait.json holds. A window
        too short for a walk or for a steady window has the notes
        walk_note and steady_note, as gait.json has for a short run"""
        import numpy as np

        warm_up = gm.DEFAULT_WARM_UP_S if start is None else start
        if not (isinstance(warm_up, (int, float)) and math.isfinite(warm_up) and warm_up >= 0):
            raise ValueError(f"start {start!r}: expected seconds of t_s, 0 or more")
        if end is not None and not (isinstance(end, (int, float)) and math.isfinite(end) and end > warm_up):
            raise ValueError(f"end {end!r}: expected seconds of t_s after the start, {warm_up:g} s")
        path = Path(self.folder, self.state_name)
        missing = [n for n in gm.NEEDED if n not in self.state]
        if missing:
            raise BadFile(path, f"not a state log of this robot: no column {missing[0]}")
        keep = slice(None) if end is None else self.state["t_s"] <= end + 1e-9
        c = {}
        for name in gm.NEEDED + [n for n in gm.OPTIONAL if n in self.state]:
            values = self.state[name][keep]
            if name in gm.LEG_COLUMNS and np.isnan(values).all():
                continue   # a removed leg's foot
            if not np.isfinite(values).all():
                if name in gm.NEEDED:
                    i = int(np.flatnonzero(~np.isfinite(values))[0])
                    raise BadFile(path, f"{name} is not a finite number", self.first_line + i)
                continue   # a motor or foot the model lacks leaves its column empty
            c[name] = values
        for name in gm.TEXT:
            if name in self.texts:
                texts = self.texts[name]
                c[name] = texts if end is None else [v for v, kept in zip(texts, keep) if kept]
        mass = files.header_number(path, self.settings, "total_mass_kg", hint=": not a state log of a run")
        return gm.measure_columns(path, c, self.settings, warm_up, mass, self.first_line)


def load_run(folder):
    """the Run of a run folder; BadFile for a folder without a readable
    state log, or a file in it that is not what it should be"""
    where = RunFolder(folder)
    name = files.state_log_name(where) or STATE_FILE
    path = where.where(name)
    try:
        # a gzip log (a sweep's) is read up to the same size inflated
        binary = where.open(name, binary=True, max_bytes=STATE_MAX_BYTES)
        with files.open_state_log(path, binary, max_bytes=STATE_MAX_BYTES) as f:
            log = files.read_state_log(path, stream=f)
    except FileNotFoundError:
        not_kept = files.state_log_not_kept(where)
        if not_kept is not None:
            raise BadFile(path, f"no such file: {not_kept}") from None
        raise BadFile(path, "no such file: the run kept no state log (HEXAPOD_SIM_STATE)") from None
    except OSError as e:
        raise BadFile(path, f"cannot be read ({e.strerror})") from None
    state = _number_columns(log)
    info = _optional(where.where(provenance.RUN_FILE), lambda: provenance.read(where))

    def read_replay():
        with where.open(replay_file.FILE, newline="") as f:
            return replay_file.read(where.where(replay_file.FILE), f)

    shown = _optional(where.where(replay_file.FILE), read_replay)
    return Run(folder=folder, state=state, settings=dict(log.settings), info=info, replay=shown,
               texts={n: log.texts(n) for n in gm.TEXT if n in log.header},
               first_line=log.first_line, state_name=name)


# --- a new walk ------------------------------------------------------------------

# the stand-in settings run() sets or leaves unset itself
OWNED = ("HEXAPOD_SIM_WORLD", "HEXAPOD_SIM_SEED", "HEXAPOD_SIM_SECONDS", "HEXAPOD_SIM_STEPS", "HEXAPOD_SIM_STATE",
         "HEXAPOD_SIM_REPLAY", "HEXAPOD_SIM_VIDEO", "HEXAPOD_SIM_ROBOT", "HEXAPOD_SIM_LOG")
# what a run leaves that an earlier run's must not stand in for
RUN_FILES = files.STATE_LOG_NAMES + (files.STATE_LOG_NOT_KEPT, replay_file.FILE, provenance.RUN_FILE, CONSOLE_FILE, GAIT_FILE, MEASURES_FILE)


def _phase_text(phase):
    if isinstance(phase, bool) or not isinstance(phase, (int, float)) or not math.isfinite(phase):
        raise ValueError(f"phase {phase!r}: expected the phase lag in degrees, a number such as 60")
    return cli.number_text(phase)


def run(phase, world="flat", seconds=30, seed=None, out=None):
    """the Run of a new walk of the controller at phase degrees in world
    (a name, NAME:KEY=VALUE,... or a model file) for seconds simulated
    seconds, with seed (None: the world's own); its run.json, state log,
    replay and console in out (None: a new temporary folder). The
    controller is $HEXAPOD_CONTROLLER, else the build's (as the sweep finds
    it). Failure with the stand-in's [sim] line when the run fails"""
    from .sweeps import runs as sweep_runs
    from .sweeps.sweep import find_controller

    phase_text = _phase_text(phase)
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not (math.isfinite(seconds)
                                                                                 and seconds > 0):
        raise ValueError(f"seconds {seconds!r}: expected the simulated seconds, a number above 0")
    if seed is not None and (isinstance(seed, bool) or not isinstance(seed, int) or seed < 0):
        raise ValueError(f"seed {seed!r}: expected a whole number, 0 or more")
    if not isinstance(world, str) or not world:
        raise ValueError(f"world {world!r}: expected a world's name, NAME:KEY=VALUE,... or a model file")
    controller = find_controller(None)
    if out is None:
        out = tempfile.mkdtemp(prefix="hexapod-run-")
    else:
        os.makedirs(out, exist_ok=True)
        for name in RUN_FILES:
            path = Path(out, name)
            if os.path.lexists(path):
                os.remove(path)
    env = {k: v for k, v in os.environ.items()
           if k not in OWNED and k not in sweep_runs.unknown_sim_settings()}
    env.update(HEXAPOD_SIM_STATE=STATE_FILE, HEXAPOD_SIM_SECONDS=cli.number_text(seconds),
               HEXAPOD_SIM_WORLD=world_setting(world))
    if seed is not None:
        env["HEXAPOD_SIM_SEED"] = str(seed)
    argv = [controller, phase_text]
    provenance.write(out, provenance.record(argv, provenance.sim_settings(env)))
    done = processes.run(argv, capture_output=False, stdout=processes.PIPE, stderr=processes.STDOUT,
                         cwd=out, env=env, errors="replace")
    console = done.stdout or ""
    safeio.write_text(Path(out, CONSOLE_FILE), console)
    if done.returncode != 0:
        lines = [line.strip() for line in console.splitlines() if line.strip()]
        said = next((line for line in reversed(lines) if line.startswith("[sim]")), lines[-1] if lines else "")
        raise Failure(f"the run at {phase_text} degrees in {world} failed (exit status {done.returncode})"
                      + (f": {said}" if said else "") + f"; its console: {Path(out, CONSOLE_FILE)}")
    return load_run(out)


# --- a sweep ---------------------------------------------------------------------

# each record's measures of the run's steady window, as measures.json names them
STEADY_RECORD = {"gait": "gait", "strides": "strides", "positive_work": "positive_work",
                 "energy_per_metre": "energy_per_metre"}


def _run_measures(folder, row):
    """the measures object the sweep (measures.json) or the run's page
    (gait.json) wrote in the row's run folder, None for none of its form"""
    for name in (MEASURES_FILE, GAIT_FILE):
        try:
            values = folder.read_json(f"{row.folder}/{name}", MEASURES_MAX_BYTES)
        except FileNotFoundError:
            continue
        except OSError as e:
            raise BadFile(folder.where(f"{row.folder}/{name}"), f"cannot be read ({e.strerror})") from None
        problem = gm.shape_problem(values)
        if problem is not None:
            raise BadFile(folder.where(f"{row.folder}/{name}"), f"not a measures object: {problem}")
        return values
    return None


def _value(text):
    """a parameter's value as a number where it is one"""
    try:
        return cli.parse_number(text)
    except ValueError:
        return text


def load_sweep(folder):
    """one record (a dict) per run of the sweep in folder, in its table's
    order: world, family, each world parameter of the sweep under its key
    as a number (cone and robot as their words; for a world without it, the
    default of a key every world takes, else None), seed, phase, status, the table's measures (net_speed, cost_of_transport,
    ..., steady_cost_of_transport) and of the run's measures.json gait,
    strides, positive_work and energy_per_metre (the steady window's; None
    without one), folder (the run's). BadFile for a table that is not a
    sweep's, or a row of it"""
    from .io.table import EXTRA_MEASURES, MEASURE_KEYS
    from .pages import sweep_page

    where = RunFolder(folder)
    try:
        rows, problems = sweep_page.read_table(where)
    except FileNotFoundError:
        raise BadFile(where.where(sweep_page.TABLE), "no such file: not a sweep's folder") from None
    except OSError as e:
        raise BadFile(where.where(sweep_page.TABLE), f"cannot be read ({e.strerror})") from None
    if problems:
        raise BadFile(where.where(sweep_page.TABLE), f"a row that is not the sweep's: {problems[0]}")
    keys = list(dict.fromkeys(k for row in rows for k, _ in row.world.parameters if k != "seed"))
    records = []
    for row in rows:
        w, r = row.world, row.result
        record = {"world": w.label or None, "family": w.family or w.label or None}
        record.update((k, None if w.parameter(k) is None else _value(w.parameter(k))) for k in keys)
        record.update(seed=w.seed, phase=row.phase, status=r.status, mean_speed=row.mean)
        if w.grid:
            record["measures"] = r.measures_status
            record.update((k, r.measures.get(k)) for k in MEASURE_KEYS + EXTRA_MEASURES)
            values = _run_measures(where, row) if w.grid else None
            steady = values.get("steady") if values else None
            record.update((k, steady.get(key) if steady else None) for k, key in STEADY_RECORD.items())
        record["folder"] = str(Path(folder, row.folder))
        records.append(record)
    return records
