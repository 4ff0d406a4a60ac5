#!/usr/bin/env python3
"""The physics world's convergence in its timestep and solver settings.

For each gait, solver variant and timestep, hexapod_controller walks 40
simulated seconds on flat ground with the state log kept, and over the window
12-40 s (after the 10 s warm-up and 2 s of starting) gives:

  positive work  the state log's positive_work_J summed over the window (J)
  sampled work   positive_power_W times 0.016 s summed: the old estimate (J)
  CoT            positive work / (mass * g * distance)
  net speed      distance / 28 s, the distance along the initial heading (x:
                 the robot faces +x and stands still until it walks)
  duty factor    the fraction of rows a foot is in contact, mean of six legs

and the whole run's multiple of real time (wall time of the controller from
start to exit, REPEATS runs with the state log off and as many with it on,
run one at a time after the measured runs).

A solver variant is a set of <option> attributes for a copy of the robot file
(the timestep comes from HEXAPOD_SIM_TIMESTEP); the integrator stays Euler.
The converged value of a gait is the finest timestep of the first variant;
every row shows its deviation from it.

  bench/physics_study.py [--controller build/controller/hexapod_controller]
      [--phases 120,60] [--timesteps 0.008,0.004,...] [--repeats 3]
      [--variant NAME='ATTRS' ...] [--csv out/physics_study.csv] [--jobs 6]
"""

import argparse
import concurrent.futures
import csv
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WORLDS = os.path.join(HERE, "..", "sim", "worlds")
LEGS = ["r0", "r1", "r2", "l0", "l1", "l2"]
SECONDS = 40
WINDOW = (12.0, 40.0)
STEP = 0.016

# MuJoCo's defaults: Newton solver, 100 iterations, tolerance 1e-8
DEFAULT_VARIANTS = [
    ("pyramidal", 'cone="pyramidal"'),
    ("elliptic", 'cone="elliptic"'),
    ("pyramidal-it10-tol1e-5", 'cone="pyramidal" iterations="10" tolerance="1e-5"'),
    ("pyramidal-it300-tol1e-12", 'cone="pyramidal" iterations="300" tolerance="1e-12"'),
]
MEASURES = ["positive_work_J", "sampled_work_J", "cot", "net_speed_m_s", "duty_factor"]


def fail(text):
    sys.exit(f"physics_study: {text}")


def world_copy(folder, name, attrs):
    """hexapod.xml and the robot in folder/name/, the robot's <option> replaced"""
    target = os.path.join(folder, name)
    os.makedirs(target)
    for f in ("hexapod.xml", "ground_grid.png"):
        shutil.copy(os.path.join(WORLDS, f), target)
    with open(os.path.join(WORLDS, "hexapod_robot.xml")) as f:
        robot = f.read()
    robot, count = re.subn(r"<option [^>]*/>", f'<option integrator="Euler" {attrs}/>', robot)
    if count != 1:
        fail("hexapod_robot.xml: expected one <option .../> element")
    with open(os.path.join(target, "hexapod_robot.xml"), "w") as f:
        f.write(robot)
    return os.path.join(target, "hexapod.xml")


def run(controller, folder, world, phase, timestep, state):
    """one 40 s walk in folder; its wall time in seconds"""
    os.makedirs(folder, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
    env.update(HEXAPOD_SIM_WORLD=world, HEXAPOD_SIM_SECONDS=str(SECONDS), HEXAPOD_SIM_TIMESTEP=timestep)
    if state:
        env["HEXAPOD_SIM_STATE"] = os.path.join(folder, "state.csv")
    start = time.perf_counter()
    r = subprocess.run([controller, phase], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        fail(f"{controller} {phase} in {folder}: exit status {r.returncode}: {r.stderr.strip()}")
    return wall


def measures(path):
    with open(path) as f:
        comment = f.readline()
        settings = dict(kv.split("=", 1) for kv in comment.split(":", 1)[1].split())
        rows = list(csv.DictReader(f))
    mass, g = float(settings["total_mass_kg"]), float(settings["gravity_m_s2"])
    # a row's work is that of the step ending at its time
    inside = [r for r in rows if WINDOW[0] < float(r["t_s"]) <= WINDOW[1] + 1e-9]
    before = [r for r in rows if float(r["t_s"]) <= WINDOW[0] + 1e-9][-1]
    if len(inside) != round((WINDOW[1] - WINDOW[0]) / STEP):
        fail(f"{path}: {len(inside)} rows in the window")
    work = sum(float(r["positive_work_J"]) for r in inside)
    sampled = sum(float(r["positive_power_W"]) for r in inside) * STEP
    distance = float(inside[-1]["x_m"]) - float(before["x_m"])
    duty = statistics.fmean(statistics.fmean(r[f"contact_{l}"] == "1" for r in inside) for l in LEGS)
    return {
        "positive_work_J": work,
        "sampled_work_J": sampled,
        "cot": work / (mass * g * distance) if distance > 0 else math.nan,
        "net_speed_m_s": distance / (WINDOW[1] - WINDOW[0]),
        "duty_factor": duty,
    }


def spread(times):
    speeds = sorted(SECONDS / t for t in times)
    if not speeds:
        return math.nan, math.nan, math.nan
    return speeds[0], statistics.median(speeds), speeds[-1]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--controller", default=os.path.join(HERE, "..", "build", "controller", "hexapod_controller"))
    p.add_argument("--phases", default="120,60")
    p.add_argument("--timesteps", default="0.008,0.004,0.002,0.001,0.0005,0.00025")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--variant", action="append", metavar="NAME=ATTRS",
                   help="a solver variant: <option> attributes (default: four variants)")
    p.add_argument("--csv", default="out/physics_study.csv")
    p.add_argument("--jobs", type=int, default=6)
    a = p.parse_args(argv)
    controller = os.path.realpath(a.controller)
    if not os.access(controller, os.X_OK):
        fail(f"{controller}: not an executable")
    variants = DEFAULT_VARIANTS
    if a.variant:
        variants = [tuple(v.split("=", 1)) for v in a.variant]
        if any(len(v) != 2 for v in variants):
            fail("--variant: expected NAME=ATTRS")
    phases, timesteps = a.phases.split(","), a.timesteps.split(",")

    work = tempfile.mkdtemp(prefix="physics_study_")
    try:
        worlds = {name: world_copy(work, name, attrs) for name, attrs in variants}
        cases = [(ph, v, dt) for ph in phases for v, _ in variants for dt in timesteps]
        folder = {c: os.path.join(work, "runs", f"{c[0]}_{c[1]}_{c[2]}") for c in cases}
        # the measured runs in parallel (deterministic), then the timed ones alone
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            list(pool.map(lambda c: run(controller, folder[c], worlds[c[1]], c[0], c[2], True), cases))
        result = {c: measures(os.path.join(folder[c], "state.csv")) for c in cases}
        for c in cases:
            for state in (False, True):
                times = [run(controller, folder[c] + "_timed", worlds[c[1]], c[0], c[2], state)
                         for _ in range(a.repeats)]
                result[c]["x_real_time_log_on" if state else "x_real_time_log_off"] = spread(times)
    finally:
        shutil.rmtree(work)

    os.makedirs(os.path.dirname(os.path.abspath(a.csv)), exist_ok=True)
    with open(a.csv, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["phase", "variant", "timestep_s"] + MEASURES +
                   [f"x_real_time_log_{s}_{k}" for s in ("off", "on") for k in ("min", "median", "max")])
        for c in cases:
            r = result[c]
            w.writerow(list(c) + [f"{r[m]:.6g}" for m in MEASURES] +
                       [f"{x:.1f}" for s in ("off", "on") for x in r[f"x_real_time_log_{s}"]])

    for ph in phases:
        ref = result[(ph, variants[0][0], min(timesteps, key=float))]
        print(f"\n{ph} degrees (deviation from {variants[0][0]} at {float(min(timesteps, key=float)) * 1e3:g} ms)\n")
        print("| solver | timestep | positive work | sampled work | CoT | net speed | duty factor "
              "| x real time, log off | log on |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for v, _ in variants:
            for dt in timesteps:
                r = result[(ph, v, dt)]
                dev = lambda m: 100 * (r[m] / ref[m] - 1)
                speed = lambda s: "{:.0f} ({:.0f}-{:.0f})".format(*[r[f"x_real_time_log_{s}"][i] for i in (1, 0, 2)])
                print(f"| {v} | {float(dt) * 1e3:g} ms | {r['positive_work_J']:.1f} J ({dev('positive_work_J'):+.1f} %) "
                      f"| {r['sampled_work_J']:.1f} J | {r['cot']:.3f} ({dev('cot'):+.1f} %) "
                      f"| {r['net_speed_m_s']:.4f} m/s ({dev('net_speed_m_s'):+.1f} %) "
                      f"| {r['duty_factor']:.3f} ({dev('duty_factor'):+.1f} %) | {speed('off')} | {speed('on')} |")
    print(f"\n(the rows: {a.csv})")


if __name__ == "__main__":
    main(sys.argv[1:])
