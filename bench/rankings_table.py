#!/usr/bin/env python3
"""The rankings of docs/measurement-gait-map.md under model variants, and how
many seeds they need: from the sweep.csv and verdicts.csv of world sweeps.

  bench/rankings_table.py LABEL=SWEEP [LABEL=SWEEP ...] [--seeds N] [--csv OUT]

Each SWEEP is the output folder of `tools/sweep --worlds ... --seeds ...`; the
first is the reference (the default robot), the others its model variants
(`flat:robot=ideal;slope5:robot=ideal;...`). A world is named by its family
(the text before its first ':'), so a variant's world lines up with the
reference's.

Prints

  - one table per world and ranked measure: each sweep's best, second,
    difference, 95 % CI, n and tie, as its verdicts.csv holds them;
  - the seeds: for each world and measure of the reference, over every seed
    it has, the best two gaits, the mean and standard deviation of their
    paired difference d_s, the seeds n* that make the interval's half-width
    t(n - 1) sd / sqrt(n) smaller than |mean d| (beyond 40 seeds, by the
    normal quantile: about (1.96 sd / |mean d|)^2),
    and the verdict of the first 3, 5, 8 and 10 seeds (tie, or ahead, the
    sweep's rule: hexapod.io.summary);

  --seeds N (e.g. 8) also ranks each sweep again over its first N seeds, as a
  sweep with --seeds 1:N would, and prints those verdicts in the first tables
  beside the verdicts.csv of the whole sweep. --csv writes the seeds table.
"""

import argparse
import csv
import math
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from hexapod.io import summary  # noqa: E402

MEASURES = [(key, word, higher) for key, word, _, _, higher in summary.RANKINGS]
WORLD_ORDER = ["flat", "slope5", "slope10", "rough", "steps", "ice", "payload"]
MOST_SEEDS = 40


def fail(text):
    sys.exit(f"rankings_table: {text}")


def family(world):
    return world.split(":", 1)[0]


def read_table(folder):
    """{world family: {phase: {seed: {measure: value}}}} over the runs that ended
    in order and rank by the measure (a steady window of MIN_RANKED_STRIDES strides)"""
    path = os.path.join(folder, "sweep.csv")
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
    except OSError as e:
        fail(f"{path}: {e.strerror}")
    table = {}
    for r in rows:
        if r["status"] != "ok" or not r["seed"]:
            continue
        runs = table.setdefault(family(r["world"]), {}).setdefault(int(r["phase"]), {})
        values = {}
        for key, _, _ in MEASURES:
            strides = int(float(r["steady_strides"])) if r.get("steady_strides") else 0
            if r[key] and strides >= summary.MIN_RANKED_STRIDES:
                values[key] = summary.table_value(float(r[key]))
        runs[int(r["seed"])] = values
    return table


def read_verdicts(folder):
    path = os.path.join(folder, summary.VERDICTS_FILE)
    try:
        with open(path, newline="") as f:
            return {(family(r["world"]), r["measure"]): r for r in csv.DictReader(f)}
    except OSError as e:
        fail(f"{path}: {e.strerror}")


def rank(phases, key, higher, seeds=None):
    """(best, second, Interval of best - second) by the means over the seeds
    (all, or those in seeds), the sweep's rule"""
    means = []
    for phase, runs in phases.items():
        v = {s: m[key] for s, m in runs.items() if key in m and (seeds is None or s in seeds)}
        if v:
            means.append((phase, v, statistics.fmean(v.values())))
    if len(means) < 2:
        return None
    means.sort(key=lambda pvm: -pvm[2] if higher else pvm[2])
    (best, b, _), (second, s, _) = means[0], means[1]
    both = [seed for seed in b if seed in s]
    return best, second, summary.mean_interval([b[x] - s[x] for x in both])


def verdict_word(interval):
    if interval.low is None:
        return "one seed"
    return "tie" if interval.low <= 0 <= interval.high else "ahead"


def seeds_needed(mean, sd):
    """the fewest seeds n whose interval's half-width t(n - 1) sd / sqrt(n)
    is below |mean|: by Student's t up to MOST_SEEDS, beyond by the normal
    quantile (t(n - 1) is then within 3 % of it); None for a mean of 0"""
    for n in range(2, MOST_SEEDS + 1):
        if summary.t_quantile(summary.CONFIDENCE, n - 1) * sd / math.sqrt(n) < abs(mean):
            return str(n)
    if mean == 0:
        return None
    return f"about {math.ceil((1.959964 * sd / abs(mean)) ** 2)}"


def cells(best, second, diff, low, high, n, tie):
    return [best, second, diff, f"{low} to {high}" if low != "" else "", n, tie]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("sweeps", nargs="+", metavar="LABEL=SWEEP")
    p.add_argument("--seeds", type=int, help="rank again over the first N seeds of each sweep")
    p.add_argument("--csv", help="write the seeds table here")
    args = p.parse_args()
    sweeps = []
    for text in args.sweeps:
        label, sep, folder = text.rpartition("=")
        if not sep:
            fail(f"{text}: expected LABEL=SWEEP")
        sweeps.append((label, folder, read_table(folder), read_verdicts(folder)))

    ref = sweeps[0][2]
    worlds = [w for w in WORLD_ORDER if w in ref] + sorted(w for w in ref if w not in WORLD_ORDER)
    for world in worlds:
        for key, word, higher in MEASURES:
            print(f"\n**{world}, {word}** ({key})\n")
            head = ["model", "best", "second", "difference", "95 % CI", "n", "tie"]
            if args.seeds:
                head += [f"first {args.seeds} seeds: best, second, difference, 95 % CI, tie"]
            print("| " + " | ".join(head) + " |")
            print("|" + "|".join(["---"] * len(head)) + "|")
            for label, _, table, verdicts in sweeps:
                v = verdicts.get((world, key))
                row = [label] + (cells(v["best"], v["second"], v["difference"], v["ci_low"], v["ci_high"],
                                       v["n"], v["tie"]) if v else ["no verdict"] + [""] * 5)
                if args.seeds:
                    r = rank(table.get(world, {}), key, higher, set(range(1, args.seeds + 1)))
                    if r:
                        b, s, i = r
                        row.append(f"{b}, {s}, {i.mean:.6f}, {i.low:.6f} to {i.high:.6f}, "
                                   f"{'tie' if verdict_word(i) == 'tie' else 'ahead'}")
                    else:
                        row.append("")
                print("| " + " | ".join(map(str, row)) + " |")

    print(f"\n**The seeds** ({sweeps[0][0]}): the best two over every seed, their paired difference, "
          f"the seeds its interval needs to clear 0, and the verdict of the first k seeds\n")
    head = ["world", "measure", "best", "second", "seeds", "mean d", "sd d", "sd / abs(mean d)", "n*",
            "k=3", "k=5", "k=8", "k=10"]
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join(["---"] * len(head)) + "|")
    out = []
    for label, _, table, _ in sweeps:
        for world in worlds:
            for key, word, higher in MEASURES:
                r = rank(table.get(world, {}), key, higher)
                if not r:
                    continue
                best, second, i = r
                runs = table[world]
                both = sorted(s for s in runs[best] if key in runs[best][s] and key in runs[second].get(s, {}))
                d = [runs[best][s][key] - runs[second][s][key] for s in both]
                sd = statistics.stdev(d) if len(d) > 1 else float("nan")
                need = seeds_needed(i.mean, sd) if len(d) > 1 else None
                first = []
                for k in (3, 5, 8, 10):
                    rk = rank(runs, key, higher, set(both[:k])) if len(both) >= k else None
                    first.append(f"{rk[0]}/{rk[1]} {verdict_word(rk[2])}" if rk else "")
                row = [world, word, best, second, len(d), f"{i.mean:.6f}", f"{sd:.6f}",
                       f"{sd / abs(i.mean):.2f}" if i.mean else "inf", need if need else "never"] + first
                out.append([label] + row)
                if label == sweeps[0][0]:
                    print("| " + " | ".join(map(str, row)) + " |")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["model"] + head)
            w.writerows(out)


if __name__ == "__main__":
    main()
