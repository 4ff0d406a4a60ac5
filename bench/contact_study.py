#!/usr/bin/env python3
"""The contact model's study: which cone, impratio, softness and condim.

For each contact variant (a copy of the robot file with its <option> cone and
impratio and its contact pairs' solref and condim replaced), each gait and
each start, hexapod_controller walks SECONDS simulated seconds on flat ground
with the state log kept; the gait measures of the package (the steady window,
reference-gait.md) give its speed, cost of transport and duty factor. The
starts are the seeds' perturbed starts (HEXAPOD_SIM_SEED, reference-worlds.md)
and, unseeded, the start turned by each yaw of --yaws. A variant is judged by

  isotropy     the largest change of the steady speed and CoT that a yawed
               start makes (the mean over the gaits of |yawed / straight - 1|),
               against the spread the seeds give (their standard deviation
               over the seeds, relative to the mean, mean over the gaits)
  convergence  the change of speed, CoT and duty factor when the timestep is
               a quarter of the world's (|value at dt/4 / value at dt - 1|)
  cost         the run's wall time against the first variant's (median of
               the straight starts' runs, all run one at a time)

  bench/contact_study.py [--controller build/controller/hexapod_controller]
      [--phases 60,120,150,180] [--yaws 15,30,45] [--seeds 1:5] [--seconds 40]
      [--variant NAME='cone=elliptic impratio=1 solref=0.02 condim=4' ...]
      [--csv out/contact_study.csv] [--jobs 8]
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
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import hexapod  # noqa: E402

WORLDS = os.path.join(HERE, "..", "sim", "worlds")
TIMESTEP = 0.002

# cone, impratio, pair solref time constant, pair condim (and the solver's
# settings, MuJoCo's defaults unless said); the first is the robot as it was
# first built
DEFAULT_VARIANTS = [
    ("pyramidal", "cone=pyramidal impratio=1 solref=0.02 condim=4"),
    ("elliptic", "cone=elliptic impratio=1 solref=0.02 condim=4"),
    ("pyramidal-impratio10", "cone=pyramidal impratio=10 solref=0.02 condim=4"),
    ("elliptic-impratio10", "cone=elliptic impratio=10 solref=0.02 condim=4"),
    ("elliptic-stiff", "cone=elliptic impratio=1 solref=0.01 condim=4"),
    ("elliptic-soft", "cone=elliptic impratio=1 solref=0.04 condim=4"),
    ("elliptic-condim3", "cone=elliptic impratio=1 solref=0.02 condim=3"),
    ("elliptic-condim6", "cone=elliptic impratio=1 solref=0.02 condim=6"),
    ("elliptic-cg", "cone=elliptic impratio=1 solref=0.02 condim=4 solver=CG"),
    ("elliptic-condim3-cg", "cone=elliptic impratio=1 solref=0.02 condim=3 solver=CG"),
]
MEASURES = ["speed", "cot", "duty"]
# the contact keys a variant must give, and the solver's <option> attributes
# it may (MuJoCo's defaults: Newton, 100 iterations, tolerance 1e-8)
CONTACT_KEYS = {"cone", "impratio", "solref", "condim"}
SOLVER_KEYS = {"solver", "iterations", "tolerance"}


def fail(text):
    sys.exit(f"contact_study: {text}")


def parse_variant(text):
    v = dict(item.split("=", 1) for item in text.split())
    if not {"condim", "cone", "impratio", "solref"} <= set(v) or not set(v) <= CONTACT_KEYS | SOLVER_KEYS:
        fail(f"--variant '{text}': expected cone=, impratio=, solref=, condim= and perhaps "
             + ", ".join(f"{k}=" for k in sorted(SOLVER_KEYS)))
    return v


def world_copy(folder, name, variant, yaw_deg):
    """hexapod.xml and the robot in folder/name/, the contact model replaced
    and the torso turned by yaw_deg about the vertical"""
    target = os.path.join(folder, name)
    os.makedirs(target)
    for f in ("hexapod.xml", "ground_grid.png"):
        shutil.copy(os.path.join(WORLDS, f), target)
    with open(os.path.join(WORLDS, "hexapod_robot.xml")) as f:
        robot = f.read()
    edits = [
        (r'cone="[a-z]+"', f'cone="{variant["cone"]}" impratio="{variant["impratio"]}"' +
         "".join(f' {k}="{variant[k]}"' for k in sorted(SOLVER_KEYS) if k in variant)),
        (r'(<pair [^>]*)condim="\d+" solref="[0-9.]+ 1"',
         rf'\1condim="{variant["condim"]}" solref="{variant["solref"]} 1"'),
        (r'<body name="torso" pos="([^"]+)"',
         rf'<body name="torso" pos="\1" euler="0 0 {math.radians(yaw_deg):.9f}"'),
    ]
    for pattern, replacement in edits:
        robot, count = re.subn(pattern, replacement, robot, count=1)
        if count != 1:
            fail(f"hexapod_robot.xml: no match for {pattern}")
    with open(os.path.join(target, "hexapod_robot.xml"), "w") as f:
        f.write(robot)
    return os.path.join(target, "hexapod.xml")


def walk(controller, folder, world, phase, seconds, seed, timestep):
    """one walk in folder: its steady measures and wall time"""
    os.makedirs(folder)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_SIM_")}
    env.update(HEXAPOD_SIM_WORLD=world, HEXAPOD_SIM_SECONDS=str(seconds),
               HEXAPOD_SIM_TIMESTEP=f"{timestep:g}", HEXAPOD_SIM_STATE=os.path.join(folder, "state.csv"))
    if seed is not None:
        env["HEXAPOD_SIM_SEED"] = str(seed)
    start = time.perf_counter()
    r = subprocess.run([controller, str(phase)], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if r.returncode != 0:
        fail(f"{controller} {phase} in {folder}: exit status {r.returncode}: {r.stderr.strip()}")
    steady = hexapod.load_run(folder).measures()["steady"] or {}
    duty = steady.get("mean_duty_factor")
    return {"speed": steady.get("net_speed"), "cot": steady.get("cost_of_transport"), "duty": duty,
            "wall": wall}


def relative_change(a, b):
    return abs(a / b - 1) if a is not None and b else math.nan


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--controller", default=os.path.join(HERE, "..", "build", "controller", "hexapod_controller"))
    p.add_argument("--phases", default="60,120,150,180")
    p.add_argument("--yaws", default="15,30,45")
    p.add_argument("--seeds", default="1:5")
    p.add_argument("--seconds", type=int, default=40)
    p.add_argument("--variant", action="append", metavar="NAME=SETTINGS")
    p.add_argument("--csv", default="out/contact_study.csv")
    p.add_argument("--jobs", type=int, default=8)
    a = p.parse_args(argv)
    controller = os.path.realpath(a.controller)
    if not os.access(controller, os.X_OK):
        fail(f"{controller}: not an executable")
    variants = [(n, parse_variant(s)) for n, s in
                ([v.split("=", 1) for v in a.variant] if a.variant else DEFAULT_VARIANTS)]
    phases = [int(x) for x in a.phases.split(",")]
    yaws = [0] + [int(x) for x in a.yaws.split(",")]
    low, high = (int(x) for x in a.seeds.split(":"))
    seeds = list(range(low, high + 1))

    work = tempfile.mkdtemp(prefix="contact_study_")
    try:
        worlds = {(n, y): world_copy(work, f"{n}_yaw{y}", v, y) for n, v in variants for y in yaws}
        # (variant, phase, yaw, seed, timestep)
        cases = [(n, ph, y, None, TIMESTEP) for n, _ in variants for ph in phases for y in yaws]
        cases += [(n, ph, 0, s, TIMESTEP) for n, _ in variants for ph in phases for s in seeds]
        cases += [(n, ph, 0, None, TIMESTEP / 4) for n, _ in variants for ph in phases]

        def one(c, tag=""):
            folder = os.path.join(work, "runs", "_".join(str(x) for x in c) + tag)
            return walk(controller, folder, worlds[(c[0], c[2])], c[1], a.seconds, c[3], c[4])

        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            result = dict(zip(cases, pool.map(one, cases)))
        # the cost: the straight starts again, three times each, one at a time
        for n, _ in variants:
            for ph in phases:
                c = (n, ph, 0, None, TIMESTEP)
                result[c]["wall"] = statistics.median(one(c, f"_timed{i}")["wall"] for i in range(3))
    finally:
        shutil.rmtree(work)

    os.makedirs(os.path.dirname(os.path.abspath(a.csv)), exist_ok=True)
    with open(a.csv, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["variant", "settings", "phase", "yaw_deg", "seed", "timestep_s"] + MEASURES + ["wall_s"])
        for c, r in result.items():
            w.writerow([c[0], " ".join(f"{k}={v}" for k, v in dict(variants)[c[0]].items()), c[1], c[2],
                        "" if c[3] is None else c[3], f"{c[4]:g}"] +
                       ["" if r[m] is None else f"{r[m]:.6g}" for m in MEASURES] + [f"{r['wall']:.3f}"])

    print(f"{len(phases)} gaits ({a.phases} degrees), {a.seconds} s walks, steady window; "
          f"seeds {low}-{high}; yawed starts {a.yaws} degrees; means over the gaits\n")
    print("| variant | yaw: speed | yaw: CoT | seeds: speed sd | seeds: CoT sd | dt/4: speed | dt/4: CoT "
          "| dt/4: duty | wall time |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    base_wall = statistics.fmean(result[(variants[0][0], ph, 0, None, TIMESTEP)]["wall"] for ph in phases)
    for n, _ in variants:
        def mean_over_gaits(f):
            return 100 * statistics.fmean(f(ph) for ph in phases)

        def yawed(m):
            return mean_over_gaits(lambda ph: max(relative_change(result[(n, ph, y, None, TIMESTEP)][m],
                                                                  result[(n, ph, 0, None, TIMESTEP)][m])
                                                  for y in yaws[1:]))

        def seed_sd(m):
            def one_gait(ph):
                values = [result[(n, ph, 0, s, TIMESTEP)][m] for s in seeds]
                return statistics.stdev(values) / statistics.fmean(values) if len(values) > 1 else math.nan
            return mean_over_gaits(one_gait)

        def converged(m):
            return mean_over_gaits(lambda ph: relative_change(result[(n, ph, 0, None, TIMESTEP / 4)][m],
                                                              result[(n, ph, 0, None, TIMESTEP)][m]))

        wall = statistics.fmean(result[(n, ph, 0, None, TIMESTEP)]["wall"] for ph in phases)
        print(f"| {n} | {yawed('speed'):.2f} % | {yawed('cot'):.2f} % | {seed_sd('speed'):.2f} % "
              f"| {seed_sd('cot'):.2f} % | {converged('speed'):.2f} % | {converged('cot'):.2f} % "
              f"| {converged('duty'):.2f} % | {wall / base_wall:.2f}x |")
    print(f"\n(the rows: {a.csv})")


if __name__ == "__main__":
    main(sys.argv[1:])
