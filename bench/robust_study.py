#!/usr/bin/python3
"""The push and damage halves of the robustness study (docs/measurement-robustness.md).

    bench/robust_study.py push   --fy 20 --ms 200 --at 20 --push-phases 0,180 --seconds 40 OUT
    bench/robust_study.py damage --damage leg_r1:removed --seconds 30 OUT

Each run is hexapod.run with HEXAPOD_SIM_PUSH or HEXAPOD_SIM_DAMAGE in its
environment, one process per run, --jobs at a time; every run's folder stays
under OUT and OUT/runs.csv holds one row per run. The summary on standard
output gives each figure's mean over the seeds and its 95 % interval,
Student's t on the seeds (the paired difference for damage against intact).
"""
import argparse
import concurrent.futures
import csv
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import hexapod  # noqa: E402

# Student's t, two-sided 95 %, by degrees of freedom (seeds - 1).
T95 = {1: 12.706, 2: 4.303, 3: 3.182, 4: 2.776, 5: 2.571, 6: 2.447, 7: 2.365, 8: 2.306, 9: 2.262, 10: 2.228, 11: 2.201}


def interval(values):
    """Mean and 95 % half-width over the seeds; the half-width None below two values."""
    values = [v for v in values if v is not None]
    if not values:
        return None, None, 0
    mean = statistics.fmean(values)
    if len(values) < 2:
        return mean, None, len(values)
    return mean, T95[len(values) - 1] * statistics.stdev(values) / math.sqrt(len(values)), len(values)


def fmt(values, digits):
    mean, half, n = interval(values)
    if mean is None:
        return "none"
    text = f"{mean:.{digits}f}"
    if half is not None:
        text += f" ± {half:.{digits}f}"
    return text + ("" if n == 5 else f" (n={n})")


def one_run(job):
    """One walk in its own process: the environment is the process's own."""
    phase, seed, env, seconds, out = job
    for name in ("HEXAPOD_SIM_PUSH", "HEXAPOD_SIM_DAMAGE"):
        os.environ.pop(name, None)
    os.environ.update(env)
    run = hexapod.run(phase, world="flat", seconds=seconds, seed=seed, out=out)
    return run.measures()


def run_all(jobs, workers):
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(one_run, jobs))


def push_study(args):
    jobs, keys = [], []
    for phase in args.phases:
        for push_phase in args.push_phases:
            for seed in args.seeds:
                push = f"t={args.at},fy={args.fy},ms={args.ms},phase={push_phase}"
                out = os.path.join(args.out, f"push{push_phase}_seed{seed}", f"phase_{phase}")
                jobs.append((phase, seed, {"HEXAPOD_SIM_PUSH": push}, args.seconds, out))
                keys.append((phase, push_phase, seed))
    rows = []
    for (phase, push_phase, seed), m in zip(keys, run_all(jobs, args.jobs)):
        rec = (m.get("recovery") or [{}])[0]
        rows.append({"phase": phase, "push_phase": push_phase, "seed": seed,
                     "t_s": rec.get("t_s"), "fell": rec.get("fell"),
                     "band_strides": rec.get("band_strides"),
                     "time_to_steady_s": rec.get("time_to_steady_s"),
                     "heading_change_deg": rec.get("heading_change_deg"),
                     "lateral_offset_m": rec.get("lateral_offset_m"),
                     "min_stability_margin_m": rec.get("min_stability_margin_m"),
                     "phase_shift_deg": rec.get("phase_shift_deg")})
    write_csv(args.out, rows)
    print(f"push fy={args.fy} N for {args.ms} ms after t={args.at} s, {args.seconds} s runs, seeds "
          f"{args.seeds[0]}-{args.seeds[-1]}; mean ± 95 % half-width (t, n=5 unless said)")
    print("| gait | push at r0 phase | fell | recovered | time_to_steady_s | heading change (deg) "
          "| lateral offset (mm) | min margin (mm) |")
    print("|---|---|---|---|---|---|---|---|")
    for phase in args.phases:
        for push_phase in args.push_phases:
            sel = [r for r in rows if r["phase"] == phase and r["push_phase"] == push_phase]
            fell = sum(1 for r in sel if r["fell"])
            rec = [r for r in sel if r["time_to_steady_s"] is not None]
            mm = [None if r["lateral_offset_m"] is None else 1000 * r["lateral_offset_m"] for r in sel]
            margin = [None if r["min_stability_margin_m"] is None else 1000 * r["min_stability_margin_m"]
                      for r in sel]
            print(f"| {phase} | {push_phase} | {fell}/{len(sel)} | {len(rec)}/{len(sel)} "
                  f"| {fmt([r['time_to_steady_s'] for r in sel], 2)} "
                  f"| {fmt([r['heading_change_deg'] for r in sel], 2)} | {fmt(mm, 1)} | {fmt(margin, 1)} |")
    if len(args.push_phases) > 2:
        # Over the stride: every push phase of a gait pooled, its spread the stride's, not the seeds'.
        print()
        print("| gait | pushes | recovered | time_to_steady_s mean ± 95 % | min | max "
              "| lateral offset (mm) mean ± 95 % | heading change (deg) mean ± 95 % |")
        print("|---|---|---|---|---|---|---|---|")
        for phase in args.phases:
            sel = [r for r in rows if r["phase"] == phase]
            times = [r["time_to_steady_s"] for r in sel if r["time_to_steady_s"] is not None]
            print(f"| {phase} | {len(sel)} | {len(times)}/{len(sel)} | {fmt(times, 2)} "
                  f"| {min(times, default=float('nan')):.2f} | {max(times, default=float('nan')):.2f} "
                  f"| {fmt([None if r['lateral_offset_m'] is None else 1000 * r['lateral_offset_m'] for r in sel], 1)} "
                  f"| {fmt([r['heading_change_deg'] for r in sel], 2)} |")


def damage_study(args):
    jobs, keys = [], []
    for phase in args.phases:
        for label, env in (("intact", {}), ("damaged", {"HEXAPOD_SIM_DAMAGE": args.damage})):
            for seed in args.seeds:
                out = os.path.join(args.out, f"{label}_seed{seed}", f"phase_{phase}")
                jobs.append((phase, seed, env, args.seconds, out))
                keys.append((phase, label, seed))
    rows = []
    for (phase, label, seed), m in zip(keys, run_all(jobs, args.jobs)):
        steady = m.get("steady") or {}
        rows.append({"phase": phase, "state": label, "seed": seed,
                     "steady_net_speed": steady.get("net_speed"),
                     "heading_change": steady.get("heading_change"),
                     "below_floor_time": m.get("below_floor_time"),
                     "blocked": m.get("blocked")})
    write_csv(args.out, rows)
    print(f"steady net speed, intact and {args.damage}, {args.seconds} s runs, seeds "
          f"{args.seeds[0]}-{args.seeds[-1]}; mean ± 95 % half-width (t, n=5 unless said)")
    print("| gait | intact (m/s) | damaged (m/s) | paired difference (m/s) | damaged / intact "
          "| damaged heading change (deg) | damaged blocked |")
    print("|---|---|---|---|---|---|---|")
    for phase in args.phases:
        speed = {(r["state"], r["seed"]): r["steady_net_speed"] for r in rows if r["phase"] == phase}
        intact = [speed[("intact", s)] for s in args.seeds]
        damaged = [speed[("damaged", s)] for s in args.seeds]
        diff = [d - i for d, i in zip(damaged, intact) if d is not None and i is not None]
        ratio = [d / i for d, i in zip(damaged, intact) if d is not None and i]
        hurt = [r for r in rows if r["phase"] == phase and r["state"] == "damaged"]
        blocked = sum(1 for r in hurt if r["blocked"])
        print(f"| {phase} | {fmt(intact, 4)} | {fmt(damaged, 4)} | {fmt(diff, 4)} | {fmt(ratio, 3)} "
              f"| {fmt([r['heading_change'] for r in hurt], 1)} | {blocked}/{len(hurt)} |")


def write_csv(out, rows):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "runs.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)


def numbers(text):
    if ":" in text:
        low, high = text.split(":")
        return list(range(int(low), int(high) + 1))
    return [int(v) for v in text.split(",")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("study", choices=("push", "damage"))
    parser.add_argument("out")
    parser.add_argument("--phases", type=numbers, default=[60, 90, 120, 180])
    parser.add_argument("--seeds", type=numbers, default=[1, 2, 3, 4, 5])
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--fy", type=float, default=20)
    parser.add_argument("--ms", type=int, default=200)
    parser.add_argument("--at", type=float, default=20)
    parser.add_argument("--push-phases", type=numbers, default=[0, 180])
    parser.add_argument("--damage", default="leg_r1:removed")
    args = parser.parse_args()
    (push_study if args.study == "push" else damage_study)(args)


if __name__ == "__main__":
    main()
