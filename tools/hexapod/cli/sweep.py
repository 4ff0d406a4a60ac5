"""sweep: the sweep tool's command line: its arguments read and checked
here, the sweep in hexapod.sweeps.sweep (--help says more). With
--threshold the search of hexapod.sweeps.threshold runs instead of a
sweep."""
import os

from ..base import cli
from ..base.cli import UsageError
from ..sweeps import sweep, threshold
from ..sweeps.runs import KEEP_ALL, SWEEP_OWNS_ENV, parse_keep_state_logs
from ..sweeps.sweep import (DEFAULT_OUT, DEFAULT_PHASES, DEFAULT_SECONDS, DEFAULT_SEEDS, MIN_SECONDS, parse_jobs, parse_phases, parse_seconds, parse_whole, parse_worlds)

PROG = sweep.PROG


def main(argv):
    args = parse_arguments(argv)
    if args.threshold is not None:
        return threshold.main(args, argv)
    return sweep.main(args)


def parse_arguments(argv):
    p = cli.Parser(
        prog="tools/sweep",
        allow_abbrev=False,
        description="Walk the robot at a list of phase lags, in parallel, and compare their speeds.",
        epilog="The controller is --controller, else $HEXAPOD_CONTROLLER, else "
        "an installed sweep's PREFIX/bin/hexapod_controller, else "
        "build/controller/hexapod_controller beside this script's folder. "
        "HEXAPOD_SIM_* settings of the environment pass to every run, except "
        + ", ".join(SWEEP_OWNS_ENV) + ", which the sweep sets.",
    )
    p.add_argument("--phases", default=DEFAULT_PHASES, metavar="LIST",
                   help="phase lags in degrees: numbers and START:STOP:STEP ranges, "
                   "comma-separated (default %(default)s)")
    p.add_argument("--seconds", metavar="S",
                   help=f"simulated seconds per run, at least {MIN_SECONDS} (default {DEFAULT_SECONDS}; "
                   "under --collect, what the sweep's sweep.json records)")
    p.add_argument("--jobs", default=None, metavar="N",
                   help="runs at a time (default: the number of processors); with --slurm, "
                   "array tasks at a time (default: as many as the scheduler gives)")
    p.add_argument("--out", default=DEFAULT_OUT, metavar="DIR",
                   help="output folder (default %(default)s)")
    p.add_argument("--controller", default=None, metavar="PATH",
                   help="the hexapod_controller binary")
    p.add_argument("--world", default=None, metavar="WORLD",
                   help="HEXAPOD_SIM_WORLD for every run: a model file, or none for the "
                   "physics-free robot (default: the environment's, else the stand-in's default world)")
    p.add_argument("--worlds", default=None, metavar="LIST",
                   help="sweep phases times worlds: world names (flat, slope5, slope10, rough, steps, "
                   "ice, payload), worlds by parameter (slope:angle=7.5, rough:height=0.03,seed=4), "
                   "whose one parameter may be a START:STOP:STEP range (slope:angle=0:12:2), or "
                   "model files, separated by ';' or commas (a KEY=VALUE after a comma belongs to "
                   "the world before it); adds the world, seed and gait-measure columns to sweep.csv "
                   "and draws sweep_map.png, whose other axis is the one parameter a sweep of one "
                   "family varies")
    p.add_argument("--seeds", default=None, metavar="LIST",
                   help="HEXAPOD_SIM_SEED values each physics world of --worlds (or --world) is run with: "
                   "whole numbers and START:STOP ranges, comma-separated, or none for no seed (default: "
                   "the environment's HEXAPOD_SIM_SEED, else "
                   f"{','.join(map(str, DEFAULT_SEEDS))}; a world's own seed= key pins its one seed)")
    p.add_argument("--no-run-pages", dest="run_pages", action="store_false",
                   help="with --worlds: make no page for each run (they add about 5 %% to its processor time); "
                   "the sweep's page then links none")
    p.add_argument("--keep-state-logs", default="all", metavar="RULE",
                   help="with --worlds: whose state logs the sweep keeps once their measures and pages "
                   "are made: all (the default), none, or phase lags in degrees, 60,120 (those phases' "
                   "runs in every world); a run folder without its log holds "
                   "state-log-not-kept.txt saying so")
    p.add_argument("--plain-state-logs", action="store_true",
                   help="write each run's state log as plain state.csv, not gzip state.csv.gz")
    p.add_argument("--measures-tool", default=None, metavar="PATH",
                   help="a gait-measures program to run on each run's state log for --worlds, "
                   "as PATH STATE.csv --out measures.json (default: the measures in-process)")
    slurm = p.add_argument_group(
        "Slurm", "--slurm submits the runs as one job array (sbatch --array) and waits for it. "
        "The output folder must be on a file system that every node shares, at the same path, "
        "as must the controller and the worlds; a task that cannot see the output folder fails "
        "saying so. Ctrl-C cancels the array (scancel).")
    slurm.add_argument("--slurm", action="store_true", help="run the sweep as a Slurm job array")
    slurm.add_argument("--partition", default=None, metavar="P", help="sbatch --partition")
    slurm.add_argument("--time-limit", default=None, metavar="T",
                       help="sbatch --time, per task (e.g. 10, 1:00:00)")
    slurm.add_argument("--account", default=None, metavar="A", help="sbatch --account")
    slurm.add_argument("--sbatch-option", action="append", default=[], metavar="OPT",
                       help="one more sbatch argument, passed as it is (repeat for several), "
                       "e.g. --sbatch-option=--qos=short; not --array, --output, --chdir, "
                       "--parsable or --hold, which the sweep sets")
    slurm.add_argument("--runs-per-task", default="1", metavar="N",
                       help="runs one array task makes, one after the other (default 1; more for "
                       "short runs, where a task's start-up would dominate)")
    search = p.add_argument_group(
        "Thresholds", "--threshold searches each gait's and seed's value of one world parameter where "
        "walking gives way, by bisection (hexapod.sweeps.threshold): OUT/thresholds.csv, thresholds.png")
    search.add_argument("--threshold", action="append", default=None, metavar="FAMILY:KEY=LOW:HIGH",
                        help="the parameter and its range, e.g. slope:angle=0:20, ice:friction=0.05:1, "
                        "optionally with other keys of its worlds after commas; repeat to search several")
    search.add_argument("--tolerance", action="append", default=None, metavar="T",
                        help="the widest bracket a search ends at, one for each --threshold in their order "
                        "(default per key: slope angle 0.5, rough and steps height 0.002, ice friction 0.02, "
                        "payload mass 0.05)")
    search.add_argument("--parallel", default=None, metavar="CMD",
                        help="with --threshold: each round's runs through CMD, which runs the shell lines "
                        "it reads on its standard input, e.g. 'parallel -j 64 --sshloginfile nodes.txt' "
                        "(GNU parallel); not with --slurm")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--collect", action="store_true",
                      help="run nothing: gather the runs already in DIR (all phase_* folders "
                      "unless --phases is given) into sweep.csv and sweep.png")
    mode.add_argument("--print-commands", action="store_true",
                      help="run nothing: print one shell command per run, e.g. for GNU parallel")
    args = p.parse_args(argv)

    args.phase_list_given = "--phases" in argv or any(a.startswith("--phases=") for a in argv)
    args.phases = parse_phases(args.phases)
    args.seconds_given = args.seconds is not None
    args.seconds = parse_seconds(args.seconds if args.seconds_given else str(DEFAULT_SECONDS))
    args.jobs_given = args.jobs is not None
    args.jobs = parse_jobs(args.jobs, len(args.phases))
    if not args.out:
        raise UsageError("--out: the output folder name is empty")
    args.worlds_text = args.worlds
    for option, value in (("--tolerance", args.tolerance), ("--parallel", args.parallel)):
        if value is not None and args.threshold is None:
            raise UsageError(f"{option}: only with --threshold")
    if args.threshold is not None:
        args.worlds = None   # the search makes its own worlds (hexapod.sweeps.threshold)
    elif args.worlds is not None and args.world is not None:
        raise UsageError("--world and --worlds: give one of them")
    elif args.worlds is None and args.seeds is not None:
        # one world crossed with seeds: a sweep over that world, its runs in
        # <world>_seed<S> folders with their measures, as --worlds makes them
        world = args.world if args.world is not None else os.environ.get("HEXAPOD_SIM_WORLD") or "flat"
        if world == "none":
            raise UsageError("--seeds: the world is none, the physics-free robot, which takes no seed")
        args.worlds, args.world = world, None
        args.worlds = parse_worlds(args.worlds, args.seeds, len(args.phases), single=True)
    else:
        args.worlds = parse_worlds(args.worlds, args.seeds, len(args.phases))
    args.runs_per_task = parse_whole(args.runs_per_task, "--runs-per-task")
    args.keep_state_logs = parse_keep_state_logs(args.keep_state_logs)
    if args.keep_state_logs != KEEP_ALL and args.worlds is None:
        raise UsageError("--keep-state-logs: only with --worlds (or --seeds), whose runs keep state logs")
    if not args.slurm:
        for option in ("--partition", "--time-limit", "--account", "--sbatch-option", "--runs-per-task"):
            if any(a == option or a.startswith(option + "=") for a in argv):
                raise UsageError(f"{option}: only with --slurm")
    elif args.collect or args.print_commands:
        raise UsageError("--slurm: not with --collect or --print-commands")
    for option, value in (("--partition", args.partition), ("--time-limit", args.time_limit),
                          ("--account", args.account)):
        if value is not None and (not value or value.startswith("-")):
            raise UsageError(f"{option} '{value}': not a Slurm {option[2:]}")
    return args
