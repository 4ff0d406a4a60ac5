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
P_SECONDSs_TIMESTEP/). The runs are deterministic: a second call gives the
same figures.

  bench/gait_table.py [--controller build/controller/hexapod_controller]
      [--phases 60,90,120,180] [--seconds 40,100] [--timesteps 0.002,0.001]
      [--out out/gait_table] [--jobs 6]
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MEASURES_TOOL = os.path.join(HERE, "..", "tools", "gait-measures")


def fail(text):
    sys.exit(f"gait_table: {text}")


def run(controller, out, case):
    """one walk and its measures in out/P_Ss_DT/; the measures as a dict"""
    phase, seconds, timestep = case
    folder = os.path.join(out, f"{phase}_{seconds}s_{timestep}")
    os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
    env.update(HEXAPOD_SIM_SECONDS=seconds, HEXAPOD_SIM_TIMESTEP=timestep, HEXAPOD_SIM_STATE="state.csv")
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


def reference_table(phases, result):
    print(row(["phase (deg)", "window (s)", "strides", "net speed (m/s)", "Froude hip height / leg length",
               "body lengths/s",
               "duty factor", "stride frequency (Hz)", "CV period / length", "CoT steady / whole walk",
               "energy per metre (J/m)", "static stability", "mean / min margin (mm)", "< 3 feet",
               "left-right (deg)", "wave (right / left)", "gait"]))
    print(row(["---:"] * 15 + ["---", "---"]))
    for ph in phases:
        m = result[ph]
        s = m["steady"]
        print(row([ph, f"{s['start']:.3f}-{s['end']:.3f}", str(s["strides"]), f"{s['net_speed']:.4f}",
                   f"{s['froude_number_hip_height']:.4f} / {s['froude_number_leg_length']:.4f}",
                   f"{s['body_lengths_per_second']:.3f}", f"{s['mean_duty_factor']:.3f}",
                   f"{s['stride_frequency']:.4f}",
                   f"{100 * s['stride_period_cv']:.2f} % / {100 * s['stride_length_cv']:.2f} %",
                   f"{s['cost_of_transport']:.3f} / {m['cost_of_transport']:.3f}", f"{s['energy_per_metre']:.2f}",
                   f"{s['static_stability']:.3f}",
                   f"{1e3 * s['mean_stability_margin']:.1f} / {1e3 * s['min_stability_margin']:.1f}",
                   f"{s['fewer_than_three_feet']:.3f}", f"{s['left_right_phase']:.1f}",
                   f"{s['wave_direction']['right']} / {s['wave_direction']['left']}", s["gait"]]))


def spread_table(cases, result):
    print(row(["phase", "run", "timestep", "window (s)", "strides", "CoT whole walk", "CoT steady",
               "net speed steady", "whole", "duty steady", "stride Hz steady", "whole", "energy per metre",
               "static stability", "mean / min margin (mm)", "lift phases r1 r2 l0 l1 l2 (max spread)", "gait"]))
    print(row(["---:"] * 16 + ["---"]))
    for c in cases:
        m = result[c]
        s = m["steady"]
        phases = " ".join(f"{s['lift_phase'][leg]:.1f}" for leg in ("r1", "r2", "l0", "l1", "l2"))
        print(row([c[0], f"{c[1]} s", f"{float(c[2]) * 1e3:g} ms", f"{s['start']:.3f}-{s['end']:.3f}",
                   str(s["strides"]), f"{m['cost_of_transport']:.3f}", f"{s['cost_of_transport']:.3f}",
                   f"{s['net_speed']:.4f}", f"{m['net_speed']:.4f}", f"{s['mean_duty_factor']:.3f}",
                   f"{s['stride_frequency']:.4f}", f"{m['stride_frequency']:.4f}", f"{s['energy_per_metre']:.2f}",
                   f"{s['static_stability']:.3f}",
                   f"{1e3 * s['mean_stability_margin']:.1f} / {1e3 * s['min_stability_margin']:.1f}",
                   f"{phases} ({max(s['lift_phase_spread'].values()):.1f})", s["gait"]]))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--controller", default=os.path.join(HERE, "..", "build", "controller", "hexapod_controller"))
    p.add_argument("--phases", default="60,90,120,180")
    p.add_argument("--seconds", default="40,100")
    p.add_argument("--timesteps", default="0.002,0.001")
    p.add_argument("--out", default="out/gait_table")
    p.add_argument("--jobs", type=int, default=6)
    a = p.parse_args(argv)
    controller = os.path.realpath(a.controller)
    if not os.access(controller, os.X_OK):
        fail(f"{controller}: not an executable")
    phases, lengths, timesteps = a.phases.split(","), a.seconds.split(","), a.timesteps.split(",")
    cases = [(ph, s, dt) for ph in phases for s in lengths for dt in timesteps]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        result = dict(zip(cases, pool.map(lambda c: run(controller, a.out, c), cases)))
    without = [c for c in cases if result[c]["steady"] is None]
    if without:
        fail(f"no steady window in {', '.join('/'.join(c) for c in without)}")

    print(f"\nsteady window, {lengths[0]} s runs at {float(timesteps[0]) * 1e3:g} ms\n")
    reference_table(phases, {ph: result[(ph, lengths[0], timesteps[0])] for ph in phases})
    print("\nevery run\n")
    spread_table(cases, result)
    print(f"\n(every run's gait.json: {a.out}/)")


if __name__ == "__main__":
    main(sys.argv[1:])
