"""One run of a sweep: its folder, command line, process and outcome, the
judging of what its files say, and the progress lines of a sweep's runs.
"""

import dataclasses
import functools
import json
import math
import os
import re
import shlex
import signal
import stat
import statistics
import sys
import time
from pathlib import Path

from ..base import cli, processes, registry
from ..io import files, provenance, runfolder, safeio
from ..io.runfolder import RunFolder
from ..io.table import EARLIER_SWEEP, MEASURE_KEYS, Result
from ..figures import plots
from ..gait import measures, walking
from . import pool

PROG = "sweep"

# taken too, for the judge: a torso below the floor plane fails the run
FALL_KEYS = ("below_floor_time", "min_height")
# taken too, for the sweep's plot of the duty factor against the neighbour phase
COORDINATION_KEYS = ("mean_duty_factor", "neighbour_phase")
# what each run of a sweep over worlds leaves for the gait measures: its
# state log, gzip (or plain with --plain-state-logs: PLAIN_STATE_FILE); a
# run folder of an earlier sweep may hold either (files.state_log_name)
STATE_FILE = files.STATE_LOG_NAMES[0]
PLAIN_STATE_FILE = files.STATE_LOG_NAMES[1]
MEASURES_FILE = "measures.json"

# what the stand-in simulator says when it ends a run early
SIM_UNSTABLE = "[sim] the simulation went unstable"
SIM_STOPPED = "[sim] stopped by signal"
# what it says of a state log it could not write to its end (a full disk, a
# quota, the file size limit): the log stops at the failed write, the run
# goes on
SIM_CANNOT_WRITE_STATE = "[sim] cannot write state log"
# what the controller says of a file it could not write (exit status 3)
CANNOT_WRITE = "hexapod_controller: cannot write "
EXIT_CANNOT_WRITE = 3
# the stand-in settings a sweep sets itself for every run
SWEEP_OWNS_ENV = ("HEXAPOD_SIM_ROBOT", "HEXAPOD_SIM_SECONDS", "HEXAPOD_SIM_STEPS", "HEXAPOD_SIM_LOG",
                  "HEXAPOD_SIM_STATE")
# the settings the stand-in knows: it refuses any other HEXAPOD_SIM_* name,
# so a sweep passes only these to its runs
SIM_SETTINGS = ("HEXAPOD_SIM_WORLD", "HEXAPOD_SIM_ROBOT", "HEXAPOD_SIM_REMOVE", "HEXAPOD_SIM_STEPS",
                "HEXAPOD_SIM_SECONDS", "HEXAPOD_SIM_GPS_VELOCITY", "HEXAPOD_SIM_LOG", "HEXAPOD_SIM_VIDEO",
                "HEXAPOD_SIM_VIDEO_SIZE", "HEXAPOD_SIM_STATE", "HEXAPOD_SIM_SEED",
                "HEXAPOD_SIM_TIMESTEP", "HEXAPOD_SIM_REPLAY", "HEXAPOD_SIM_VIDEO_CAMERA", "HEXAPOD_SIM_PUSH",
                "HEXAPOD_SIM_DAMAGE")


def unknown_sim_settings():
    """the HEXAPOD_SIM_* names of the environment the stand-in does not know"""
    return sorted(k for k in os.environ if k.startswith("HEXAPOD_SIM_") and k not in SIM_SETTINGS)


class Run:
    """one phase lag on one world: its folder, files, process and outcome"""

    def __init__(self, out, phase, world, state_name=STATE_FILE):
        self.phase = phase
        self.world = world
        self.name = cli.number_text(phase)
        self.robot = f"sweep_{self.name}"
        # the run's folder and files, as text (the sweep names them in its lines and records)
        folder = Path(out, world.folder, f"phase_{self.name}")
        self.folder = str(folder)
        self.trace = str(folder / f"Robot_{self.robot}.m")
        self.summary = str(folder / f"{self.robot}.txt")
        self.console = str(folder / "console.txt")
        self.state_name = state_name
        self.state = str(folder / state_name)
        self.measures = str(folder / MEASURES_FILE)
        self.record = str(folder / provenance.RUN_FILE)
        self.process = None
        self.started = 0.0
        self.wall = 0.0
        self.exit_status = None   # None: not run by this sweep (collected)
        self.interrupted = False
        self.slurm_failure = None   # why a job array's task made no run, if so
        self.task_output = None     # that task's output file
        self.sweep_id = None        # the sweep's id its run.json carries (sweep.json's)
        self.seconds = None         # the simulated seconds this sweep gave the run, if it made it
        self.planned_seconds = None  # --collect: the sweep's seconds, for a run without run.json
        self.result = None

    @property
    def title(self):
        """the run as progress lines name it"""
        return f"phase {self.name}" if not self.world.grid else f"{self.world.title} phase {self.name}"

    def settings(self, seconds):
        """the stand-in settings the sweep gives this run, in order"""
        env = [("HEXAPOD_SIM_ROBOT", self.robot), ("HEXAPOD_SIM_SECONDS", cli.number_text(seconds))]
        if self.world.setting is not None:
            env.append(("HEXAPOD_SIM_WORLD", self.world.setting))
        if self.world.seed is not None:
            env.append(("HEXAPOD_SIM_SEED", str(self.world.seed)))
        if self.world.grid:
            env.append(("HEXAPOD_SIM_STATE", self.state_name))
        return env

    def env_argv(self, controller, seconds):
        """the run as env's arguments, from its own folder: env -u NAME...
        NAME=VALUE... CONTROLLER PHASE"""
        given = {k for k, _ in self.settings(seconds)}
        unset = [k for k in SWEEP_OWNS_ENV if k not in given] + unknown_sim_settings()
        return (["env"] + [a for k in unset for a in ("-u", k)]
                + [f"{k}={v}" for k, v in self.settings(seconds)] + [controller, self.name])

    def command_line(self, controller, seconds):
        """the one shell command that makes this run, as the sweep makes it"""
        folder = shlex.quote(os.path.abspath(self.folder))
        return (f"mkdir -p {folder} && cd {folder} && rm -f {shlex.quote(Path(self.summary).name)} && "
                f"{shlex.join(self.env_argv(controller, seconds))} > console.txt 2>&1")

    def clear(self):
        """a fresh folder: the run summary is appended to, so an old one would pool"""
        os.makedirs(self.folder, exist_ok=True)
        others = [str(Path(self.folder, n)) for n in files.STATE_LOG_NAMES + (files.STATE_LOG_NOT_KEPT,)]
        for path in [self.trace, self.summary, self.console, self.measures, self.record] + others:
            if os.path.lexists(path):
                os.remove(path)

    def run_env(self, seconds):
        """the run's environment: this one's but for the settings the sweep
        owns or the stand-in does not know, and the sweep's settings"""
        unknown = set(unknown_sim_settings())
        env = {k: v for k, v in os.environ.items() if k not in SWEEP_OWNS_ENV and k not in unknown}
        env.update(self.settings(seconds))
        return env

    def write_record(self, controller, seconds, env=None):
        """run.json in the run's folder: what makes the run, the sweep's
        command line and id with it; env: the run's environment (run_env)"""
        self.seconds = seconds
        provenance.write(self.folder, provenance.record(
            [controller, self.name], provenance.sim_settings(env or self.run_env(seconds)), sys.argv,
            self.sweep_id, cwd=self.folder))

    def start(self, controller, seconds):
        self.clear()
        env = self.run_env(seconds)
        self.write_record(controller, seconds, env)
        # made anew (clear() removed it): a link planted at its name is not written through
        fd = os.open(self.console, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
        with os.fdopen(fd, "wb") as console:
            # a sweep killed outright (SIGKILL) still ends its runs in order
            self.process = processes.start(
                [controller, self.name], cwd=self.folder, env=env,
                stdin=processes.DEVNULL, stdout=console, stderr=processes.STDOUT,
                preexec_fn=processes.ending_with_parent())
        self.started = time.monotonic()

    def poll(self):
        """True once the process has ended"""
        if self.process is None or processes.reaped(self.process) is None:
            return False
        self.exit_status = self.process.returncode
        self.wall = time.monotonic() - self.started
        self.process = None
        return True

    def stop(self):
        # the stand-in ends a run on SIGTERM as a simulator does: in order
        if self.process is not None:
            self.interrupted = True
            processes.terminate(self.process)



def read_summary(path, result, folder):
    """the averages after the first of each run the summary holds"""
    for block in files.read_summary(path, folder.open(Path(path).name)):
        result.runs += 1
        result.speeds.extend(speed for _, speed in block.speeds[1:])


def console_says(path, text):
    """the first line of the run's console that holds text, stripped; None
    without one (or without a console that is a regular file)"""
    return next((line for line in runfolder.lines_of(path) if text in line), None)


def console_last_line(path):
    lines = runfolder.lines_of(path)
    return lines[-1] if lines else ""


def trace_complete(run, folder):
    """the run's trace script ends with its footer"""
    try:
        return files.trace_complete(run.trace, folder.open(Path(run.trace).name, binary=True))
    except (files.BadFile, OSError):
        return False


SWEEP_ID = re.compile(r"[0-9a-f]{1,64}")


def earlier_sweep(run, sweep_id):
    """why the run's folder is not the sweep sweep_id's (sweep.json's): its
    run.json names another sweep, none, or there is no run.json; None when it
    is that sweep's, or when the folder is not there at all"""
    if not os.path.isdir(run.folder) or os.path.islink(run.folder):
        return None
    try:
        found = provenance.read(RunFolder(run.folder)).get("sweep_id")
    except FileNotFoundError:
        return f"{EARLIER_SWEEP}: no {provenance.RUN_FILE}"
    except (files.BadFile, OSError) as e:
        return f"{EARLIER_SWEEP}: {cli.os_error_text(e) if isinstance(e, OSError) else e}"
    if found == sweep_id:
        return None
    if not isinstance(found, str):
        return f"{EARLIER_SWEEP}: its {provenance.RUN_FILE} names no sweep"
    # the id reaches the table: shown only when it is one a sweep makes
    shown = found if SWEEP_ID.fullmatch(found) else "another"
    return f"{EARLIER_SWEEP}: its {provenance.RUN_FILE} names sweep {shown}"


def planned_steps(run, folder):
    """the steps the run was to walk, as the stand-in counts them from its
    seconds: those this sweep gave it, else those its run.json records, else
    the sweep's (--collect); None when none is known"""
    seconds = run.seconds
    if seconds is not None:
        seconds = float(cli.number_text(seconds))   # as the run was given them
    else:
        try:
            seconds = provenance.read(folder).get("seconds")
        except (files.BadFile, OSError):
            seconds = None
        if not finite(seconds):
            seconds = run.planned_seconds
    if not finite(seconds) or seconds <= 0:
        return None
    steps = seconds / provenance.STEP_SECONDS
    whole = math.floor(steps)
    return whole + (1 if steps - whole >= 0.5 else 0)   # llround, as the stand-in rounds


# the last state log read through by state_facts: a --collect's judge and
# its check of a run's measures.json each ask of one log, and a gzip log
# costs a whole inflate a time. One tuple (key, facts), replaced whole, so
# that threads asking at once never see one log's key with another's facts
_last_facts = (None, None)


def state_facts(folder, name):
    """(rows, first line) of the run's state log name: its rows, the whole
    lines but the header comment and the column names (a row cut in the
    middle is none; a gzip log cut short holds the rows up to the cut), and
    its first line as text (at most 4096 bytes). Read once for a file of
    one inode, size and time, however often it is asked"""
    global _last_facts
    found = folder.lstat(name)
    key = None if found is None else (str(folder.where(name)), found.st_ino, found.st_size, found.st_mtime_ns)
    last_key, last = _last_facts
    if key is not None and last_key == key:
        return last
    lines, head = 0, b""
    whole = None
    if name.endswith(".gz"):
        # a whole gzip log inflated as the measures then read it (open_state_log keeps the last)
        try:
            with files.open_state_log(folder.where(name), folder.open(name, binary=True)) as f:
                whole = f.getvalue()
        except files.BadFile:
            whole = None   # a cut one: its rows up to the cut, below
    if whole is not None:
        lines, head = whole.count("\n"), whole[:4096].encode("utf-8", errors="replace")
    else:
        with folder.open(name, binary=True) as f:
            chunks = files.inflated(folder.where(name), f, cut_ok=True) if name.endswith(".gz") else \
                iter(lambda: f.read(1 << 20), b"")
            for chunk in chunks:
                if len(head) < 4096 and b"\n" not in head:
                    head += chunk[:4096 - len(head)]
                lines += chunk.count(b"\n")
    first = head.split(b"\n", 1)[0] + (b"\n" if b"\n" in head else b"")
    facts = (max(0, lines - (2 if head[:1] == b"#" else 1)), first.decode("utf-8", errors="replace"))
    _last_facts = (key, facts)
    return facts


def state_rows(folder, name):
    """the rows of the run's state log name (state_facts)"""
    return state_facts(folder, name)[0]


def state_log_problem(run, folder):
    """why the run's state log is not its whole walk: not a regular file,
    or fewer rows than the run's steps; None when it is whole, or when there
    is none (the stand-in refuses a run whose log it cannot open; the
    measures then say there is none)"""
    name = files.state_log_name(folder)
    if name is None:
        return None
    try:
        rows = state_rows(folder, name)
    except (files.BadFile, OSError) as e:
        return cli.os_error_text(e) if isinstance(e, OSError) else str(e)
    steps = planned_steps(run, folder)
    if steps is not None and rows < steps:
        return f"{name} holds {rows} of the run's {steps} steps"
    return None


@dataclasses.dataclass
class RunFiles:
    """what a run's folder says, read once (read_run_files): the facts its
    verdict is drawn from"""
    result: Result            # the run summary's speeds
    summary_found: bool
    summary_problem: object   # why the run summary cannot be read, else None
    cannot_write: object      # the controller's line naming a file it could not write, else None
    trace_complete: bool
    sim_stopped: bool
    sim_unstable: bool
    state_problem: object     # a sweep over worlds: why the state log is not the whole walk, else None
    cannot_write_state: object   # the stand-in's line saying it could not write the state log, else None


def read_run_files(run):
    """the RunFiles of the run's folder, read as from an untrusted folder: no
    link, FIFO or device"""
    result = Result()
    folder = RunFolder(run.folder)
    summary_found = os.path.isfile(run.summary)
    summary_problem = None
    if summary_found:
        try:
            read_summary(run.summary, result, folder)
        except (files.BadFile, OSError) as e:
            summary_problem = cli.os_error_text(e) if isinstance(e, OSError) else str(e)
    return RunFiles(
        result=result, summary_found=summary_found, summary_problem=summary_problem,
        cannot_write=(console_says(run.console, CANNOT_WRITE)
                      if run.exit_status in (None, EXIT_CANNOT_WRITE) else None),
        trace_complete=trace_complete(run, folder),
        sim_stopped=console_says(run.console, SIM_STOPPED) is not None,
        sim_unstable=console_says(run.console, SIM_UNSTABLE) is not None,
        state_problem=state_log_problem(run, folder) if run.world.grid else None,
        cannot_write_state=console_says(run.console, SIM_CANNOT_WRITE_STATE))


def verdict(run, seen):
    """(status, the state log's problem where that is the reason) of a run
    from how it ended and what its files say (seen, a RunFiles); status None
    for a run in order"""
    if run.interrupted:
        return "interrupted", None
    if seen.cannot_write:
        # a write that failed is the reason, whatever the files then look like
        return "failed: " + seen.cannot_write[len("hexapod_controller: "):], None
    if run.slurm_failure:
        return run.slurm_failure, None
    if run.exit_status is not None and run.exit_status < 0:
        return f"failed: killed by {signal.Signals(-run.exit_status).name}", None
    if run.exit_status:
        return f"failed: exit status {run.exit_status}", None
    if not seen.summary_found:
        return "failed: no run summary", None
    if seen.summary_problem:
        return f"failed: {seen.summary_problem}", None
    if not seen.trace_complete:
        return "failed: the trace script has no footer (the run did not end in order)", None
    if seen.sim_stopped:
        return "interrupted", None
    if seen.sim_unstable:
        return "ended early: the simulation went unstable", None
    if seen.state_problem is not None:
        # measures of a cut walk would rank it: the run is no run of the plan
        said = seen.cannot_write_state
        problem = seen.state_problem
        return (f"failed: {said[len('[sim] '):]}; {problem}" if said else f"failed: {problem}"), problem
    if not seen.result.speeds:
        return "no speed: fewer than two averages", None
    if not all(math.isfinite(v) for v in seen.result.speeds):
        return "failed: a speed that is not a finite number", None
    return None, None


def judge(run, measure_now=True, tool=None):
    """the run's result from its exit status (when this sweep ran it) and
    files; the gait measures of a sweep over worlds too (by tool, as
    measure()) unless measure_now is False (a Measuring then takes them)"""
    seen = read_run_files(run)
    result = seen.result
    status, result.state_problem = verdict(run, seen)
    if status:
        result.status = status
    run.result = result
    if run.world.grid and measure_now:
        measure(run, result, tool)
    return result


def measure(run, result, tool=None):
    """the run's gait measures, here and now (a stop leaves them out); tool:
    another gait-measures program to take them (None: in-process)"""
    why = measures_refused(run)
    if why is not None:
        result.measures_status = why
        return
    take_measures(result, *measure_folder(run.folder, tool))


def measures_refused(run):
    """why the run gets no gait measures, before any are taken; else None"""
    if processes.stopping():
        # a stop only hastens the end: no new gait measures
        return "no measures: the sweep was stopped"
    folder = RunFolder(run.folder)
    name = files.state_log_name(folder)
    if name is None and files.state_log_not_kept(folder) is not None and folder.lstat(MEASURES_FILE) is not None:
        return None   # the measures the sweep took before it removed the log (measure_folder)
    if name is None:
        return f"no measures: the run left no {run.state_name}"
    found = folder.lstat(name)
    if not stat.S_ISREG(found.st_mode):
        # not even a --measures-tool is given it: a FIFO would block it for good
        return f"no measures: {Path(run.folder, name)}: a link or not a regular file: refused"
    if run.result is not None and run.result.state_problem is not None:
        return f"no measures: {run.result.state_problem}"
    return None


def take_measures(result, values, status):
    result.measures.update(values)
    result.measures_status = status
    fell = fall(values)
    if fell and result.ok:
        # it walked off its ground: no speed or cost of it counts
        result.status = fell
    blocked = walking.blocked_status(values.get("steady_net_speed"))
    if blocked and result.ok:
        # it ended in order but got nowhere (against an obstacle, say): not ranked
        result.status = blocked


fall = walking.fall


def measure_folder(folder, tool=None, also=(), keep=False):
    """(values, status) of the gait measures of the state log in the run
    folder folder: values maps the keys of MEASURE_KEYS and EXTRA_MEASURES
    it has to numbers; measures.json, the whole JSON object, is written
    beside the log. In-process by hexapod.gait.measures, the log read as from an
    untrusted folder (also, keep: as measures.measure_file takes them); tool:
    another gait-measures program to run instead.
    Runs in a worker of the sweep's pool."""
    run_folder = RunFolder(folder)
    name = files.state_log_name(run_folder)
    if name is None and (kept := files.state_log_not_kept(run_folder)) is not None:
        # a sweep that kept no log of the run took these before it removed it
        try:
            return measure_values(run_folder.read_json(MEASURES_FILE))
        except (files.BadFile, OSError, ValueError) as e:
            return {}, f"no measures: {kept}, and {MEASURES_FILE} is unreadable: {e}"
    name = name or STATE_FILE
    state = Path(folder, name)
    target = Path(folder, MEASURES_FILE)
    if os.path.lexists(target):
        os.remove(target)
    if tool is None:
        try:
            with files.open_state_log(state, run_folder.open(name, binary=True)) as f:
                values = measures.measure_file(state, stream=f, also=also, keep=keep)
        except (files.BadFile, OSError) as e:
            return {}, f"no measures: {cli.os_error_text(e) if isinstance(e, OSError) else e}"
        safeio.write_text(target, json.dumps(values, indent=2) + "\n")
    else:
        # in the worker's own process group: a stop of the worker ends it too
        # and it ends with the worker, which ends with the sweep
        done = processes.run([tool, state, "--out", target], own_group=False, errors="replace",
                             preexec_fn=processes.ending_with_parent())
        lines = [line.strip() for line in done.stderr.splitlines() if line.strip()]
        if done.returncode != 0:
            why = f": {lines[-1]}" if lines else ""
            return {}, f"no measures: gait-measures exit status {done.returncode}{why}"
        try:
            values = run_folder.read_json(MEASURES_FILE)
        except (files.BadFile, OSError, ValueError) as e:
            return {}, f"no measures: {MEASURES_FILE} unreadable: {e}"
    return measure_values(values)


def measure_then(folder, after):
    """measure_folder's (values, status), then after(folder) (a run's page)
    in the same worker, which takes the state log's columns the measures
    kept (files.kept_state_table), those of the walk's figures read with
    them: the log is parsed once for both. ((values, status), None, or the
    one line of after's failure)"""
    try:
        taken = measure_folder(folder, also=plots.WALK_JOINTS, keep=True)
        try:
            after(folder)
            return taken, None
        except OSError as e:   # a file it could not write (a full disk): named, with the reason
            return taken, cli.os_error_text(e)
        except Exception as e:   # a fault of the page is said, the measures kept
            return taken, f"{type(e).__name__}: {e}"
    finally:
        files.forget_kept()


def judge_for_measures(run):
    """(the ended run's Result, whether its gait measures are to be taken):
    judged from its files; a run of a sweep over worlds that gets none says
    why in its measures_status"""
    result = judge(run, measure_now=False)
    if not run.world.grid:
        return result, False
    why = measures_refused(run)
    if why is not None:
        result.measures_status = why
        return result, False
    return result, True


def judge_then_measure(run, after=None, tool=None):
    """a run that has ended, judged, then measured and its page made, all in
    a worker: (its Result, measure_folder's (values, status) or None for
    none taken, measure_then's page failure or None). Its judging counts
    the state log's rows, a whole inflate for a gzip log: in the sweep's own
    loop, one run after another, it held up the next runs' start. after (the
    page) is made here only with the measures in-process (measure_then)"""
    result, wanted = judge_for_measures(run)
    if not wanted:
        return result, None, None
    if after is not None and tool is None:
        taken, failed = measure_then(run.folder, after)
        return result, taken, failed
    return result, measure_folder(run.folder, tool), None


def finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def measure_values(values):
    """(values, status) of the sweep's measures in a measures JSON object"""
    found, missing = {}, []
    whole = values if isinstance(values, dict) else {}
    steady = whole.get("steady")
    for key in registry.TABLE + registry.TABLE_EXTRA:
        measure = registry.BY_COLUMN[key]
        source = whole if measure.window == registry.WALK else steady
        value = source.get(measure.key) if isinstance(source, dict) else None
        if finite(value):
            found[key] = float(value)
        elif key in MEASURE_KEYS or isinstance(steady, dict) and measure.window == registry.STEADY:
            # a log too short for a steady window has none, and says so in measures.json
            missing.append(key)
    # where the torso went: the judge's, not columns of the table
    found.update((key, float(whole[key])) for key in FALL_KEYS if finite(whole.get(key)))
    # the steady window's coordination: the sweep's Hildebrand plot's, not columns of the table either
    if isinstance(steady, dict):
        found.update((f"steady_{key}", float(steady[key])) for key in COORDINATION_KEYS if finite(steady.get(key)))
    return found, "ok" if not missing else "incomplete: no " + ", ".join(missing)


class Measuring:
    """the gait measures of a sweep's runs, each taken in a worker of a pool
    of jobs workers as soon as its run has been judged, while the next runs
    walk; finished(run) is called once a run is wholly judged, measures and
    all. tool: another gait-measures program to take them (None:
    in-process); after(folder): what a worker then makes of a run's folder
    (its page), None for nothing: with the measures in-process, in the same
    task once they are taken (measure_then: the state log parsed once for
    both), else a task of its own. A stop ends the workers (stop()); the runs
    still waiting for their measures get none, saying why."""

    def __init__(self, jobs, finished=None, tool=None, after=None):
        self.pool = pool.Pool(jobs)
        self.tool = tool
        self.after_measures = after
        self.waiting = {}   # id(run) -> run
        self.ended = set()  # the keys of waiting runs a worker judges too (add_ended)
        self.after = {}     # ("after", id(run)) -> the run's folder, while after_measures runs on it
        self.finished = finished or (lambda run: None)

    def add(self, run):
        """the judged run: measured in a worker, or finished now"""
        why = measures_refused(run) if run.world.grid else None
        if not run.world.grid or why is not None:
            if why is not None:
                run.result.measures_status = why
            self.finished(run)
            return
        self.waiting[id(run)] = run
        if self.after_measures is not None and self.tool is None:
            self.pool.submit(id(run), measure_then, run.folder, self.after_measures)
        else:
            self.pool.submit(id(run), measure_folder, run.folder, self.tool)

    def add_ended(self, run):
        """the run that has ended, not yet judged: judged and measured in a
        worker (judge_then_measure), its page made there too with the
        measures in-process"""
        self.waiting[id(run)] = run
        self.ended.add(id(run))
        after = self.after_measures if self.tool is None else None
        self.pool.submit(id(run), judge_then_measure, run, after, self.tool)

    def busy(self):
        return bool(self.waiting) or bool(self.after)

    def _judged(self, key, ok, value):
        """a run judged in a worker (add_ended) comes back"""
        self.ended.discard(key)
        run = self.waiting.pop(key)
        if not ok:
            # the worker's fault: the run is judged here, without measures
            judge(run, measure_now=False)
            if run.world.grid:
                run.result.measures_status = f"no measures: {value}"
            self.finished(run)
            return
        run.result, taken, failed = value
        if failed is not None:
            cli.say(PROG, f"{run.folder}: no run page: {failed}")
        if taken is not None:
            take_measures(run.result, *taken)
        self.finished(run)
        # with another gait-measures program, the page is a task of its own
        if taken is not None and self.tool is not None and self.after_measures is not None \
                and not processes.stopping():
            self.after[("after", key)] = run.folder
            self.pool.submit(("after", key), self.after_measures, run.folder)

    def collect(self, timeout=0.0):
        """take in the measures that have come back, with the page their task
        made, or each run's after_measures then given to a worker as a task
        of its own (a fault of it is said on standard error)"""
        for key, ok, value in self.pool.results(timeout):
            if key in self.after:
                folder = self.after.pop(key)
                if not ok:
                    cli.say(PROG, f"{folder}: no run page: {value}")
                continue
            if key in self.ended:
                self._judged(key, ok, value)
                continue
            run = self.waiting.pop(key)
            if ok and self.after_measures is not None and self.tool is None:
                value, failed = value
                if failed is not None:
                    cli.say(PROG, f"{run.folder}: no run page: {failed}")
                take_measures(run.result, *value)
                self.finished(run)
                continue
            take_measures(run.result, *(value if ok else ({}, f"no measures: {value}")))
            self.finished(run)
            # (a task of measures and page that failed outright: the page on its own, as without)
            if self.after_measures is not None and not processes.stopping():
                self.after[("after", key)] = run.folder
                self.pool.submit(("after", key), self.after_measures, run.folder)

    def finish(self):
        while self.busy():
            self.collect(timeout=0.25)
        self.pool.close()

    def stop(self, runs=()):
        """end the workers; the runs they had not measured (and any of runs
        judged but not yet handed over) get no measures"""
        self.pool.stop()
        for run in list(self.waiting.values()) + list(runs):
            if run.world.grid and run.result is not None and not run.result.measures_status:
                run.result.measures_status = "no measures: the sweep was stopped"
        self.waiting.clear()
        self.ended.clear()
        self.after.clear()


# --- which state logs a sweep keeps ---------------------------------------------

# --keep-state-logs: every run's (the default), none, or those of a list of phases
KEEP_ALL, KEEP_NONE = "all", "none"


def parse_keep_state_logs(text):
    """--keep-state-logs: KEEP_ALL, KEEP_NONE, or the frozenset of the phase
    lags (as cli.number_text writes them) whose runs keep their logs in
    every world"""
    if text in (KEEP_ALL, KEEP_NONE):
        return text
    phases = set()
    for item in text.split(","):
        try:
            value = float(item)
        except ValueError:
            value = math.nan
        if not math.isfinite(value):
            raise cli.UsageError(f"--keep-state-logs {text}: expected all, none or phase lags in degrees "
                                 f"separated by commas (60,120), not '{item}'")
        phases.add(cli.number_text(value))
    return frozenset(phases)


def keeps_state_log(keep, folder):
    """whether a sweep with --keep-state-logs keep keeps the log of the run in
    folder (OUT/WORLD/phase_P)"""
    if keep == KEEP_ALL:
        return True
    if keep == KEEP_NONE:
        return False
    name = Path(folder).name
    return name.startswith("phase_") and name[len("phase_"):] in keep


def finish_run_folder(page, keep, folder):
    """what a sweep's worker makes of a run's folder once its measures are
    taken: its page (page(folder); None for none), then, where the sweep
    does not keep the run's state log (keep_state_log), the log removed and
    STATE_LOG_NOT_KEPT left in its place saying so. A log whose measures
    were not taken, or whose page failed, stays: it is what says why."""
    run_folder = RunFolder(folder)
    measured = run_folder.lstat(MEASURES_FILE)
    name = files.state_log_name(run_folder)
    found = run_folder.lstat(name) if name is not None else None
    if keeps_state_log(keep, folder) or measured is None or not stat.S_ISREG(measured.st_mode) or \
            found is None or not stat.S_ISREG(found.st_mode):
        if page is not None:
            page(folder)
        return
    # said before the page is made, which then names the log without a link to it
    note = Path(folder, files.STATE_LOG_NOT_KEPT)
    safeio.write_text(note, f"the sweep kept no state log of this run (--keep-state-logs): {name} was "
                      f"removed once its measures ({MEASURES_FILE}) and page were made\n")
    try:
        if page is not None:
            page(folder)
    except BaseException:
        os.remove(note)
        raise
    os.remove(Path(folder, name))   # a regular file's name: no link is followed


def after_measures(page, keep):
    """the Measuring after function of a sweep making page (None: no pages)
    and keeping the state logs keep keeps; None for nothing to do"""
    if keep == KEEP_ALL:
        return page
    return functools.partial(finish_run_folder, page, keep)


# --- progress ------------------------------------------------------------------


class Progress:
    """one line per finished run on standard error; on a terminal also a
    status line that is redrawn in place"""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.failed = 0
        self.running = 0
        self.pending = None      # shown when known (a job array's queue)
        self.begun = time.monotonic()
        self.tty = sys.stderr.isatty()
        self.shown = False
        self.drawn = 0.0

    def say(self, text):
        self.clear()
        cli.say(PROG, text)
        self.draw(force=True)

    def clear(self):
        if self.tty and self.shown:
            cli.write_stderr("\r\033[K")
            self.shown = False

    def draw(self, force=False):
        if not self.tty or self.done == self.total:
            return
        now = time.monotonic()
        if not force and now - self.drawn < 0.25:
            return
        self.drawn = now
        elapsed = time.monotonic() - self.begun
        pending = f"{self.pending} pending, " if self.pending is not None else ""
        line = (f"{PROG}: {self.done}/{self.total} done, {self.running} running, {pending}"
                f"{self.failed} failed, {elapsed:.0f} s")
        if self.done:
            left = elapsed / self.done * (self.total - self.done)
            line += f", about {left:.0f} s to go"
        cli.write_stderr("\r\033[K" + line)
        self.shown = True

    def finished(self, run):
        self.done += 1
        r = run.result
        if not r.ok and not r.blocked:
            self.failed += 1
        speed = f"{statistics.fmean(r.speeds):.6f} m/s over {len(r.speeds)} averages" if r.speeds else "no speed"
        if r.ok:
            self.say(f"{run.title}: {speed} ({run.wall:.1f} s)")
        elif r.blocked:
            self.say(f"{run.title}: {r.status}; {speed} ({run.wall:.1f} s)")
        else:
            log = run.console if os.path.isfile(run.console) or not run.task_output else run.task_output
            why = console_last_line(log)
            self.say(f"{run.title} NOT OK: {r.status}; {speed}; see {log}"
                     + (f" ({why})" if why and why not in r.status else ""))


def judge_interrupted(runs, read=None, tool=None):
    """every run of runs counts as interrupted: read(run) first takes in
    what it left, then it is judged (its measures by tool, as judge())"""
    for run in runs:
        if read is not None:
            read(run)
        run.interrupted = True
        judge(run, tool=tool)
