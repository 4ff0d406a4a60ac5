#!/usr/bin/env python3
"""The tables of docs/measurement-gait-map.md, from the measures.json files of world sweeps.

  bench/worlds_table.py SWEEP [LABEL=SWEEP ...] [--phase 120] [--margin 0.01] [--by-world]

SWEEP is the output folder of `tools/sweep --worlds ... --seeds ...`; every
run's OUT/<world>/phase_<P>/measures.json (OUT/rough_seed<S>/... for the
rough world) is read. The first sweep is the reference (the steady window of
its runs); the others (LABEL=SWEEP: another run length or timestep) are the
other windows a ranking is checked against, their steady windows too (the
whole walk holds the switch-on's jolt, which weighs on the gaits unequally,
so it is a bias, not a spread).

Prints
  - each world's runs at --phase: steady and whole-walk figures;
  - each world's fastest gait by net speed and cheapest by cost of
    transport (positive work over weight times distance along the heading),
    each in the steady window, with every gait it is tied with.

Ties. In a world without seeds the runs are deterministic, so the spread is
that across windows: a gait ties with the best when it is ahead of it, or
level, in the steady window of any sweep given, or behind it by no more than
--margin (default 1 %: the 2 ms world's largest deviation from its
converged values in docs/measurement-physics.md) in one of them. On the rough
world the best is the one with the best mean over the seeds, and a gait ties
with it when it is ahead of it, or level, on at least one seed: the gap is
within the spread across seeds. A gait that made no headway in the steady
window (no cost of transport) is no candidate, nor one whose steady window
holds fewer than MIN_STRIDES strides (at 225 and 240 degrees the commanded
lifts begin 18 and 32 s into the run, so a 40 s run's window is 18 or 4 s). A sweep of another run length
is a window only on ground that is the same all along the walk: not on the
steps (level beyond the third, at 2.4 m) nor the rough world (a walk of
100 s leaves its 8 x 6 m height field and falls).
"""

import argparse
import glob
import json
import os
import re
import statistics
import sys

LEGS = ["r0", "r1", "r2", "l0", "l1", "l2"]
WORLD_ORDER = ["flat", "slope5", "slope10", "rough", "steps", "ice", "payload"]


def fail(text):
    sys.exit(f"worlds_table: {text}")


def read_sweep(folder):
    """{(world, seed): {phase: measures}}; seed None outside the rough world"""
    runs = {}
    for path in glob.glob(os.path.join(folder, "*", "phase_*", "measures.json")):
        world_dir, phase_dir = path.split(os.sep)[-3:-1]
        m = re.fullmatch(r"(.*)_seed(\d+)", world_dir)
        key = (m.group(1), int(m.group(2))) if m else (world_dir, None)
        with open(path) as f:
            measures = json.load(f)
        if measures["steady"] is None:
            fail(f"{path}: no steady window: {measures['steady_note']}")
        runs.setdefault(key, {})[int(phase_dir[len("phase_"):])] = measures
    if not runs:
        fail(f"{folder}: no */phase_*/measures.json")
    return runs


MIN_STRIDES = 10
# worlds whose ground changes along the walk: windows of one run length only
SAME_LENGTH_ONLY = {"steps", "rough"}


def walked(runs):
    return next(iter(next(iter(runs.values())).values()))["walked_seconds"]


def world_key(k):
    return (WORLD_ORDER.index(k[0]) if k[0] in WORLD_ORDER else len(WORLD_ORDER), k[1] or 0)


def label(k):
    return k[0] if k[1] is None else f"{k[0]}, seed {k[1]}"


def row(cells):
    return "| " + " | ".join(cells) + " |"


def phase_table(runs, phase):
    print(row(["world", "net speed steady / whole (m/s)", "speed steady", "heading change steady / whole (deg)",
               "duty factor steady: mean (legs)", "CoT steady / whole", "CoT along the path steady",
               "energy per metre (J/m)", "lowest torso (m)", "static stability", "gait"]))
    print(row(["---"] + ["---:"] * 9 + ["---"]))
    for k in sorted(runs, key=world_key):
        m = runs[k].get(phase)
        if m is None:
            continue
        s = m["steady"]
        duty = s["duty_factor"].values()
        print(row([label(k), f"{s['net_speed']:.4f} / {m['net_speed']:.4f}", f"{s['speed']:.4f}",
                   f"{s['heading_change']:+.1f} / {m['heading_change']:+.1f}",
                   f"{s['mean_duty_factor']:.3f} ({min(duty):.2f} to {max(duty):.2f})",
                   f"{s['cost_of_transport']:.3f} / {m['cost_of_transport']:.3f}",
                   f"{s['cost_of_transport_path']:.3f}", f"{s['energy_per_metre']:.2f}", f"{m['min_height']:.4f}",
                   f"{s['static_stability']:.3f}", s["gait"]]))


def world_phase_table(runs, phase):
    """one row per world at phase: each figure's mean over the world's seeds
    and, where the seeds differ, its least to greatest"""
    def cell(values, fmt):
        text = format(statistics.fmean(values), fmt)
        lo, hi = format(min(values), fmt), format(max(values), fmt)
        return text if lo == hi else f"{text} ({lo} to {hi})"
    print(row(["world (seeds)", "net speed steady (m/s)", "whole", "path speed steady", "heading change steady (deg)",
               "duty factor steady", "CoT steady", "whole", "CoT along the path", "energy per metre (J/m)",
               "lowest torso (m)", "static stability", "gait"]))
    print(row(["---"] + ["---:"] * 11 + ["---"]))
    worlds = {}
    for k in sorted(runs, key=world_key):
        if phase in runs[k]:
            worlds.setdefault(k[0], []).append((k[1], runs[k][phase]))
    for w, seeded in worlds.items():
        ms = [m for _, m in seeded]
        st = [m["steady"] for m in ms]
        seeds = [s for s, _ in seeded if s is not None]
        print(row([f"{w} ({len(seeds)})" if seeds else w, cell([x["net_speed"] for x in st], ".4f"),
                   cell([m["net_speed"] for m in ms], ".4f"), cell([x["speed"] for x in st], ".4f"),
                   cell([x["heading_change"] for x in st], "+.1f"), cell([x["mean_duty_factor"] for x in st], ".3f"),
                   cell([x["cost_of_transport"] for x in st], ".3f"), cell([m["cost_of_transport"] for m in ms], ".3f"),
                   cell([x["cost_of_transport_path"] for x in st], ".3f"),
                   cell([x["energy_per_metre"] for x in st], ".2f"),
                   f"{min(m['min_height'] for m in ms):.4f}", cell([x["static_stability"] for x in st], ".3f"),
                   ", ".join(sorted({x["gait"] for x in st}))]))


# a measure: (name, value of a run's measures, better: +1 higher, -1 lower)
MEASURES = [
    ("net speed (m/s)", lambda m, steady: (m["steady"] if steady else m)["net_speed"], +1),
    ("cost of transport", lambda m, steady: (m["steady"] if steady else m)["cost_of_transport"], -1),
]


def rank_deterministic(world_runs, value, better, margin):
    """world_runs: [(label, {phase: measures})], the first the reference;
    the best phase by the reference's steady window, and the phases tied with it"""
    ref = world_runs[0][1]
    steady = {p: value(m, True) for p, m in ref.items()
              if value(m, True) is not None and m["steady"]["strides"] >= MIN_STRIDES}
    best = max(steady, key=lambda p: better * steady[p])
    windows = [(name, {p: value(m, True) for p, m in runs.items() if value(m, True) is not None})
               for name, runs in world_runs]
    ties = [p for p in steady if p != best
            and any(better * (w[p] - w[best]) >= -margin * abs(w[best]) for _, w in windows if p in w and best in w)]
    gaps = {p: [better * (w[best] - w[p]) / abs(w[best]) for _, w in windows if p in w and best in w] for p in ties}
    return best, steady, ties, gaps


def rank_seeds(seed_runs, value, better):
    """seed_runs: {seed: {phase: measures}}; the best phase by its mean over
    the seeds (steady window), the per-phase mean and range, and the ties"""
    phases = sorted(set.intersection(*({p for p, m in r.items() if m["steady"]["strides"] >= MIN_STRIDES
                                        and value(m, True) is not None} for r in seed_runs.values())))
    per = {p: [value(r[p], True) for r in seed_runs.values()] for p in phases}
    mean = {p: statistics.fmean(v) for p, v in per.items()}
    best = max(mean, key=lambda p: better * mean[p])
    ties = [p for p in phases if p != best and any(better * (a - b) >= 0 for a, b in zip(per[p], per[best]))]
    wins = {p: sum(better * v == max(better * per[q][i] for q in phases) for i, v in enumerate(per[p]))
            for p in phases}
    return best, mean, per, ties, wins


def rankings(sweeps, margin):
    ref_name, ref = sweeps[0]
    worlds = sorted({k[0] for k in ref}, key=lambda w: world_key((w, None)))
    print(row(["world", "measure", "best (steady window)", "tied with it", "the next"]))
    print(row(["---"] * 5))
    for w in worlds:
        for name, value, better in MEASURES:
            keys = [k for k in ref if k[0] == w]
            if keys[0][1] is None:
                world_runs = [(n, s[(w, None)]) for n, s in sweeps if (w, None) in s
                              and (w not in SAME_LENGTH_ONLY or walked(s) == walked(ref))]
                best, steady, ties, gaps = rank_deterministic(world_runs, value, better, margin)
                order = sorted(steady, key=lambda p: -better * steady[p])
                nxt = [p for p in order if p != best and p not in ties][:1]
                tie_text = ", ".join(
                    f"{p}: {steady[p]:.4g} (behind by {100 * min(gaps[p]):+.1f} to {100 * max(gaps[p]):+.1f} %)"
                    for p in ties) or "none"
                nxt_text = ", ".join(f"{p}: {steady[p]:.4g} ({100 * better * (steady[best] - steady[p]) / abs(steady[best]):.1f} % behind)"
                                     for p in nxt)
                print(row([w, name, f"{best}: {steady[best]:.4g}", tie_text, nxt_text]))
            else:
                seed_runs = {k[1]: ref[k] for k in keys}
                best, mean, per, ties, wins = rank_seeds(seed_runs, value, better)
                fmt = lambda p: (f"{p}: {mean[p]:.4g} ({min(per[p]):.4g} to {max(per[p]):.4g}; "
                                 f"best on {wins[p]} of {len(per[p])})")
                order = sorted(mean, key=lambda p: -better * mean[p])
                nxt = [p for p in order if p != best and p not in ties][:1]
                print(row([f"{w} (seeds {', '.join(str(s) for s in sorted(seed_runs))}: mean, range)", name,
                           fmt(best), ", ".join(fmt(p) for p in ties) or "none", ", ".join(fmt(p) for p in nxt)]))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("sweeps", nargs="+", metavar="[LABEL=]SWEEP")
    p.add_argument("--phase", type=int, default=120)
    p.add_argument("--margin", type=float, default=0.01)
    p.add_argument("--by-world", action="store_true",
                   help="the phase's table with one row per world: the mean over its seeds and their range")
    a = p.parse_args(argv)
    sweeps = []
    for i, s in enumerate(a.sweeps):
        name, _, folder = s.rpartition("=")
        sweeps.append((name or ("reference" if i == 0 else folder), read_sweep(folder)))
    print(f"\nevery world at {a.phase} degrees ({sweeps[0][0]})\n")
    (world_phase_table if a.by_world else phase_table)(sweeps[0][1], a.phase)
    print(f"\nthe best gait of each world (steady windows of {', '.join(n for n, _ in sweeps)})\n")
    rankings(sweeps, a.margin)


if __name__ == "__main__":
    main(sys.argv[1:])
