"""What a sweep over worlds says of its gaits: each gait's measures over its
runs (one per seed), the fastest and the cheapest gait of each world, and
whether the best two can be told apart.

A gait is one phase lag on one world (by its name: a world's seeds are runs
of the same gait). Only the runs that ended in order (status ok) and have
the measure count, each by its value as the sweep's table holds it (six
decimals), so that the sweep's page, which reads the table, says what the
sweep said.

The ranking (comparison()): the gaits of a world are ranked by a measure of
the steady window (RANKINGS: the net speed, highest first, and the cost of
transport, lowest first), each gait by its mean over its seeds. The best
and the second are then compared seed by seed: d_s = m(best, s) -
m(second, s) over the seeds both have, and the 95 % confidence interval of
the mean of d_s by Student's t with n - 1 degrees of freedom. The two tie
when the interval holds 0; else the one the interval favours is ahead. With
one seed (n = 1) there is no spread to judge by: the lines say so and
neither tie nor ahead. A steady window of fewer than MIN_RANKED_STRIDES
strides (a gait whose commanded lifts start late in the run, as 225 and 240
degrees do) is too short to rank by: its steady figures are left out of the
ranking (they stay in the table).
"""

import csv
import functools
import io
import math
import statistics
from typing import NamedTuple

from ..base import cli, registry
from . import safeio

# the measures a world's gaits are ranked by: (column, the verdict's word,
# what the lines call the measure, its unit, whether higher is better)
RANKINGS = (
    ("steady_net_speed", "fastest", "steady-window net speed", "m/s", True),
    ("steady_cost_of_transport", "cheapest", "steady-window cost of transport", "", False),
)
assert tuple(r[0] for r in RANKINGS) == registry.RANKED
# the fewest strides a steady window ranks by
MIN_RANKED_STRIDES = 10
# the confidence of the interval of the paired difference
CONFIDENCE = 0.95
# every measure column a gait's statistics are given for, in the table's order
STATISTICS = registry.GAIT_STATISTICS
# verdicts.csv: one row per world and ranked measure
VERDICTS_FILE = "verdicts.csv"
VERDICTS_HEADER = ("world", "measure", "best", "second", "difference", "ci_low", "ci_high", "n", "tie")


def table_value(value):
    """a measure as the sweep's table holds it, six decimals"""
    return float(f"{value:.6f}")


# --- Student's t ----------------------------------------------------------------

def t_within(t, dof):
    """P(|T| < t) for Student's t with dof (a whole number, 1 or more)
    degrees of freedom, t >= 0: the finite series of Abramowitz and Stegun
    26.7.3 and 26.7.4 in theta = atan(t / sqrt(dof))"""
    theta = math.atan(t / math.sqrt(dof))
    c2, s = math.cos(theta) ** 2, math.sin(theta)
    if dof % 2 == 1:
        term, total = math.cos(theta), 0.0
        if dof > 1:
            total = term
            for k in range(3, dof - 1, 2):
                term *= c2 * (k - 1) / k
                total += term
        return 2.0 / math.pi * (theta + s * total)
    term, total = 1.0, 1.0
    for k in range(2, dof - 1, 2):
        term *= c2 * (k - 1) / k
        total += term
    return s * total


@functools.lru_cache(maxsize=None)
def t_quantile(confidence, dof):
    """the t such that P(|T| < t) = confidence, for dof degrees of freedom:
    by bisection on t_within, to the last bit a double holds"""
    low, high = 0.0, 1.0
    while t_within(high, dof) < confidence:
        low, high = high, high * 2
    for _ in range(200):
        middle = (low + high) / 2
        if middle in (low, high):
            break
        if t_within(middle, dof) < confidence:
            low = middle
        else:
            high = middle
    return high


class Interval(NamedTuple):
    """the mean of paired differences and its confidence interval; low and
    high None with fewer than two pairs (no spread)"""
    mean: float
    low: object
    high: object
    n: int


def mean_interval(differences, confidence=CONFIDENCE):
    """the mean of differences and its confidence interval by Student's t
    with n - 1 degrees of freedom (the sample standard deviation)"""
    n = len(differences)
    mean = statistics.fmean(differences)
    if n < 2:
        return Interval(mean, None, None, n)
    half = t_quantile(confidence, n - 1) * statistics.stdev(differences) / math.sqrt(n)
    return Interval(mean, mean - half, mean + half, n)


# --- gaits ----------------------------------------------------------------------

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
        return [table_value(r.result.measures[key]) for r in self.runs
                if r.result.ok and key in r.result.measures]

    def statistics(self, key):
        """(mean, min, max) of key over the runs that ended in order; None without any"""
        v = self.values(key)
        return (cli.mean(v), min(v), max(v)) if v else None

    def ranked_statistics(self, key):
        """(mean, min, max) of key over the runs that rank by it (a steady
        figure of a window long enough); None without any"""
        v = list(self.by_seed(key).values())
        return (statistics.fmean(v), min(v), max(v)) if v else None

    def by_seed(self, key):
        """seed -> the ranked value of key, over the runs that ended in order
        and rank by it (rankable)"""
        return {r.world.seed: table_value(r.result.measures[key]) for r in self.runs
                if r.result.ok and rankable(r.result.measures, key)}


def rankable(measures, key):
    """a run's measure key counts in the ranking: it has it, and a steady
    figure comes from a window of MIN_RANKED_STRIDES strides or more"""
    if key not in measures:
        return False
    return not key.startswith("steady_") or measures.get("steady_strides", MIN_RANKED_STRIDES) >= MIN_RANKED_STRIDES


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


def by_world(runs):
    """{world label: [its gaits]}, in the table's order"""
    worlds = {}
    for g in gaits(runs):
        worlds.setdefault(g.label, []).append(g)
    return worlds


class Comparison(NamedTuple):
    """a world's best two gaits by one measure: each with its mean over its
    seeds, and the interval of their paired difference (best - second)"""
    best: Gait
    best_mean: float
    second: object        # None: the only gait with a value
    second_mean: object
    interval: object      # Interval, None without a seed both have

    @property
    def tie(self):
        """True or False by the interval; None without a spread to judge by"""
        i = self.interval
        if i is None or i.low is None:
            return None
        return i.low <= 0.0 <= i.high


def comparison(world_gaits, key, higher_is_better):
    """the Comparison of the best two gaits by key, None where no gait has it;
    equal means keep the table's order"""
    ranked = []
    for g in world_gaits:
        values = g.by_seed(key)
        if values:
            ranked.append((g, values, statistics.fmean(values.values())))
    if not ranked:
        return None
    ranked.sort(key=lambda gvm: -gvm[2] if higher_is_better else gvm[2])
    (best, b, b_mean), rest = ranked[0], ranked[1:]
    if not rest:
        return Comparison(best, b_mean, None, None, None)
    second, s, s_mean = rest[0]
    seeds = [seed for seed in b if seed in s]
    interval = mean_interval([b[seed] - s[seed] for seed in seeds]) if seeds else None
    return Comparison(best, b_mean, second, s_mean, interval)


# --- the lines --------------------------------------------------------------------

def world_title(world_gaits):
    """a world as the lines name it: with its one seed, or with its seeds"""
    seeds = sorted({r.world.seed for g in world_gaits for r in g.runs if r.world.seed is not None})
    label = world_gaits[0].label
    if not seeds:
        return label
    if len(seeds) == 1:
        return f"{label} seed {seeds[0]}"
    return f"{label} (seeds {', '.join(str(s) for s in seeds)})"


def _with_unit(value, unit):
    return f"{value:.6f}" + (f" {unit}" if unit else "")


def _seeds(n):
    return f"{n} seed" + ("" if n == 1 else "s")


def comparison_text(c, unit, higher_is_better):
    """what the lines say of a Comparison after the world and the measure"""
    best = f"phase {c.best.name} at {_with_unit(c.best_mean, unit)}"
    if c.second is None:
        return f"{best} (the only gait with a value)"
    second = f"phase {c.second.name} at {_with_unit(c.second_mean, unit)}"
    i = c.interval
    if i is None:
        return f"{best}; next {second}; no seed has both, so no paired difference to judge them by"
    if c.tie is None:
        return (f"{best}; next {second}; difference {_with_unit(i.mean, unit)} from one seed: "
                "no spread, so neither a tie nor ahead")
    ci = f"95 % CI {i.low:.6f} to {i.high:.6f}, n = {_seeds(i.n)}"
    if c.tie:
        return f"a tie of {best} and {second}: difference {_with_unit(i.mean, unit)} ({ci})"
    # the interval is clear of 0: on the side of the best, or (where the two
    # have different seeds) of the second on the seeds both have
    first, other = (c.best, c.second) if (i.mean > 0) == higher_is_better else (c.second, c.best)
    lead = best if first is c.best else second
    return (f"{lead}, ahead of phase {other.name}{'' if first is c.best else ' on the seeds both have'} "
            f"by {_with_unit(abs(i.mean), unit)} ({ci}); "
            + (f"next {second}" if first is c.best else f"by the mean over its own seeds {best}"))


def verdicts(runs):
    """the lines naming each world's fastest and cheapest gait"""
    lines = []
    for world_gaits in by_world(runs).values():
        where = world_title(world_gaits)
        said = []
        for key, what, measure, unit, higher in RANKINGS:
            c = comparison(world_gaits, key, higher)
            if c is not None:
                said.append(f"{what} on {where} by {measure}: {comparison_text(c, unit, higher)}")
            elif any("net_speed" in r.result.measures for g in world_gaits for r in g.runs if r.result.ok):
                said.append(f"{what} on {where}: no run has a steady window of {MIN_RANKED_STRIDES} strides "
                            "or more to rank by (see measures.json)")
        if not any("net_speed" in r.result.measures for g in world_gaits for r in g.runs if r.result.ok):
            # without gait measures: the run summaries' speed, which counts path length
            ok = [r for g in world_gaits for r in g.runs if r.result.ok]
            if ok:
                best = max(ok, key=lambda r: cli.mean(r.result.speeds))
                lines.append(f"fastest on {where} by reported speed (path length; no net speed without "
                             f"gait measures): phase {best.name} at {cli.mean(best.result.speeds):.6f} m/s")
            continue
        lines += said
    return lines


def number(value):
    return "" if value is None else f"{value:.6f}"


def verdict_rows(runs):
    """verdicts.csv's rows, its header first: one per world and ranked
    measure where two gaits or more have the measure. difference is the
    mean of the paired differences best - second; with one seed (n = 1) the
    interval and tie are empty, as they are with no seed both have (n = 0,
    difference empty too)"""
    rows = [list(VERDICTS_HEADER)]
    for label, world_gaits in by_world(runs).items():
        for key, _, _, _, higher in RANKINGS:
            c = comparison(world_gaits, key, higher)
            if c is None or c.second is None:
                continue
            i = c.interval
            tie = "" if c.tie is None else ("true" if c.tie else "false")
            rows.append([label, key, c.best.name, c.second.name, number(i.mean if i else None),
                         number(i.low if i else None), number(i.high if i else None), str(i.n if i else 0), tie])
    return rows


def write_verdicts(path, runs):
    """verdicts.csv of the runs, whole or not at all"""
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows(verdict_rows(runs))
    safeio.write_text(path, text.getvalue())


def fastest_reported(runs):
    """the line naming the fastest run of a sweep over one world, by the
    reported speed; None without a run that ended in order"""
    ok = [r for r in runs if r.result.ok]
    if not ok:
        return None
    best = max(ok, key=lambda r: cli.mean(r.result.speeds))
    return f"fastest: phase {best.name} at {cli.mean(best.result.speeds):.6f} m/s (reported speed: path length)"
