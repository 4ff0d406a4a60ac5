#!/usr/bin/env python3
"""The servos beside the ideal robot: the table of docs/measurement-physics.md#the-servos.

Walks each phase lag for 40 s on flat ground on each robot form with the
state log, measures every log with tools/gait-measures, and prints one row
per gait and robot over the steady window: speed, cost of transport (by the
work columns), mean duty factor, the torque margin of the hips and of the
knees (the largest peak |torque| of the window over the servo class's stall
torque, and the 99th percentile of the steps' peaks over it), the fraction
of the knees' steps whose peak reaches 99 % of the stall torque, and the
mean electrical power. The runs are deterministic: a second call gives the
same figures.

  bench/servo_table.py [--controller build/controller/hexapod_controller]
      [--phases 60,120,180] [--world flat] [--out out/servo_table] [--jobs 6]
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from hexapod.base import robot  # noqa: E402

MEASURES_TOOL = os.path.join(HERE, "..", "tools", "gait-measures")
ROBOTS = ("servo", "ideal")
SECONDS = 40


def walk(controller, world, phase, form, out):
    folder = os.path.join(out, f"{form}_{phase}")
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, HEXAPOD_SIM_SECONDS=str(SECONDS), HEXAPOD_SIM_STATE="state.csv",
               HEXAPOD_SIM_WORLD=f"{world}:robot={form}")
    subprocess.run([controller, str(phase)], cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(folder, "state.csv")


def columns(path):
    with open(path) as f:
        f.readline()
        names = f.readline().strip().split(",")
    data = np.genfromtxt(path, delimiter=",", skip_header=2)
    return {n: data[:, i] for i, n in enumerate(names)}


def row(path):
    measures = json.loads(subprocess.run([sys.executable, MEASURES_TOOL, path], check=True,
                                         capture_output=True, text=True).stdout)
    steady = measures["steady"]
    c = columns(path)
    window = (c["t_s"] > steady["start"]) & (c["t_s"] <= steady["end"])
    margin = {}
    for kind in robot.JOINT_KINDS:
        stall = robot.SERVOS[kind]["stall_torque_Nm"]
        peaks = np.concatenate([c[f"peak_force_{kind}_{leg}_Nm"][window] for leg in robot.LEGS])
        margin[kind] = (peaks.max() / stall, np.percentile(peaks, 99) / stall, np.mean(peaks >= 0.99 * stall))
    return steady, margin, float(np.mean(c["electrical_power_W"][window]))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--controller", default=os.path.join(HERE, "..", "build", "controller", "hexapod_controller"))
    p.add_argument("--phases", default="60,120,180")
    p.add_argument("--world", default="flat")
    p.add_argument("--out", default="out/servo_table")
    p.add_argument("--jobs", type=int, default=6)
    a = p.parse_args()
    controller = os.path.abspath(a.controller)
    out = os.path.abspath(a.out)
    runs = [(int(phase), form) for phase in a.phases.split(",") for form in ROBOTS]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        logs = list(pool.map(lambda r: walk(controller, a.world, r[0], r[1], out), runs))
    print("| phase | robot | speed | CoT | duty factor | hip peak / stall (max, p99) "
          "| knee peak / stall (max, p99) | knee steps at stall | electrical power |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for (phase, form), path in zip(runs, logs):
        steady, m, power = row(path)
        print(f"| {phase} | {form} | {steady['speed']:.4f} m/s | {steady['cost_of_transport']:.3f} "
              f"| {steady['mean_duty_factor']:.3f} | {m['hip'][0]:.2f}, {m['hip'][1]:.2f} "
              f"| {m['knee'][0]:.2f}, {m['knee'][1]:.2f} | {100 * m['knee'][2]:.1f} % | {power:.1f} W |")


if __name__ == "__main__":
    main()
