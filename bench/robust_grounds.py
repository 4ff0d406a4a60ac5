#!/usr/bin/python3
"""The gap and blocks tables of docs/measurement-robustness.md, from a tools/sweep --worlds folder.

    bench/robust_grounds.py gap OUT      # OUT from tools/sweep --worlds 'gap:width=...'
    bench/robust_grounds.py blocks OUT   # OUT from tools/sweep --worlds 'blocks:height=...'

A gap is crossed when the run did not fall and all six feet touched the far
side (`far` in the run's `touched`): a robot that stops at the edge, its front
feet across, has not crossed. On blocks each cell is the steady net speed's
mean ± 95 % half-width over the seeds (Student's t) and how many runs walk.
"""
import collections
import json
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import hexapod  # noqa: E402

T95 = {1: 12.706, 2: 4.303, 3: 3.182, 4: 2.776, 5: 2.571, 6: 2.447, 7: 2.365, 8: 2.306, 9: 2.262}
WALKING_FLOOR_M_S = 0.008


def main():
    kind, out = sys.argv[1], sys.argv[2]
    key = {"gap": "width", "blocks": "height"}[kind]
    cells = collections.defaultdict(list)
    for r in hexapod.load_sweep(out):
        with open(os.path.join(r["folder"], "measures.json")) as f:
            m = json.load(f)
        fell = r["status"].startswith("failed: the torso fell")
        far = {t["robot_geom"] for t in (m.get("touched") or [])
               if t["geom"] == "far" and t["robot_geom"].startswith("foot")}
        cells[(r["phase"], r[key])].append({"fell": fell, "crossed": not fell and len(far) == 6,
                                            "speed": r["steady_net_speed"], "ok": r["status"] == "ok"})
    phases = sorted({p for p, _ in cells})
    print(f"| {key} (m) | " + " | ".join(f"{p:g}°" for p in phases) + " |")
    print("|---|" + "---|" * len(phases))
    for value in sorted({v for _, v in cells}):
        row = []
        for p in phases:
            runs = cells[(p, value)]
            if kind == "gap":
                row.append(f"{sum(r['crossed'] for r in runs)}/{len(runs)} crossed, {sum(r['fell'] for r in runs)} fell")
            else:
                speeds = [r["speed"] for r in runs if r["speed"] is not None]
                walks = sum(1 for r in runs if r["ok"] and r["speed"] is not None and r["speed"] >= WALKING_FLOOR_M_S)
                half = T95[len(speeds) - 1] * statistics.stdev(speeds) / math.sqrt(len(speeds))
                row.append(f"{statistics.fmean(speeds):.3f} ± {half:.3f} ({walks}/{len(runs)} walk)")
        print(f"| {value:g} | " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
