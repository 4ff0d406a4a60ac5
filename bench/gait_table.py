#!/usr/bin/env python3
"""The reference gaits on flat ground: the tables of docs/measurement-reference-gaits.md.

Walks each phase lag for each run length and physics timestep with the state
log, measures every log with tools/gait-measures, and prints

  - the steady window's measures of the reference runs (the first length and
    timestep given), one row per gait;
  - the cost of transport of every run: whole walk and steady window, and
    the steady window's other figures at every length and timestep, so the
    spread across windows and timesteps can be read off;

and writes each run's gait.json under --out (default out/gait_table/
P_SECONDSs_TIMESTEP[_seedS]/). A run is deterministic given its seed: a
second call gives the same figures.

--seeds LIST (whole numbers and START:STOP ranges, comma-separated) walks
every case once per seed (HEXAPOD_SIM_SEED: the start perturbed,
docs/reference-worlds.md); every figure is then the mean over the seeds with
the half-width of its 95 % t-interval (mean +- h), the spread table the mean
over the seeds of each case. Without it each case walks once, unseeded.

  bench/gait_table.py [--controller build/controller/hexapod_controller]
      [--phases 60,90,120,180] [--seconds 40,100] [--timesteps 0.002,0.001]
      [--seeds 1:10] [--world flat] [--out out/gait_table] [--jobs 6]
"""

import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from hexapod.io import summary  # noqa: E402

MEASURES_TOOL = os.path.join(HERE, "..", "tools", "gait-measures")


def fail(text):
    sys.exit(f"gait_table: {text}")


def run(controller, out, world, case):
    """one walk and its measures in out/P_Ss_DT[_seedS]/; the measures as a dict"""
    phase, seconds, timestep, seed = case
    folder = os.path.join(out, f"{phase}_{seconds}s_{timestep}" + (f"_seed{seed}" if seed else ""))
    os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
    env.update(HEXAPOD_SIM_SECONDS=seconds, HEXAPOD_SIM_TIMESTEP=timestep, HEXAPOD_SIM_STATE="state.csv",
               HEXAPOD_SIM_WORLD=world)
    if seed:
        env.update(HEXAPOD_SIM_SEED=seed)
    r = subprocess.run([controller, phase], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail(f"{controller} {phase} in {folder}: exit status {r.returncode}: {r.stderr.strip()}")
    gait_json = os.path.join(folder, "gait.json")
    r = subprocess.run([MEASURES_TOOL, os.path.join(folder, "state.csv"), "--out", gait_json],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail(f"gait-measures {folder}/state.csv: exit status {r.returncode}: {r.stderr.strip()}")
    # the log is 1.6 kB a row: keep the measures only
    os.remove(os.path.join(folder, "state.csv"))
    with open(gait_json) as f:
        return json.load(f)


def row(cells):
    return "| " + " | ".join(cells) + " |"


def seed_list(text):
    """whole numbers and START:STOP ranges, comma-separated"""
    seeds = []
    for part in text.split(","):
        first, sep, last = part.partition(":")
        if not first.isdigit() or (sep and not last.isdigit()):
            fail(f"--seeds {text}: expected whole numbers and START:STOP ranges, e.g. 1:10")
        seeds += [str(x) for x in range(int(first), int(last if sep else first) + 1)]
    return seeds


def stat(runs, get, fmt, scale=1.0):
    """the mean over the runs of get(measures) (times scale), +- the half-width
    of its 95 % t-interval where there are two runs or more"""
    values = [scale * get(m) for m in runs]
    i = summary.mean_interval(values)
    text = format(i.mean, fmt)
    return text if i.low is None else f"{text} ± {format(i.mean - i.low, fmt.lstrip('+'))}"


def kinds(runs, get):
    """the distinct texts get(measures) gives over the runs, in order"""
    seen = []
    for m in runs:
        if get(m) not in seen:
            seen.append(get(m))
    return ", ".join(map(str, seen))


def reference_table(phases, result):
    print(row(["phase (deg)", "window (s)", "strides", "net speed (m/s)", "Froude hip height / leg length",
               "body lengths/s",
               "duty factor", "stride frequency (Hz)", "CV period / length", "CoT steady / whole walk",
               "energy per metre (J/m)", "static stability", "mean / min margin (mm)", "< 3 feet",
               "left-right (deg)", "wave (right / left)", "gait"]))
    print(row(["---:"] * 15 + ["---", "---"]))
    for ph in phases:
        runs = result[ph]
        st = [m["steady"] for m in runs]
        print(row([ph, f"{min(s['start'] for s in st):.3f}-{max(s['end'] for s in st):.3f}",
                   kinds(st, lambda s: s["strides"]), stat(st, lambda s: s["net_speed"], ".4f"),
                   stat(st, lambda s: s["froude_number_hip_height"], ".4f") + " / "
                   + stat(st, lambda s: s["froude_number_leg_length"], ".4f"),
                   stat(st, lambda s: s["body_lengths_per_second"], ".3f"),
                   stat(st, lambda s: s["mean_duty_factor"], ".3f"),
                   stat(st, lambda s: s["stride_frequency"], ".4f"),
                   stat(st, lambda s: s["stride_period_cv"], ".2f", 100) + " % / "
                   + stat(st, lambda s: s["stride_length_cv"], ".2f", 100) + " %",
                   stat(st, lambda s: s["cost_of_transport"], ".3f") + " / "
                   + stat(runs, lambda m: m["cost_of_transport"], ".3f"),
                   stat(st, lambda s: s["energy_per_metre"], ".2f"),
                   stat(st, lambda s: s["static_stability"], ".3f"),
                   stat(st, lambda s: s["mean_stability_margin"], ".1f", 1e3) + " / "
                   + stat(st, lambda s: s["min_stability_margin"], ".1f", 1e3),
                   stat(st, lambda s: s["fewer_than_three_feet"], ".3f"),
                   stat(st, lambda s: s["left_right_phase"], ".1f"),
                   kinds(st, lambda s: f"{s['wave_direction']['right']} / {s['wave_direction']['left']}"),
                   kinds(st, lambda s: f"`{s['gait']}`")]))


def legs_table(phases, result):
    """the steady window's duty factor per leg, the hips' and knees' positive
    work, and the mean lift phases"""
    legs = ("l0", "l1", "l2", "r0", "r1", "r2")
    print(row(["phase (deg)", "duty factor l0 l1 l2, r0 r1 r2", "positive work: hips / knees / all (J)",
               "lift phases r1 r2 l0 l1 l2 (deg)", "largest lift-phase spread (deg)"]))
    print(row(["---:", "---", "---", "---", "---:"]))
    for ph in phases:
        st = [m["steady"] for m in result[ph]]
        duty = " ".join(f"{statistics.fmean(s['duty_factor'][leg] for s in st):.2f}" for leg in legs)
        work = {k: [sum(v for j, v in s["positive_work_per_joint"].items() if j.startswith(k)) for s in st]
                for k in ("hip", "knee")}
        lift = " ".join(f"{statistics.fmean(s['lift_phase'][leg] for s in st):.1f}"
                        for leg in ("r1", "r2", "l0", "l1", "l2"))
        print(row([ph, duty[:14] + "," + duty[14:], f"{statistics.fmean(work['hip']):.1f} / "
                   f"{statistics.fmean(work['knee']):.1f} / {statistics.fmean(s['positive_work'] for s in st):.1f}",
                   lift, f"{max(max(s['lift_phase_spread'].values()) for s in st):.1f}"]))


def whole_table(phases, result):
    """the whole walk (10 s to the end): the measures' top-level keys"""
    print(row(["phase (deg)", "net speed (m/s)", "path speed (m/s)", "heading change (deg)", "lateral drift (m)",
               "max roll (deg)", "max pitch (deg)", "lowest / mean torso (m)", "mean duty factor",
               "stride frequency (Hz)", "stride length (m)", "cost of transport", "mean power (W)",
               "foot slip (m/s)"]))
    print(row(["---:"] * 14))
    for ph in phases:
        runs = result[ph]
        print(row([ph, stat(runs, lambda m: m["net_speed"], ".4f"), stat(runs, lambda m: m["path_speed"], ".4f"),
                   stat(runs, lambda m: m["heading_change"], "+.1f"), stat(runs, lambda m: m["lateral_drift"], "+.3f"),
                   stat(runs, lambda m: m["max_roll"], ".1f"), stat(runs, lambda m: m["max_pitch"], ".1f"),
                   f"{min(m['min_height'] for m in runs):.4f} / " + stat(runs, lambda m: m["mean_height"], ".4f"),
                   stat(runs, lambda m: m["mean_duty_factor"], ".3f"),
                   stat(runs, lambda m: m["stride_frequency"], ".4f"),
                   stat(runs, lambda m: m["stride_length"], ".3f"),
                   stat(runs, lambda m: m["cost_of_transport"], ".3f"), stat(runs, lambda m: m["mean_power"], ".2f"),
                   stat(runs, lambda m: m["foot_slip"], ".3f")]))


def spread_table(groups, result):
    """one row per phase, run length and timestep: the means over its seeds"""
    print(row(["phase", "run", "timestep", "seeds", "window (s)", "strides", "CoT whole walk", "CoT steady",
               "net speed steady", "whole", "duty steady", "stride Hz steady", "whole", "energy per metre",
               "static stability", "mean / min margin (mm)", "lift phases r1 r2 l0 l1 l2 (max spread)", "gait"]))
    print(row(["---:"] * 17 + ["---"]))
    for g, runs in groups.items():
        st = [m["steady"] for m in runs]

        def mean(get, runs=st):
            return statistics.fmean(get(m) for m in runs)
        phases = " ".join(f"{mean(lambda s: s['lift_phase'][leg]):.1f}" for leg in ("r1", "r2", "l0", "l1", "l2"))
        print(row([g[0], f"{g[1]} s", f"{float(g[2]) * 1e3:g} ms", str(len(runs)),
                   f"{min(s['start'] for s in st):.3f}-{max(s['end'] for s in st):.3f}",
                   kinds(st, lambda s: s["strides"]), f"{mean(lambda m: m['cost_of_transport'], runs):.3f}",
                   f"{mean(lambda s: s['cost_of_transport']):.3f}", f"{mean(lambda s: s['net_speed']):.4f}",
                   f"{mean(lambda m: m['net_speed'], runs):.4f}", f"{mean(lambda s: s['mean_duty_factor']):.3f}",
                   f"{mean(lambda s: s['stride_frequency']):.4f}",
                   f"{mean(lambda m: m['stride_frequency'], runs):.4f}", f"{mean(lambda s: s['energy_per_metre']):.2f}",
                   f"{mean(lambda s: s['static_stability']):.3f}",
                   f"{1e3 * mean(lambda s: s['mean_stability_margin']):.1f} / "
                   f"{1e3 * min(s['min_stability_margin'] for s in st):.1f}",
                   f"{phases} ({max(max(s['lift_phase_spread'].values()) for s in st):.1f})",
                   kinds(st, lambda s: s["gait"])]))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--controller", default=os.path.join(HERE, "..", "build", "controller", "hexapod_controller"))
    p.add_argument("--phases", default="60,90,120,180")
    p.add_argument("--seconds", default="40,100")
    p.add_argument("--timesteps", default="0.002,0.001")
    p.add_argument("--seeds", help="walk every case once per seed: whole numbers and START:STOP ranges")
    p.add_argument("--world", default="flat", help="HEXAPOD_SIM_WORLD of every run (default flat)")
    p.add_argument("--out", default="out/gait_table")
    p.add_argument("--jobs", type=int, default=6)
    a = p.parse_args(argv)
    controller = os.path.realpath(a.controller)
    if not os.access(controller, os.X_OK):
        fail(f"{controller}: not an executable")
    phases, lengths, timesteps = a.phases.split(","), a.seconds.split(","), a.timesteps.split(",")
    seeds = seed_list(a.seeds) if a.seeds else [None]
    cases = [(ph, s, dt, seed) for ph in phases for s in lengths for dt in timesteps for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        result = dict(zip(cases, pool.map(lambda c: run(controller, a.out, a.world, c), cases)))
    without = [c for c in cases if result[c]["steady"] is None]
    if without:
        fail(f"no steady window in {', '.join('/'.join(filter(None, c)) for c in without)}")
    groups = {}
    for c in cases:
        groups.setdefault(c[:3], []).append(result[c])
    reference = {ph: groups[(ph, lengths[0], timesteps[0])] for ph in phases}
    over = f", {len(seeds)} seeds (mean ± 95 % t half-width)" if a.seeds else ""
    print(f"\nsteady window, {lengths[0]} s runs at {float(timesteps[0]) * 1e3:g} ms on {a.world}{over}\n")
    reference_table(phases, reference)
    print("\nthe legs in the steady window (means over the seeds)\n")
    legs_table(phases, reference)
    print(f"\nthe whole walk, {lengths[0]} s runs at {float(timesteps[0]) * 1e3:g} ms{over}\n")
    whole_table(phases, reference)
    print("\nevery run length and timestep (means over the seeds)\n")
    spread_table(groups, result)
    print(f"\n(every run's gait.json: {a.out}/)")


if __name__ == "__main__":
    main(sys.argv[1:])
