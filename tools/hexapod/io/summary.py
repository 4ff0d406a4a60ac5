"""What a sweep over worlds says of its gaits: each gait's measures over its
runs (one per seed), the fastest and the cheapest gait of each world, and
when the best two cannot be told apart.

A gait is one phase lag on one world (by its name: the rough world's seeds
are runs of the same gait). Only the runs that ended in order (status ok)
and have the measure count.

The tie rule (tie()): each gait has for the measure it is ranked by a
centre and a range.
- With two or more runs (seeds) that have the measure: the centre is
  their mean, the range their least and greatest value.
- With one run: the centre is its value, the range runs from the lesser to
  the greater of its value over the whole walk and over the steady window
  (just the value where it has no steady window).
A steady window of fewer than MIN_RANKED_STRIDES strides (a gait whose
commanded lifts start late in the run, as 225 and 240 degrees do) is too
short to rank by: its steady figures are left out of the ranking (they stay
in the table).
The fastest is the gait of the greatest centre of the whole walk's net
speed (its other window: the steady one's), the cheapest the one of the
least centre of the steady window's cost of transport (its other window:
the whole walk's). The best two tie when their ranges overlap, ends
included: neither is ahead of what the other could be.
"""

from ..base import cli, registry

# (the sweep's column, the same measure over the other window); None: no other
RANKED = registry.RANKED
# the fewest strides a steady window ranks by
MIN_RANKED_STRIDES = 10
# every measure column a gait's statistics are given for, in the table's order
STATISTICS = registry.TABLE + registry.TABLE_EXTRA


def as_tabled(value):
    """a measure as sweep.csv holds it, to six decimals: the sweep's lines and
    its page's, which reads the table, rank the same numbers (the mean of two
    values read back from the table may round the other way at the sixth
    decimal than the mean of the values before it)"""
    return float(f"{value:.6f}")


class Spread:
    """a gait's standing on one measure: centre, low, high and the runs"""

    def __init__(self, centre, low, high, runs, over):
        self.centre, self.low, self.high, self.runs = centre, low, high, runs
        self.over = over   # what the range is taken over, for the lines


class Gait:
    """one phase lag on one world: its runs (one per seed)"""

    def __init__(self, label, phase):
        self.label = label
        self.phase = phase
        self.runs = []

    @property
    def name(self):
        return self.runs[0].name

    def values(self, key):
        return [as_tabled(r.result.measures[key]) for r in self.runs if r.result.ok and key in r.result.measures]

    def statistics(self, key):
        """(mean, min, max) of key over the runs that ended in order; None without any"""
        v = self.values(key)
        return (cli.mean(v), min(v), max(v)) if v else None

    def spread(self, key):
        """the centre and range of the tie rule for key; None without a value"""
        measured = [r for r in self.runs if r.result.ok and rankable(r.result.measures, key)]
        if not measured:
            return None
        if len(measured) >= 2:
            v = [as_tabled(r.result.measures[key]) for r in measured]
            return Spread(cli.mean(v), min(v), max(v), len(v), f"{len(v)} seeds")
        m = measured[0].result.measures
        other_key = RANKED.get(key)
        value = as_tabled(m[key])
        other = as_tabled(m[other_key]) if other_key and rankable(m, other_key) else None
        if other is None:
            return Spread(value, value, value, 1, "one window")
        return Spread(value, min(value, other), max(value, other), 1, "whole walk and steady window")


def rankable(measures, key):
    """a run's measure key counts in the ranking: it has it, and a steady
    figure comes from a window of MIN_RANKED_STRIDES strides or more"""
    if key not in measures:
        return False
    return not key.startswith("steady_") or measures.get("steady_strides", MIN_RANKED_STRIDES) >= MIN_RANKED_STRIDES


def tie(best, runner_up):
    """the tie rule: the two Spreads' ranges overlap, ends included"""
    return best.low <= runner_up.high and runner_up.low <= best.high


def gaits(runs):
    """the gaits of a sweep over worlds, in the table's order of worlds and phases"""
    found = {}
    for run in sorted(runs, key=lambda r: (r.world.index, r.phase)):
        key = (run.world.label, run.name)
        if key not in found:
            found[key] = Gait(run.world.label, run.phase)
        found[key].runs.append(run)
    return list(found.values())


def gait_of(runs):
    """run -> its Gait"""
    return {id(r): g for g in gaits(runs) for r in g.runs}


def best_two(candidates, key, higher_is_better):
    """[(gait, Spread)] of the best and the runner-up by the centre of key
    (fewer when fewer gaits have it); equal centres keep the table's order"""
    ranked = [(g, g.spread(key)) for g in candidates]
    ranked = [(g, s) for g, s in ranked if s is not None]
    ranked.sort(key=lambda gs: -gs[1].centre if higher_is_better else gs[1].centre)
    return ranked[:2]


def world_title(world_gaits):
    """a world as the lines name it: rough with its one seed, or with its seeds"""
    seeds = sorted({r.world.seed for g in world_gaits for r in g.runs if r.world.seed is not None})
    label = world_gaits[0].label
    if not seeds:
        return label
    if len(seeds) == 1:
        return f"{label} seed {seeds[0]}"
    return f"{label} (seeds {', '.join(str(s) for s in seeds)})"


def standing(gait, s, unit):
    unit = f" {unit}" if unit else ""
    if s.low == s.high and s.runs == 1:
        return f"phase {gait.name} at {s.centre:.6f}{unit}"
    return f"phase {gait.name} at {s.centre:.6f}{unit} ({s.low:.6f} to {s.high:.6f}, {s.over})"


def verdict(what, where, key, unit, candidates, higher_is_better):
    """the line naming the best gait by key, or the tie of the best two; None without values"""
    two = best_two(candidates, key, higher_is_better)
    if not two:
        return None
    (best, s), rest = two[0], two[1:]
    if not rest:
        return f"{what} on {where}: {standing(best, s, unit)} (the only gait with a value)"
    runner, r = rest[0]
    if tie(s, r):
        return f"{what} on {where}: a tie of {standing(best, s, unit)} and {standing(runner, r, unit)}"
    return f"{what} on {where}: {standing(best, s, unit)}; next {standing(runner, r, unit)}"


def verdicts(runs):
    """the lines naming each world's fastest and cheapest gait"""
    lines = []
    by_world = {}
    for g in gaits(runs):
        by_world.setdefault(g.label, []).append(g)
    for label, world_gaits in by_world.items():
        where = world_title(world_gaits)
        fastest = verdict("fastest", where + " by net speed", "net_speed", "m/s", world_gaits, True)
        if fastest is None:
            # without gait measures: the run summaries' speed, which counts path length
            ok = [r for g in world_gaits for r in g.runs if r.result.ok]
            if ok:
                best = max(ok, key=lambda r: cli.mean(r.result.speeds))
                lines.append(f"fastest on {where} by reported speed (path length; no net speed without "
                             f"gait measures): phase {best.name} at {cli.mean(best.result.speeds):.6f} m/s")
            continue
        lines.append(fastest)
        cheapest = verdict("cheapest", where + " by steady-window cost of transport",
                           "steady_cost_of_transport", "", world_gaits, False)
        lines.append(cheapest or f"cheapest on {where}: no run has a steady window of "
                     f"{MIN_RANKED_STRIDES} strides or more to rank by (see measures.json)")
    return lines


def fastest_reported(runs):
    """the line naming the fastest run of a sweep over one world, by the
    reported speed; None without a run that ended in order"""
    ok = [r for r in runs if r.result.ok]
    if not ok:
        return None
    best = max(ok, key=lambda r: cli.mean(r.result.speeds))
    return f"fastest: phase {best.name} at {cli.mean(best.result.speeds):.6f} m/s (reported speed: path length)"
