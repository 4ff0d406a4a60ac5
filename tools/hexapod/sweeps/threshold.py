"""The threshold search of tools/sweep: for each gait (phase lag) and seed,
the value of one world parameter where walking gives way, by bisection.

  tools/sweep --threshold FAMILY:KEY=LOW:HIGH[,KEY=VALUE]... [--tolerance T] [...]

Each search first walks both ends of its range (the easy end must walk and
the hard end must not, else it says which and stops), then halves the
bracket between the last value that walked and the first that did not
until it is no wider than the tolerance: about log2((HIGH - LOW) / T) runs
after the two ends. The bisection is a pure function of a "walks at
value?" answer (Bisection, bisect); the runs of one round, every gait's
and seed's next value, go in parallel on the sweep's own runners (the local
pool, or one Slurm job array a round). Each run is a sweep's run in its
own folder, OUT/FAMILY+KEY_VALUE_seed<S>/phase_<P>, with its run.json,
measures and page; sweep.csv holds them all, thresholds.csv the threshold
of each gait (the mean over seeds of each seed's bracket midpoint, with
the 95 % t-interval over seeds), thresholds.png draws them and the sweep's
page shows them (hexapod.pages.threshold_page).
"""

import csv
import dataclasses
import io
import math
import os
import shlex
import tempfile
from decimal import Decimal
from pathlib import Path

from ..base import cli, processes
from ..base.cli import UsageError
from ..base.worlds import DECIMAL, World, canonical_world, decimal_text
from ..figures import plots
from ..gait.definitions import BLOCKED_BELOW_M_S
from ..io import provenance, safeio, summary, table
from ..pages import sweep_page
from . import local, slurm, sweep
from .runs import Run, judge_interrupted

PROG = "sweep"
THRESHOLDS_FILE = "thresholds.csv"
FIGURE_FILE = "thresholds.png"
# the named columns first and exact; status says why a gait has no threshold
COLUMNS = ("phase", "family", "key", "threshold", "ci_low", "ci_high", "seeds", "runs", "status")

HARDER_UP, HARDER_DOWN = 1, -1


@dataclasses.dataclass(frozen=True)
class Parameter:
    """a world parameter a threshold is searched on: which way is harder,
    the tolerance the search stops at unless --tolerance says, its unit"""
    harder: int
    tolerance: str
    unit: str


# Steeper slopes, higher bumps and steps and a heavier load are harder;
# slipperier ice (less friction) is harder. Each default tolerance is well
# under the step a seed moves the threshold by, and gives 5 to 6 halvings
# of the whole range the stand-in takes.
PARAMETERS = {
    ("slope", "angle"): Parameter(HARDER_UP, "0.5", "deg"),
    ("rough", "height"): Parameter(HARDER_UP, "0.002", "m"),
    ("steps", "height"): Parameter(HARDER_UP, "0.002", "m"),
    ("ice", "friction"): Parameter(HARDER_DOWN, "0.02", ""),
    ("payload", "mass"): Parameter(HARDER_UP, "0.05", "kg"),
}
# steady net speed (m/s) at or above which a run walks: the gait measures'
# blocked rule (a run below it has the status "blocked: ...")
WALKING_SPEED = BLOCKED_BELOW_M_S
# no search halves its bracket more often than this (a tolerance of a
# millionth of the range)
MAX_HALVINGS = 20


# --- walking -------------------------------------------------------------------


def walks(result):
    """(walking, why not) of a run's Result, by the rule of
    hexapod.gait.walking.walks read from the sweep's table: it ended in order
    (the fall rule, a torso below the ground, fails it; a blocked run has its
    own status), has a steady window, and its steady net speed is at or above
    WALKING_SPEED"""
    if not result.ok:
        return False, result.status
    speed = result.measures.get("steady_net_speed")
    if speed is None:
        return False, "no steady window" + (f" ({result.measures_status})" if result.measures_status else "")
    if not speed >= WALKING_SPEED:
        return False, f"steady net speed {speed:.4f} m/s, below {WALKING_SPEED}"
    return True, ""


def run_fault(result):
    """why a run is a fault of the run, not of the walk (a crash, a cut
    trace, a run a stop came before); None for a walk that ended, fell or
    was blocked. A search counts such a run as not walking, and says so"""
    status = result.status
    if status == "ok" or status.startswith(("failed: the torso fell below the ground", "blocked: ")):
        return None
    return status


# --- the bisection: pure -------------------------------------------------------

BRACKETED = "ok"
BOTH_ENDS = "walks at both ends"
NEITHER_END = "walks at neither end"
HARD_END_ONLY = "walks at the hard end only"


class Bisection:
    """one gait's and seed's search between low and high (Decimals, low <
    high) to tolerance, harder the way harder says: probes() gives the
    values it wants walked next, record() takes each answer"""

    def __init__(self, low, high, tolerance, harder):
        self.low, self.high, self.tolerance, self.harder = low, high, tolerance, harder
        self.easy, self.hard = (low, high) if harder == HARDER_UP else (high, low)
        self.answers = {}   # value -> walked
        self.walking, self.failing = self.easy, self.hard   # the bracket, once both ends are in

    @property
    def runs(self):
        return len(self.answers)

    @property
    def status(self):
        """None while searching; else BRACKETED or why there is no bracket"""
        if self.easy not in self.answers or self.hard not in self.answers:
            return None
        easy, hard = self.answers[self.easy], self.answers[self.hard]
        if easy and hard:
            return BOTH_ENDS
        if not easy and not hard:
            return NEITHER_END
        if not easy:
            return HARD_END_ONLY
        return BRACKETED if abs(self.walking - self.failing) <= self.tolerance else None

    def probes(self):
        """the values to walk next: both ends first, then the bracket's
        midpoint; none once the search is done"""
        ends = [v for v in (self.easy, self.hard) if v not in self.answers]
        if ends:
            return ends
        return [] if self.status is not None else [self.middle()]

    def middle(self):
        return (self.walking + self.failing) / 2

    def record(self, value, walked):
        self.answers[value] = walked
        if value not in (self.easy, self.hard) and self.status is None:
            if walked:
                self.walking = value
            else:
                self.failing = value

    @property
    def midpoint(self):
        """the bracket's midpoint, the seed's threshold; None without a bracket"""
        return self.middle() if self.status == BRACKETED else None


def halvings(low, high, tolerance):
    """the runs a search takes after its two ends: ceil(log2((high - low) / tolerance))"""
    return max(0, math.ceil(math.log2((high - low) / tolerance) - 1e-12))


def bisect(walks_at, low, high, tolerance, harder):
    """the Bisection of one search whose runs are walks_at(value) -> bool"""
    search = Bisection(low, high, tolerance, harder)
    while probes := search.probes():
        for value in probes:
            search.record(value, walks_at(value))
    return search


def search_rounds(searches, walk_round):
    """drive every search of searches ({key: Bisection}) in rounds: each
    round asks walk_round for all their next values at once, as
    [(key, value)], and takes back {(key, value): walked}; the number of
    rounds"""
    rounds = 0
    while wanted := [(key, value) for key, search in searches.items() for value in search.probes()]:
        answers = walk_round(wanted)
        for key, value in wanted:
            searches[key].record(value, answers[(key, value)])
        rounds += 1
    return rounds


# --- one gait's threshold over seeds -------------------------------------------


@dataclasses.dataclass
class Threshold:
    """a gait's threshold on one parameter: the mean bracket midpoint over
    its seeds and its 95 % t-interval (low and high None for one seed), or
    None and a status saying why"""
    threshold: object
    low: object
    high: object
    seeds: int
    runs: int
    status: str


def seed_list(seeds):
    return ", ".join("none" if s is None else str(s) for s in seeds)


def gait_threshold(by_seed):
    """the Threshold of one gait from {seed: Bisection}: a threshold only
    when every seed bracketed it (the mean of a part would be biased
    towards the seeds that did); else the status names the seeds of each
    outcome"""
    runs = sum(s.runs for s in by_seed.values())
    outcomes = {}
    for seed, search in by_seed.items():
        outcomes.setdefault(search.status, []).append(seed)
    if set(outcomes) == {BRACKETED}:
        interval = summary.mean_interval([float(s.midpoint) for s in by_seed.values()])
        return Threshold(interval.mean, interval.low, interval.high, len(by_seed), runs, BRACKETED)
    why = "; ".join(f"{status if status != BRACKETED else 'bracketed'}: seed{'s' if len(seeds) > 1 else ''} "
                    f"{seed_list(seeds)}" for status, seeds in outcomes.items())
    return Threshold(None, None, None, len(by_seed), runs, why)


# --- the arguments -------------------------------------------------------------


@dataclasses.dataclass
class Spec:
    """one --threshold: FAMILY:KEY=LOW:HIGH[,KEY=VALUE]..."""
    text: str
    family: str
    key: str
    low: Decimal
    high: Decimal
    tolerance: Decimal
    fixed: list   # the other keys of its worlds, [(key, value text)]

    @property
    def parameter(self):
        return PARAMETERS[(self.family, self.key)]

    @property
    def easy_end(self):
        return self.low if self.parameter.harder == HARDER_UP else self.high

    @property
    def hard_end(self):
        return self.high if self.parameter.harder == HARDER_UP else self.low

    def world(self, value, seed):
        """the world of value, crossed with seed (None: unseeded)"""
        parameters = [(self.key, decimal_text(value))] + self.fixed
        label = self.family + ":" + ",".join(f"{k}={v}" for k, v in parameters)
        world = canonical_world(World(label, label, family=self.family, parameters=parameters))
        world.seed = seed
        return world


def searchable():
    return ", ".join(f"{f}:{k}" for f, k in PARAMETERS)


def parse_spec(text):
    """a Spec of --threshold text (its tolerance the key's default); a UsageError naming it"""
    family, colon, rest = text.partition(":")
    pairs = [p.partition("=") for p in rest.split(",")] if colon else []
    if not colon or not pairs or any(not eq or not k or not v for k, eq, v in pairs):
        raise UsageError(f"--threshold '{text}': expected FAMILY:KEY=LOW:HIGH[,KEY=VALUE]... "
                         "such as slope:angle=0:20")
    key, _, span = pairs[0]
    if (family, key) not in PARAMETERS:
        raise UsageError(f"--threshold '{text}': {family}:{key} is no parameter a threshold is searched on; "
                         f"one of {searchable()}")
    ends = span.split(":")
    if len(ends) != 2 or not all(DECIMAL.match(e) for e in ends):
        raise UsageError(f"--threshold '{text}': '{span}' is not LOW:HIGH, two decimal numbers")
    low, high = (Decimal(e) for e in ends)
    if not low < high:
        raise UsageError(f"--threshold '{text}': LOW {ends[0]} is not below HIGH {ends[1]}")
    fixed = []
    for k, _, v in pairs[1:]:
        if k == key or k in [f for f, _ in fixed]:
            raise UsageError(f"--threshold '{text}': {k} is given twice")
        if k == "seed":
            raise UsageError(f"--threshold '{text}': seed= is --seeds' (each gait is searched once per seed)")
        if ":" in v:
            raise UsageError(f"--threshold '{text}': {k}={v}: only the searched key takes LOW:HIGH")
        fixed.append((k, v))
    tolerance = Decimal(PARAMETERS[(family, key)].tolerance)
    return Spec(text, family, key, low, high, tolerance, fixed)


def parse_tolerance(text, spec):
    if not DECIMAL.match(text) or not Decimal(text) > 0:
        raise UsageError(f"--tolerance '{text}': not a number above 0")
    tolerance = Decimal(text)
    if halvings(spec.low, spec.high, tolerance) > MAX_HALVINGS:
        raise UsageError(f"--tolerance {text}: below a millionth of {spec.text}'s range "
                         f"(more than {MAX_HALVINGS} halvings)")
    return tolerance


def parse(args, argv):
    """args.threshold as Specs, each with its --tolerance (the nth for the
    nth --threshold); what a threshold search refuses besides"""
    specs = [parse_spec(t) for t in args.threshold]
    tolerances = args.tolerance or []
    if tolerances and len(tolerances) != len(specs):
        raise UsageError(f"--tolerance: {len(tolerances)} given for {len(specs)} --threshold; "
                         "give one for each, in their order, or none (each key's default)")
    for spec, text in zip(specs, tolerances):
        spec.tolerance = parse_tolerance(text, spec)
    if len({(s.family, s.key, tuple(s.fixed)) for s in specs}) != len(specs):
        raise UsageError("--threshold: the same parameter is searched twice")
    if args.parallel is not None and (args.slurm or not args.parallel.strip()):
        raise UsageError("--parallel: a command to run each round's lines, and not with --slurm")
    for option, given in (("--world", args.world is not None), ("--worlds", args.worlds_text is not None),
                          ("--collect", args.collect), ("--print-commands", args.print_commands)):
        if given:
            why = ("each round's runs depend on the last" if option in ("--collect", "--print-commands")
                   else "the search makes its own worlds")
            raise UsageError(f"--threshold: not with {option} ({why})")
    return specs


# --- running the rounds --------------------------------------------------------


class Plan:
    """the search's runs so far, each world once (one World per world and
    seed, so that the table lists it once), and the record it keeps"""

    def __init__(self, out):
        self.out = out
        self.runs = []
        self.worlds = {}   # (label, seed) -> World

    def run(self, spec, value, seed, phase):
        world = spec.world(value, seed)
        world = self.worlds.setdefault((world.label, seed), world)
        world.index = list(self.worlds).index((world.label, seed))
        run = Run(self.out, phase, world)
        self.runs.append(run)
        return run


def run_search(args, specs, seeds, controller, tool, after):
    """every search, round by round; (searches {(spec index, phase, seed):
    Bisection}, plan, complete: False after a stop)"""
    plan = Plan(args.out)
    searches = {(i, phase, seed): Bisection(spec.low, spec.high, spec.tolerance, spec.parameter.harder)
                for i, spec in enumerate(specs) for phase in args.phases for seed in seeds}
    # the stand-in's word on each range's ends, before any run
    ends = [spec.world(v, seeds[0]) for spec in specs for v in (spec.low, spec.high)]
    for world in ends:
        world.seed = None
    sweep.check_worlds(controller, ends)
    record = sweep.sweep_record(args, [], [], controller)
    if "settings" in record:
        # the world and seed of every run are the search's own, not the environment's
        settings = {k: v for k, v in record["settings"].items() if k not in ("HEXAPOD_SIM_WORLD", "HEXAPOD_SIM_SEED")}
        record["settings"], record["non_default"] = settings, provenance.non_default(settings)
    sweep_id = record["sweep_id"]
    record["plan"]["phases"] = list(args.phases)
    record["plan"]["seeds"] = [s for s in seeds if s is not None]
    record["plan"]["walking_speed"] = WALKING_SPEED
    record["plan"]["threshold"] = [
        {"family": s.family, "key": s.key, "low": float(s.low), "high": float(s.high),
         "tolerance": float(s.tolerance), "harder": "up" if s.parameter.harder == HARDER_UP else "down",
         "fixed": dict(s.fixed)} for s in specs]
    complete = True
    rounds = 0

    def walk_round(wanted):
        nonlocal complete, rounds
        rounds += 1
        made = [(key, value, plan.run(specs[key[0]], value, key[2], key[1])) for key, value in wanted]
        runs = [run for _, _, run in made]
        for run in runs:
            run.sweep_id = sweep_id
        sweep.check_run_folders(args.out, runs)
        record["plan"]["worlds"] = list(dict.fromkeys(w.label for w in plan.worlds.values()))
        for world in plan.worlds.values():   # the files each world loads, as a sweep records them
            if world.label not in record["worlds"]:
                record["worlds"][world.label] = provenance.world_record(world.setting, controller)
        record["plan"]["runs"] = [os.path.relpath(r.folder, args.out) for r in plan.runs]
        cli.say(PROG, f"--threshold: round {rounds}: {len(runs)} run{'s' if len(runs) != 1 else ''}")
        if args.slurm:
            done = slurm.run_slurm(runs, controller, args, record, tool, after)
        elif args.parallel is not None:
            provenance.write_sweep(args.out, record)
            done = run_through(args.parallel, runs, controller, args, rounds, tool, after)
        else:
            provenance.write_sweep(args.out, record)
            done = local.run_all(runs, controller, args.seconds, args.jobs, tool, after)
        if not done:
            complete = False
            raise Stopped()
        return {(key, value): walks(run.result)[0] for key, value, run in made}

    try:
        search_rounds(searches, walk_round)
    except Stopped:
        pass
    return searches, plan, complete, rounds


PARALLEL_FOLDER = ".parallel"


def run_through(command, runs, controller, args, round_number, tool, after):
    """one round's runs through command (GNU parallel, or any program that
    runs the shell lines on its standard input): each run's folder cleared
    and its run.json written first, the lines kept in
    OUT/.parallel/round_<N>.sh, then every run judged from its files as
    --collect judges; False after a stop"""
    for run in runs:
        run.clear()
        run.write_record(controller, args.seconds)
    folder = Path(args.out, PARALLEL_FOLDER)
    folder.mkdir(exist_ok=True)
    lines = folder / f"round_{round_number}.sh"
    safeio.write_text(lines, "".join(run.command_line(controller, args.seconds) + "\n" for run in runs))
    cli.say(PROG, f"{len(runs)} runs of {cli.number_text(args.seconds)} s through {command} ({lines})")
    try:
        with open(lines) as given:
            done = processes.run(shlex.split(command), stdin=given, capture_output=False)
    except KeyboardInterrupt:
        judge_interrupted(runs, tool=tool)
        return False
    except OSError as e:
        raise cli.Failure(f"--parallel {command}: cannot run it: {e.strerror}") from None
    if done.returncode != 0:
        # the runs that failed say so in their own rows
        cli.say(PROG, f"--parallel: {command} ended with exit status {done.returncode}")
    return sweep.judge_collected(runs, args.jobs, tool, after)


class Stopped(Exception):
    """a stop ended a round: no further round starts"""


# --- the table and the figure --------------------------------------------------


def thresholds(specs, phases, seeds, searches):
    """[(phase, spec, Threshold)], by phase, then in --threshold's order"""
    found = []
    for phase in phases:
        for i, spec in enumerate(specs):
            by_seed = {seed: searches[(i, phase, seed)] for seed in seeds}
            if any(s.status is None for s in by_seed.values()):
                runs = sum(s.runs for s in by_seed.values())
                found.append((phase, spec, Threshold(None, None, None, len(seeds), runs,
                                                     "interrupted: the search was stopped")))
            else:
                found.append((phase, spec, gait_threshold(by_seed)))
    return found


def threshold_rows(found):
    """thresholds.csv's rows, its header first, each a list of text fields"""
    rows = [list(COLUMNS)]
    for phase, spec, t in found:
        rows.append([cli.number_text(phase), spec.family, spec.key, summary.number(t.threshold),
                     summary.number(t.low), summary.number(t.high), str(t.seeds), str(t.runs),
                     table.csv_text(t.status)])
    return rows


def write_thresholds(path, found):
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows(threshold_rows(found))
    safeio.write_text(path, text.getvalue())


GNUPLOT_PANEL = """\
set title "{title}"
set xlabel "phase lag between neighbouring legs (degrees)"
set ylabel "{ylabel}"
set yrange [{ylow}:{yhigh}]
set arrow from graph 0, first {low} to graph 1, first {low} nohead dt 2 lc rgb "#808080"
set arrow from graph 0, first {high} to graph 1, first {high} nohead dt 2 lc rgb "#808080"
"""


def draw_figure(path, specs, found, seconds):
    """thresholds.png: one panel per searched parameter, each gait's
    threshold with its interval; a gait without one marked at the end of the
    range it reached (walks at both ends: the hard end). False when no gait
    has anything to draw"""
    if not found:
        return False
    with tempfile.TemporaryDirectory(prefix="sweep-thresholds.") as work:
        script = [f'set terminal pngcairo size 1000,{360 * len(specs) + 60} font "FreeSans,11"',
                  f'set output "{FIGURE_FILE}"', "set grid", "set key outside right top",
                  "set offsets graph 0.05, graph 0.05, 0, 0",
                  f"set multiplot layout {len(specs)},1 title \"Where walking gives way, per gait "
                  f"({cli.number_text(seconds)} s runs; bars: 95 % t-interval over seeds)\""]
        for i, spec in enumerate(specs):
            rows = [(p, t) for p, s, t in found if s is spec]
            bracketed = [(p, t) for p, t in rows if t.threshold is not None]
            pinned = [(p, t) for p, t in rows if t.threshold is None]
            ok_file, pinned_file = f"ok{i}.dat", f"pinned{i}.dat"
            with open(Path(work, ok_file), "w") as f:
                for p, t in bracketed:
                    low = t.low if t.low is not None else t.threshold
                    high = t.high if t.high is not None else t.threshold
                    f.write(plots.numbers_row((p, t.threshold, low, high)))
            with open(Path(work, pinned_file), "w") as f:
                for p, t in pinned:
                    end = spec.easy_end if t.status.startswith(NEITHER_END) else spec.hard_end
                    f.write(plots.numbers_row((p, end)))
            span = float(spec.high - spec.low)
            unit = f" ({spec.parameter.unit})" if spec.parameter.unit else ""
            harder = "up" if spec.parameter.harder == HARDER_UP else "down"
            script.append(GNUPLOT_PANEL.format(
                title=f"{spec.family} {spec.key}: harder {harder}, searched {decimal_text(spec.low)} to "
                f"{decimal_text(spec.high)}, tolerance {decimal_text(spec.tolerance)}",
                ylabel=f"{spec.family} {spec.key}{unit}", ylow=float(spec.low) - 0.05 * span,
                yhigh=float(spec.high) + 0.05 * span, low=float(spec.low), high=float(spec.high)))
            elements = []
            if bracketed:
                elements.append(f'"{ok_file}" using 1:2:3:4 with yerrorbars pt 7 ps 1.2 lw 2 '
                                'lc rgb "#0072b2" title "threshold"')
            if pinned:
                elements.append(f'"{pinned_file}" using 1:2 with points pt 6 ps 2 lc rgb "red" '
                                'title "not bracketed (at the end it reached)"')
            if not elements:
                elements.append('NaN notitle')
            script.append("plot " + ", ".join(elements))
            script.append("unset arrow")
        script.append("unset multiplot")
        Path(work, "plot.gp").write_text("\n".join(script) + "\n")
        done = processes.run(["gnuplot", "plot.gp"], cwd=work)
        if done.returncode != 0 or not plots.place(work, FIGURE_FILE, path):
            raise cli.Failure("gnuplot failed: " + " ".join(done.stderr.split()))
    return True


# --- the search ----------------------------------------------------------------


def closing_lines(found):
    """one line per gait and parameter, as the sweep ends"""
    lines = []
    for phase, spec, t in found:
        unit = f" {spec.parameter.unit}" if spec.parameter.unit else ""
        head = f"threshold: phase {cli.number_text(phase)} {spec.family} {spec.key}: "
        if t.threshold is None:
            lines.append(head + t.status)
        elif t.low is None:
            lines.append(head + f"{summary.number(t.threshold)}{unit} (one seed: no interval; {t.runs} runs)")
        else:
            lines.append(head + f"{summary.number(t.threshold)}{unit} (95 % CI {summary.number(t.low)} to "
                         f"{summary.number(t.high)} over {t.seeds} seeds; {t.runs} runs)")
    return lines


def main(args, argv):
    """the threshold search of the parsed sweep arguments args; its exit status"""
    specs = parse(args, argv)
    seeds = sweep.parse_seeds(args.seeds) if args.seeds is not None else sweep.sweep_seeds()
    seeds = seeds or [None]
    if not args.jobs_given:
        args.jobs = max(1, len(os.sched_getaffinity(0)))
    runs_at_most = sum(2 + halvings(s.low, s.high, s.tolerance) for s in specs) * len(args.phases) * len(seeds)
    if runs_at_most > sweep.MAX_RUNS:
        raise UsageError(f"--threshold: up to {runs_at_most} runs are more than a sweep makes, at most "
                         f"{sweep.MAX_RUNS}: split it into smaller searches")
    sweep.warn_unknown_sim_settings()
    controller = sweep.find_controller(args.controller)
    tool = sweep.find_measures_tool(args.measures_tool)
    after = sweep_page.make_run_page if args.run_pages else None
    if not plots.have_gnuplot():
        raise UsageError(plots.GNUPLOT_MISSING)
    if args.slurm:
        slurm.check(args, controller, [s.world(s.low, None) for s in specs])
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as e:
        raise UsageError(f"--out {args.out}: cannot create the folder: {e.strerror}") from None
    sweep.lock_out(args.out)
    for path in (THRESHOLDS_FILE, FIGURE_FILE):   # an earlier search's would pass for this one's
        if os.path.isfile(Path(args.out, path)) and not os.path.islink(Path(args.out, path)):
            os.remove(Path(args.out, path))
    for spec in specs:
        harder = "up" if spec.parameter.harder == HARDER_UP else "down"
        cli.say(PROG, f"--threshold {spec.text}: harder {harder}, to {decimal_text(spec.tolerance)}: "
                f"{2 + halvings(spec.low, spec.high, spec.tolerance)} runs per gait and seed at most")

    searches, plan, complete, _ = run_search(args, specs, seeds, controller, tool, after)
    found = thresholds(specs, args.phases, seeds, searches)
    written = True
    if plan.runs:
        try:
            sweep.write_table(str(Path(args.out, "sweep.csv")), plan.runs)
        except OSError as e:
            cli.say(PROG, f"no table: {cli.os_error_text(e)}")
            written = False
    path = str(Path(args.out, THRESHOLDS_FILE))
    try:
        write_thresholds(path, found)
        cli.say(PROG, f"wrote {path}")
    except OSError as e:
        cli.say(PROG, f"no thresholds: {cli.os_error_text(e)}")
        written = False
    try:
        if draw_figure(str(Path(args.out, FIGURE_FILE)), specs, found, args.seconds):
            cli.say(PROG, f"wrote {Path(args.out, FIGURE_FILE)}")
    except (OSError, cli.Failure) as e:
        cli.say(PROG, f"no figure: {cli.os_error_text(e) if isinstance(e, OSError) else e}")
        written = False
    for line in closing_lines(found):
        cli.say(PROG, line)
    # after a stop, the runs it ended are its, not faults
    faults = [r for r in plan.runs if run_fault(r.result) is not None] if complete else []
    if faults:
        cli.say(PROG, f"{len(faults)} of {len(plan.runs)} runs did not end in order, each counted as not "
                "walking: " + ", ".join(f"{r.world.title} phase {r.name} ({r.result.status})" for r in faults))
    if plan.runs:
        sweep.write_page(args.out)
    if not complete:
        return cli.EXIT_STOPPED
    return 1 if faults or not written else 0
