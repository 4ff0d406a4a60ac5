"""sweep: walks the robot at a list of phase lags and compares their speeds.

Runs hexapod_controller once per phase lag, in parallel, each run an
independent process in its own folder OUT/phase_<P> with its own robot name
sweep_<P>. Then gathers every run's average speeds from its run summary
into OUT/sweep.csv and draws speed against phase lag as OUT/sweep.png.
With --worlds the sweep crosses phases with worlds, each physics world with
its seeds (HEXAPOD_SIM_SEED: --seeds, else DEFAULT_SEEDS), worlds by
parameter and ranges of one parameter among them (each
checked by the stand-in before any run): runs in
OUT/<world>[_seed<S>]/phase_<P> (a world by parameter's folder is
FAMILY+KEY_VALUE..., slope+angle_7.5), each with its run.json and state log,
whose gait measures (taken in a pool of workers as each run ends) join the
table; the closing lines name each world's fastest and cheapest gait by
the steady window, the best two compared seed by seed, and OUT/verdicts.csv
holds the same (hexapod.io.summary); OUT/sweep_map.png and sweep_cot_map.png map the net
speed and the cost of transport, sweep_cot.png draws the latter; each run
gets its own page and OUT/report.html is the sweep's (hexapod.pages.sweep_page).

  tools/sweep [--phases LIST] [--seconds S] [--jobs N] [--out DIR]
              [--controller PATH] [--world WORLD | --worlds LIST [--seeds LIST]]
  tools/sweep --slurm [--partition P] [--time-limit T] [--account A]
              [--sbatch-option OPT]... [--runs-per-task N] [...]   one job array
  tools/sweep --collect [--phases LIST] [--out DIR]     gather only
  tools/sweep --print-commands [...]                    one shell line per run

Uses Python's standard library, numpy for the gait measures and gnuplot
for the plots. The runs are made by hexapod.sweeps.local or
hexapod.sweeps.slurm, judged and measured by hexapod.sweeps.runs (in
hexapod.sweeps.pool's workers), tabled by hexapod.io.table and drawn by
hexapod.figures.plots.
"""

import os
import stat
import sys
import tempfile
from pathlib import Path

from ..base import cli, processes, ranges
from ..base.cli import UsageError, is_number, is_whole, number_text, parse_number
from ..base.worlds import (MAX_PHASES, PARAMETER_WORLD, WORLD_NAME, World, canonical_world, parameter_worlds,
                           same_world, world_items, world_label, world_setting)
from ..gait import measures as gm
from ..io import files, provenance, safeio, summary, table
from ..io.runfolder import RunFolder
from ..figures import plots
from ..pages import run_page, sweep_page
from . import local, pool, runs as runs_module, slurm
from .runs import Run, unknown_sim_settings

PROG = "sweep"
DEFAULT_PHASES = "30:240:15"
DEFAULT_SECONDS = 40.0
DEFAULT_OUT = str(Path("out", "sweep"))
# 13.232 s = the controller's 10 s warm-up plus two averaging windows of
# 101 steps of 0.016 s: the least that gives an average after the first
MIN_SECONDS = 13.3
# the most runs one sweep makes, worlds times seeds times phases: every run
# is planned in memory before the first starts (3.3 million held 4 GB)
MAX_RUNS = 100000
# the most worlds listed again that the note of them names
FOLDED_NAMED = 10
# The seeds every physics world of --worlds is crossed with when neither
# --seeds nor the environment's HEXAPOD_SIM_SEED names them: a seed draws
# the rough world's ground and perturbs the robot's start on every world, so
# that the gaits are ranked over several starts, each pair of gaits
# compared on the same seeds (hexapod.io.summary). Five seeds give the
# ranking's t-interval four degrees of freedom (t = 2.776).
DEFAULT_SEEDS = (1, 2, 3, 4, 5)
# --seeds none: no seed at all, each world once as it is modelled
NO_SEEDS = "none"
MAX_SEED = 2**32 - 1


def warn_unknown_sim_settings():
    unknown = unknown_sim_settings()
    if unknown:
        cli.say(PROG, f"not passed to the runs (not stand-in settings): {', '.join(unknown)}")


def parse_whole(text, option):
    negative = text.startswith("-")
    if not is_whole(text[1:] if negative else text):
        raise UsageError(f"{option} '{text}': not a whole number")
    if negative or not text.strip("0"):
        raise UsageError(f"{option} {text}: needs 1 or more")
    if len(text.lstrip("0")) > 9:
        raise UsageError(f"{option} {text}: too big")
    return int(text)


def say_folded(folded):
    """one line naming the worlds listed more than once, each swept once"""
    named = [label + (f" (again in {', '.join(i for i in items if i != label)})"
                      if any(i != label for i in items) else "")
             for label, items in list(folded.items())[:FOLDED_NAMED]]
    if len(folded) > FOLDED_NAMED:
        named.append(f"and {len(folded) - FOLDED_NAMED} more")
    if named:
        cli.say(PROG, "--worlds: listed again, swept once: " + "; ".join(named))


def refuse_too_many(worlds, phase_count, seeded, more=False):
    """a UsageError for a sweep of more than MAX_RUNS runs: worlds (each
    world once per seed where seeded) times phase_count phases"""
    than = "more than " if more else ""
    kind = "worlds and seeds" if seeded else "worlds"
    raise UsageError(f"{than}{worlds * phase_count} runs ({than}{worlds} {kind} times {phase_count} phases) are "
                     f"more than a sweep makes, at most {MAX_RUNS}: split it into smaller sweeps")


def parse_worlds(text, seeds_text, phase_count=1, single=False):
    """the worlds of --worlds, each world without a seed of its own once per
    seed (--seeds, else the environment's, else DEFAULT_SEEDS; none: once,
    unseeded); None without --worlds. single: text is one world, not a
    list (--world with --seeds). More than MAX_RUNS runs with phase_count
    phases are refused before the worlds are crossed with their seeds"""
    if text is None:
        return None
    seeds = parse_seeds(seeds_text) if seeds_text is not None else sweep_seeds()
    worlds, labels, seeded = [], set(), False
    kept = {}     # same_world() -> the name of the world kept
    folded = {}   # a world listed again: its name -> the items that listed it again
    planned = []  # (world, the seeds it is crossed with), crossed once the count is known
    count = 0     # worlds times seeds
    for item in [text] if single else world_items(text):
        if not item:
            raise UsageError(f"--worlds '{text}': an empty item")
        if item == "none":
            raise UsageError(f"--worlds '{text}': none has no ground to measure a gait on; "
                             "use --world none")
        if PARAMETER_WORLD.match(item):
            found = parameter_worlds(text, item)
        elif WORLD_NAME.match(item) or "/" in item or item.endswith(".xml"):
            found = [World(world_label(item), world_setting(item))]
        else:
            raise UsageError(f"--worlds '{text}': '{item}' is neither a world name ([a-z0-9_]+), "
                             "a world by parameter (NAME:KEY=VALUE) nor a model file (a path, or a "
                             "name ending in .xml)")
        for world in map(canonical_world, found):
            same = same_world(world)
            if same in kept:
                folded.setdefault(kept[same], []).append(item)
                continue
            if world.label in labels:   # another world of the same name: their folders would clash
                raise UsageError(f"--worlds '{text}': world {world.label} is listed twice")
            kept[same] = world.label
            labels.add(world.label)
            if world.seed_given:
                seed = dict(world.parameters)["seed"]
                world.seed = int(seed) if is_whole(seed) else None   # the stand-in refuses any other
                crossed = [world.seed]
            else:
                seeded = seeded or bool(seeds)
                crossed = seeds or [None]
            planned.append((world, crossed))
            count += len(crossed)
            if len(planned) > MAX_RUNS:
                # so many worlds alone are too many: no more are looked at
                refuse_too_many(len(planned), phase_count, False, more=True)
    if count * phase_count > MAX_RUNS:
        refuse_too_many(count, phase_count, seeded)
    say_folded(folded)
    if seeds_text is not None and seeds and not seeded:
        raise UsageError("--seeds: no world of --worlds takes a seed of --seeds (each has a seed= of its own)")
    for world, crossed in planned:
        for seed in crossed:
            copy = World(world.label, world.setting, seed if not world.seed_given else world.seed,
                         family=world.family, parameters=world.parameters)
            copy.index = len(worlds)
            worlds.append(copy)
    return worlds


def check_worlds(controller, worlds):
    """each world of the sweep as the stand-in takes it, before any run: the
    controller is run for no step in a scratch folder with the world (and its
    seed of the world's own); a UsageError with the stand-in's line for a
    world it refuses"""
    # the timestep is checked with the world; no other setting of a run's
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_") or k == "HEXAPOD_SIM_TIMESTEP"}
    env["HEXAPOD_SIM_STEPS"] = "0"
    checked = set()
    with tempfile.TemporaryDirectory(prefix="sweep-world-check.") as scratch:
        for world in worlds:
            key = (world.setting, world.seed if world.seed_given else None)
            if world.setting is None or key in checked:
                continue
            checked.add(key)
            run_env = dict(env, HEXAPOD_SIM_WORLD=world.setting)
            if key[1] is not None:
                run_env["HEXAPOD_SIM_SEED"] = str(key[1])
            done = processes.run([controller, "0"], cwd=scratch, env=run_env, errors="replace")
            if done.returncode != 0:
                lines = [line.strip() for line in (done.stderr + done.stdout).splitlines() if line.strip()]
                said = next((line for line in lines if line.startswith("[sim] ")), lines[-1] if lines else "")
                raise UsageError(f"--worlds: world {world.label}: the stand-in refuses it: {said}"
                                 if done.returncode == 2 else
                                 f"--worlds: world {world.label}: the check run (no step) failed with "
                                 f"exit status {done.returncode}: {said}")


def parse_seeds(text):
    """the seeds of --seeds; [] for none"""
    if text.strip() == NO_SEEDS:
        return []
    seeds = []
    for item in text.split(","):
        item = item.strip()
        parts = item.split(":")
        if not item or len(parts) > 2 or not all(is_whole(part) for part in parts):
            raise UsageError(f"--seeds '{text}': '{item}' is neither a whole number nor START:STOP")
        if any(len(part.lstrip("0")) > len(str(MAX_SEED)) for part in parts):
            raise UsageError(f"--seeds '{text}': {item} is above {MAX_SEED}")
        first, last = int(parts[0]), int(parts[-1])
        count = ranges.count("--seeds", text, item, first, last)
        if last > MAX_SEED:
            raise UsageError(f"--seeds '{text}': {last} is above {MAX_SEED}")
        if len(seeds) + count > MAX_PHASES:
            raise UsageError(f"--seeds '{text}': more than {MAX_PHASES} seeds")
        seeds.extend(ranges.values(first, 1, count))
    if len(set(seeds)) != len(seeds):
        raise UsageError(f"--seeds '{text}': a seed is listed twice")
    return seeds


def sweep_seeds():
    """the seeds of a sweep without --seeds: the environment's one, else DEFAULT_SEEDS"""
    text = os.environ.get("HEXAPOD_SIM_SEED")
    if text is None:
        return list(DEFAULT_SEEDS)
    if not is_whole(text) or len(text.lstrip("0")) > len(str(MAX_SEED)) or int(text) > MAX_SEED:
        raise UsageError(f"HEXAPOD_SIM_SEED '{text}': not a whole number from 0 to {MAX_SEED}")
    return [int(text)]


def parse_phases(text):
    phases = []
    for item in text.split(","):
        item = item.strip()
        if not item:
            raise UsageError(f"--phases '{text}': an empty item")
        parts = item.split(":")
        try:
            numbers = [parse_number(part) for part in parts]
        except ValueError:
            bad = next(part for part in parts if not is_number(part))
            raise UsageError(f"--phases '{text}': '{bad}' is not a number of degrees") from None
        if len(numbers) == 1:
            phases.append(numbers[0])
        elif len(numbers) == 3:
            start, stop, step = numbers
            count = ranges.count("--phases", text, item, start, stop, step)
            if len(phases) + count > MAX_PHASES:
                raise UsageError(f"--phases '{text}': more than {MAX_PHASES} phases")
            phases.extend(ranges.values(start, step, count))
        else:
            raise UsageError(f"--phases '{text}': '{item}' is neither a number nor START:STOP:STEP")
    seen = set()
    for phase in phases:
        name = number_text(phase)
        if name in seen:
            raise UsageError(f"--phases '{text}': phase {name} is listed twice")
        seen.add(name)
    if len(phases) > MAX_PHASES:
        raise UsageError(f"--phases '{text}': more than {MAX_PHASES} phases")
    return phases


def parse_seconds(text):
    try:
        seconds = parse_number(text)
    except ValueError:
        raise UsageError(f"--seconds '{text}': not a number of seconds") from None
    if seconds < MIN_SECONDS:
        raise UsageError(f"--seconds {text}: too short; a run needs at least {MIN_SECONDS} s "
                         "(the 10 s warm-up and two averaging windows) to give a speed")
    if seconds > 1e9:
        raise UsageError(f"--seconds {text}: too long")
    return seconds


def parse_jobs(text, phase_count):
    if text is None:
        return max(1, min(phase_count, len(os.sched_getaffinity(0))))
    return parse_whole(text, "--jobs")


def find_controller(option):
    """the controller binary as an absolute path, or a UsageError"""
    if option:
        path, where = option, "--controller"
    elif os.environ.get("HEXAPOD_CONTROLLER"):
        path, where = os.environ["HEXAPOD_CONTROLLER"], "HEXAPOD_CONTROLLER"
    else:
        here = cli.TOOLS
        # installed as PREFIX/share/hexapod/tools/sweep: PREFIX/bin/hexapod_controller
        installed = str(Path(here, "..", "..", "..", "bin", "hexapod_controller"))
        if Path(here).parts[-3:] == ("share", "hexapod", "tools") and os.path.isfile(installed):
            path, where = os.path.normpath(installed), "the installed controller"
        else:
            path = str(Path(here).parent / "build" / "controller" / "hexapod_controller")
            where = "the default"
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise UsageError(f"controller binary not found: {path} ({where}); build it with make, "
                         "or name it with --controller PATH or HEXAPOD_CONTROLLER")
    return os.path.abspath(path)


def find_measures_tool(option):
    """the gait-measures program of --measures-tool; None (no option) takes
    the measures in-process, by hexapod.gait.measures. A UsageError for a
    --measures-tool that is not a program"""
    if not option:
        return None
    if not os.path.isfile(option) or not os.access(option, os.X_OK):
        raise UsageError(f"--measures-tool {option}: not an executable file")
    return os.path.abspath(option)


def sweep_worlds(args):
    """the worlds of the sweep: those of --worlds, else the one of --world"""
    if args.worlds is not None:
        return args.worlds
    # the environment's world too: a relative model file would point nowhere from a run's folder
    world = args.world if args.world is not None else os.environ.get("HEXAPOD_SIM_WORLD")
    return [World("", None if world is None else world_setting(world), grid=False)]


def lock_out(out):
    """the output folder is this sweep's until it ends: a second sweep into
    it, local, --slurm or --collect, is refused with status 2"""
    try:
        safeio.lock_folder(out)
    except FileNotFoundError:
        raise UsageError(f"--out {out}: no such folder") from None
    except NotADirectoryError:
        raise UsageError(f"--out {out}: not a folder") from None


def phase_of_folder(name):
    """the phase of a run folder named as the sweep names them (phase_30,
    phase_37.5, phase_-15); None for any other name (phase_30.0, phase_3_0)"""
    if not name.startswith("phase_"):
        return None
    text = name[len("phase_"):]
    try:
        phase = parse_number(text)
    except ValueError:
        return None
    return phase if number_text(phase) == text else None


def collected_runs(out, phases, phase_list_given, worlds):
    if phase_list_given:
        return [Run(out, p, w) for w in worlds for p in phases]
    runs = []
    for world in worlds:
        folder = str(Path(out, world.folder))
        found, strange = [], []
        if world.grid and not os.path.isdir(folder) or os.path.islink(folder):
            names = []
        else:
            names = [name for name in RunFolder(folder).folders() if name.startswith("phase_")]
        for name in names:
            phase = phase_of_folder(name)
            (strange if phase is None else found).append(name if phase is None else phase)
        if strange:
            cli.say(PROG, f"--collect: left out of {folder}, not named as the sweep names its run "
                    f"folders: {', '.join(strange)}")
        if not found:
            raise UsageError(f"--collect: {folder} holds no phase_* folders")
        runs.extend(Run(out, p, world) for p in sorted(found))
    return runs


def check_run_folders(out, runs):
    """each run's folder, and its world's, is a folder or not there yet: a
    file or a link in its place is refused before any run starts (a link
    would lead the run's clearing and its files out of the output folder)"""
    seen = set()
    for run in runs:
        parts = [p for p in (run.world.folder, os.path.basename(run.folder)) if p]
        for depth in range(1, len(parts) + 1):
            path = str(Path(out, *parts[:depth]))
            if path in seen:
                continue
            seen.add(path)
            if os.path.lexists(path) and (os.path.islink(path) or not os.path.isdir(path)):
                raise UsageError(f"--out {out}: {path} is not a folder (a file or a link is in its "
                                 "place): refused")


def sweep_record(args, worlds, runs, controller=None):
    """sweep.json's object for this sweep, whose id each run's run.json is
    given; with each world's files as the controller's stand-in finds them,
    and the settings every run takes from this environment"""
    sweep_id = provenance.new_sweep_id()
    for run in runs:
        run.sweep_id = sweep_id
    plan = {
        "phases": list(args.phases),
        "worlds": list(dict.fromkeys(w.label if w.grid else w.setting for w in worlds)),
        "seeds": sorted({w.seed for w in worlds if w.seed is not None}),
        "seconds": args.seconds,
        "runner": "slurm" if args.slurm else "local",
        "runs": [os.path.relpath(run.folder, args.out) for run in runs],
    }
    inherited = {k: v for k, v in provenance.sim_settings(os.environ).items()
                 if k in runs_module.SIM_SETTINGS and k not in runs_module.SWEEP_OWNS_ENV
                 and (k != "HEXAPOD_SIM_WORLD" or args.worlds is None)
                 and (k != "HEXAPOD_SIM_SEED" or all(w.seed is None for w in worlds))}
    files = {}
    for w in worlds:
        setting = w.setting if w.setting is not None else os.environ.get("HEXAPOD_SIM_WORLD", "")
        files.setdefault(w.label if w.grid else setting, provenance.world_record(setting, controller))
    return provenance.sweep_record(sweep_id, sys.argv, plan, files if controller else None, inherited)


def recorded_seconds(record, default):
    """the runs' simulated seconds as the plan of record (sweep.json's
    object, or None) gives them, for the figures' titles under --collect;
    default without a usable one"""
    plan = record.get("plan") if record is not None else None
    seconds = plan.get("seconds") if isinstance(plan, dict) else None
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not MIN_SECONDS <= seconds <= 1e9:
        return default
    return float(seconds)


def mark_earlier_sweeps(out, runs, record):
    """with OUT/sweep.json (its object record), every run whose folder that
    sweep did not make (runs.earlier_sweep) gets its reason as its status and
    no numbers, said in one line; a folder without sweep.json (an older
    sweep's, record None) is read as one sweep"""
    if record is None:
        return
    sweep_id = record["sweep_id"]
    earlier = []
    for run in runs:
        why = runs_module.earlier_sweep(run, sweep_id)
        if why is not None:
            run.result = runs_module.Result()
            run.result.status = why
            if run.world.grid:
                run.result.measures_status = "no measures: an earlier sweep's run"
            earlier.append(run)
    if earlier:
        record = str(Path(out, provenance.SWEEP_FILE))
        cli.say(PROG, f"--collect: {len(earlier)} of {len(runs)} run folders in {out} hold an earlier "
                f"sweep's runs, not the sweep {record} records ({sweep_id}): their rows say "
                f"'{runs_module.EARLIER_SWEEP}', with no numbers: {', '.join(r.title for r in earlier)}")


def current_measures(run):
    """(values, status) of the run's own measures.json where it is current,
    so that a --collect need not take them again: a regular file no older
    than the run's state log, trace script, run.json and the measures' code,
    of this code's form (its units), for the log's mass and warm-up and the
    walking rows the log holds. None where it is not (a page takes them
    again by its own, stricter rule: hexapod.pages.run_page)"""
    folder = RunFolder(run.folder)
    try:
        found = folder.lstat(runs_module.MEASURES_FILE)
        if found is None or not stat.S_ISREG(found.st_mode) or found.st_size > run_page.MEASURES_MAX_BYTES:
            return None
        state_name = files.state_log_name(folder)
        if state_name is None:
            return None
        sources = [folder.lstat(name) for name in (state_name, Path(run.trace).name)]
        if any(s is None for s in sources):
            return None
        sources.append(folder.lstat(provenance.RUN_FILE))
        newest = max([s.st_mtime for s in sources if s is not None]
                     + [os.stat(p).st_mtime for p in run_page.MEASURES_CODE])
        if found.st_mtime < newest:
            return None
        values = folder.read_json(runs_module.MEASURES_FILE, run_page.MEASURES_MAX_BYTES)
        if gm.shape_problem(values) is not None or values.get("units") != gm.ALL_UNITS:
            return None
        rows, first = runs_module.state_facts(folder, state_name)
        header = dict(w.split("=", 1) for w in first.split() if "=" in w) if first.startswith("#") else {}
        step = float(header["step_s"])
        # the rows from the warm-up on, the log's first row one step in
        walking = rows - round(gm.DEFAULT_WARM_UP_S / step) + 1
        if (values.get("mass"), values.get("warm_up"), values.get("rows")) != \
                (float(header["total_mass_kg"]), gm.DEFAULT_WARM_UP_S, walking):
            return None
    except (files.BadFile, OSError, KeyError, ValueError, ZeroDivisionError):
        return None
    return runs_module.measure_values(values)


def collect_run(run, tool):
    """a --collect's run judged from its files and measured, in a worker of
    the pool: (its Result, whether it was measured). Its measures.json is
    taken as it is where it is current (current_measures), unless another
    gait-measures program is to take them"""
    result, wanted = runs_module.judge_for_measures(run)
    if not wanted:
        return result, False
    taken = current_measures(run) if tool is None else None
    runs_module.take_measures(result, *(taken or runs_module.measure_folder(run.folder, tool)))
    return result, True


def judge_collected(runs, jobs, tool=None, after=None):
    """judge what the runs left and take their gait measures, each run
    wholly in a worker of a pool of jobs (a run's judging reads its state
    log to count its rows: ten thousand of them one after another took
    longer than their measures); a stop only makes it quicker (no gait
    measures for the runs left), so the table is still written. A run
    already judged (an earlier sweep's) is left as it is; tool: how the
    runs are measured; after(folder): what a worker then makes of a
    measured run's folder (its page), a task of its own"""
    waiting = {}   # key -> run
    pages = {}     # ("after", key) -> the run's folder
    workers = pool.Pool(jobs)
    try:
        for key, run in enumerate(runs):
            if run.result is None:
                waiting[key] = run
                workers.submit(key, collect_run, run, tool)
        while workers.busy():
            for key, ok, value in workers.results(timeout=0.25):
                if key in pages:
                    folder = pages.pop(key)
                    if not ok:
                        cli.say(PROG, f"{folder}: no run page: {value}")
                    continue
                run = waiting.pop(key)
                if ok:
                    run.result, measured = value
                else:
                    # the worker's fault: the run is judged here, without measures
                    runs_module.judge(run, measure_now=False)
                    measured = False
                    if run.world.grid:
                        run.result.measures_status = f"no measures: {value}"
                if measured and after is not None and not processes.stopping():
                    pages[("after", key)] = run.folder
                    workers.submit(("after", key), after, run.folder)
        workers.close()
    except KeyboardInterrupt:
        workers.stop()
        for run in runs:
            if run.result is None:
                runs_module.judge(run, tool=tool)
            elif run.world.grid and not run.result.measures_status:
                run.result.measures_status = "no measures: the sweep was stopped"
        return False
    except BaseException:
        workers.stop()
        raise
    return True


def write_table(path, runs, write=table.write_csv):
    """a table (sweep.csv, or verdicts.csv by write), whole; a stop during the
    write does not keep it from being written (once a stop is under way no
    signal interrupts), only ends the sweep after it"""
    try:
        write(path, runs)
    except KeyboardInterrupt:
        write(path, runs)
        raise


def draw_grid_figures(out, runs, seconds):
    """a sweep over worlds: the speed map, the cost of transport against the
    phase lag and its map; what cannot be drawn is said"""
    map_path = str(Path(out, "sweep_map.png"))
    if plots.draw_map(map_path, runs, seconds):
        cli.say(PROG, f"wrote {map_path}")
    cot_paths = [str(Path(out, name)) for name in ("sweep_cot.png", "sweep_cot_map.png")]
    if plots.draw_cot(cot_paths[0], runs, seconds):
        plots.draw_map(cot_paths[1], runs, seconds, plots.COT_MAP)
        cli.say(PROG, f"wrote {cot_paths[0]} and {cot_paths[1]}")
    else:
        for path in cot_paths:   # an earlier sweep's would pass for this one's
            if os.path.isfile(path) and not os.path.islink(path):
                os.remove(path)
        cli.say(PROG, f"no run has a steady-window cost of transport over {summary.MIN_RANKED_STRIDES} strides "
                "or more: no sweep_cot.png or sweep_cot_map.png")
    hildebrand = str(Path(out, "sweep_hildebrand.png"))
    if plots.draw_hildebrand(hildebrand, runs, seconds):
        cli.say(PROG, f"wrote {hildebrand}")
    elif os.path.isfile(hildebrand) and not os.path.islink(hildebrand):
        os.remove(hildebrand)   # an earlier sweep's would pass for this one's
    if not any("net_speed" in r.result.measures for r in runs):
        cli.say(PROG, "no run has gait measures: sweep.png and sweep_map.png show the reported speed "
                "(path length), not the net speed")


def write_page(out):
    """the sweep's page (hexapod.pages.sweep_page), said; a page that cannot be made is said, not a failure of the sweep"""
    try:
        page, problems, _ = sweep_page.write(out)
        cli.say(PROG, f"wrote {page}" + (f" ({len(problems)} parts not shown: see the page)" if problems else ""))
    except cli.Failure as e:
        cli.say(PROG, f"no sweep page: {e}")
    except OSError as e:
        cli.say(PROG, f"no sweep page: {cli.os_error_text(e)}")


def write_results(out, runs, args):
    """the table and the figures, each said; False when the table or a
    figure could not be written (a full disk: said naming the file), the
    rest still tried"""
    written = True
    csv_path = str(Path(out, "sweep.csv"))
    verdicts_path = str(Path(out, summary.VERDICTS_FILE))
    png_path = str(Path(out, "sweep.png"))
    try:
        write_table(csv_path, runs)
        cli.say(PROG, f"wrote {csv_path}")
    except OSError as e:
        cli.say(PROG, f"no table: {cli.os_error_text(e) if e.filename else f'{csv_path}: {e.strerror}'}")
        written = False
    if args.worlds is not None:
        try:
            write_table(verdicts_path, runs, summary.write_verdicts)
            cli.say(PROG, f"wrote {verdicts_path}")
        except OSError as e:
            cli.say(PROG, f"no verdicts: "
                    f"{cli.os_error_text(e) if e.filename else f'{verdicts_path}: {e.strerror}'}")
            written = False
    try:
        if plots.draw_plot(png_path, runs, args.seconds):
            cli.say(PROG, f"wrote {png_path}")
        else:
            cli.say(PROG, "no run gave a speed: no plot drawn")
        if args.worlds is not None:
            draw_grid_figures(out, runs, args.seconds)
    except (OSError, cli.Failure) as e:
        cli.say(PROG, f"no figures: {cli.os_error_text(e) if isinstance(e, OSError) else e}")
        written = False
    return written


def state_name(args):
    """the state log's name in each run folder: gzip unless --plain-state-logs"""
    return runs_module.PLAIN_STATE_FILE if getattr(args, "plain_state_logs", False) else runs_module.STATE_FILE


def main(args):
    """the sweep of args, the arguments as hexapod.cli.sweep reads them"""
    if args.threshold is not None:
        # each round's runs depend on the last: the search is its own (hexapod.cli.sweep runs it)
        raise UsageError("--threshold: a threshold search, not a sweep: hexapod.sweeps.threshold.main runs it")
    out = args.out
    warn_unknown_sim_settings()
    worlds = sweep_worlds(args)
    tool = after = None
    if args.worlds is not None:
        tool = find_measures_tool(args.measures_tool)
        # each run's own page, made in its worker after its measures, then
        # the state log removed where --keep-state-logs keeps none
        after = runs_module.after_measures(sweep_page.make_run_page if args.run_pages else None,
                                           args.keep_state_logs)

    if args.print_commands:
        controller = find_controller(args.controller)
        if args.worlds is not None:
            check_worlds(controller, worlds)
        slurm.refuse_unsafe_text(args, controller, worlds, "a line of --print-commands")
        for run in (Run(out, p, w, state_name(args)) for w in worlds for p in args.phases):
            print(run.command_line(controller, args.seconds))
        return 0

    if args.collect:
        lock_out(out)
        record = provenance.read_sweep(RunFolder(out))
        if not args.seconds_given:
            args.seconds = recorded_seconds(record, args.seconds)
        runs = collected_runs(out, args.phases, args.phase_list_given, worlds)
        if args.seconds_given or record is not None:
            for run in runs:   # the steps of a run whose run.json does not say
                run.planned_seconds = args.seconds
        check_run_folders(out, runs)
        mark_earlier_sweeps(out, runs, record)
        complete = judge_collected(runs, args.jobs, tool, after)
    else:
        controller = find_controller(args.controller)
        if not plots.have_gnuplot():
            raise UsageError(plots.GNUPLOT_MISSING)
        if args.slurm:
            slurm.check(args, controller, worlds)
        try:
            os.makedirs(out, exist_ok=True)
        except OSError as e:
            raise UsageError(f"--out {out}: cannot create the folder: {e.strerror}") from None
        lock_out(out)
        runs = [Run(out, p, w, state_name(args)) for w in worlds for p in args.phases]
        check_run_folders(out, runs)
        if args.worlds is not None:
            check_worlds(controller, worlds)
        record = sweep_record(args, worlds, runs, controller)
        if args.slurm:
            # recorded once sbatch has taken the array: a refused one leaves the earlier sweep whole
            complete = slurm.run_slurm(runs, controller, args, record, tool, after)
        else:
            provenance.write_sweep(out, record)
            complete = local.run_all(runs, controller, args.seconds, args.jobs, tool, after)

    written = write_results(out, runs, args)
    # a blocked run ended in order and got nowhere: an outcome, not a fault, but ranked by nothing
    blocked = [r for r in runs if r.result.blocked]
    bad = [r for r in runs if not r.result.ok and not r.result.blocked]
    if bad:
        cli.say(PROG, f"{len(bad)} of {len(runs)} runs did not give a speed in order: "
                + ", ".join(f"{r.title} ({r.result.status})" for r in bad))
    if blocked:
        cli.say(PROG, f"{len(blocked)} of {len(runs)} runs were blocked, neither fastest nor cheapest: "
                + ", ".join(f"{r.title} ({r.result.status})" for r in blocked))
    if args.worlds is not None:
        # the reported speed counts path length: a gait that treads in place
        # against an obstacle would win by it, so the net speed decides where
        # the runs have one
        for line in summary.verdicts(runs):
            cli.say(PROG, line)
        write_page(out)
    else:
        fastest = summary.fastest_reported(runs)
        if fastest:
            cli.say(PROG, fastest)
    if not complete:
        return cli.EXIT_STOPPED
    return 1 if bad or not written else 0
