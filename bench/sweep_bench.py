#!/usr/bin/python3
"""The wall time of a sweep over worlds against the time its runs alone take,
with and without its run pages, the disk its folder takes, and of a --collect.

  bench/sweep_bench.py [--controller PATH] [--jobs N] [--repeats 3]
                       [--worlds LIST] [--seeds LIST] [--collect-worlds LIST]
                       [--before SWEEP]

By default the grid is the gait map's: 135 runs of 40 s, the seven named
worlds once and rough with seeds 2 and 3 besides, at the sweep's own default
job count (one per phase, up to the cores), which the runs alone take too.

1. runs alone: the sweep's own --print-commands lines, JOBS at a time (each
   a `bash -c` of one line, as GNU parallel would run it): the physics and
   nothing else;
2. the sweep: tools/sweep with the same worlds, seeds and --jobs, gait
   measures, table, figures and every run's page included;
3. the same sweep with --no-run-pages; with --before SWEEP, also the
   sweep of another tools/sweep (an earlier version's, e.g. from
   `git archive main tools | tar -x -C DIR`) with its run pages;
4. --collect of a sweep of --collect-worlds (60 runs by default), with the
   default --jobs and, given --jobs, with it.
Each is timed REPEATS times in a scratch folder, 1 to 3 taken in turn in each
repeat so that a change of the machine's load falls on all alike; the
figures are the median, least and greatest wall time, and each sweep's
ratio to its runs alone (median over median, the worst: greatest over
least, and repeat by repeat), and the same of the processor time (user and
system) of every process each started: on a machine shared with other work
the wall time follows the others' load, the processor time much less. The
load average is printed at each repeat. The disk of each sweep's
folder with its run pages is du's, once with each file counted once (hard
links: what it takes) and once with every link counted (-l: what a copy
of the viewer per run would take).

  bench/sweep_bench.py --large [...]

times a sweep of ten thousand runs instead: its own peak resident set, its
--collect and its page in Chromium (--large --help lists its options).
"""

import argparse
import concurrent.futures
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SWEEP = os.path.join(ROOT, "tools", "sweep")


def timed(call, cpu=None):
    """call's wall time; cpu: a list that gets the processor time (user and
    system) of the processes it started and waited for, theirs included"""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    call()
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if cpu is not None:
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return wall


def run(argv):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"sweep_bench: {' '.join(argv[:3])} ...: exit status {done.returncode}: "
                 f"{done.stderr.strip().splitlines()[-1:]}")
    return done.stdout


def runs_alone(lines, jobs):
    def one(line):
        subprocess.run(["bash", "-c", line], check=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, lines))


def load():
    return " ".join(f"{v:.1f}" for v in os.getloadavg())


def du(folder, *flags):
    """du's disk use of folder, MB"""
    return subprocess.run(["du", "-s", "-m", *flags, folder], check=True, capture_output=True,
                          text=True).stdout.split()[0] + " MB"


def figure(label, times):
    return (f"{label:<34} median {statistics.median(times):6.2f} s   min {min(times):6.2f}   "
            f"max {max(times):6.2f}   ({len(times)} repeats)")


def default_jobs(lines):
    """the sweep's own default --jobs for its printed lines: one per phase, up to the cores"""
    phases = {line.split("/phase_", 1)[1].split(" ", 1)[0] for line in lines}
    return max(1, min(len(phases), len(os.sched_getaffinity(0))))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--controller", default=os.path.join(ROOT, "build", "controller", "hexapod_controller"))
    p.add_argument("--jobs", type=int, default=None,
                   help="the sweeps' --jobs and the runs alone's (default: the sweep's own default)")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--worlds", default="flat;slope5;slope10;rough;steps;ice;payload;rough:seed=2;rough:seed=3")
    p.add_argument("--seeds", default="none")
    p.add_argument("--collect-worlds", default="flat,slope5,slope10,steps")
    p.add_argument("--before", metavar="SWEEP", help="another tools/sweep to time alike, with its run pages")
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="sweep_bench.") as scratch:
        grid = ["--worlds", a.worlds, "--seeds", a.seeds, "--controller", a.controller]
        out = os.path.join(scratch, "grid")
        lines = run([SWEEP, *grid, "--print-commands", "--out", out]).splitlines()
        jobs = a.jobs if a.jobs is not None else default_jobs(lines)
        print(f"grid: {len(lines)} runs of 40 s ({a.worlds}; seeds {a.seeds}), "
              f"{jobs} at a time ({'--jobs' if a.jobs is not None else 'the default'})")
        before_out = os.path.join(scratch, "before")
        sweeps = [("tools/sweep", [SWEEP, *grid, "--out", out], out),
                  ("tools/sweep --no-run-pages", [SWEEP, *grid, "--out", out, "--no-run-pages"], None)]
        if a.before:
            sweeps.append((f"{a.before}", [a.before, *grid, "--out", before_out], before_out))
        alone, swept = [], {label: [] for label, _, _ in sweeps}
        alone_cpu, swept_cpu = [], {label: [] for label, _, _ in sweeps}
        for k in range(a.repeats):
            print(f"repeat {k + 1}: load average {load()}", flush=True)
            alone.append(timed(lambda: runs_alone(lines, jobs), alone_cpu))
            # the sweep with run pages last: its folder is the one measured
            for label, argv, _ in reversed(sweeps):
                given = ["--jobs", str(a.jobs)] if a.jobs is not None else []
                swept[label].append(timed(lambda: run([*argv, *given]), swept_cpu[label]))
        print(f"at the end: load average {load()}")
        print(figure("runs alone (printed commands)", alone))
        print(figure("  processor time", alone_cpu))
        for label, _, folder in sweeps:
            times = swept[label]
            print(figure(label, times))
            ratios = [t / r for t, r in zip(times, alone)]
            print(f"{'  ratio to the runs alone':<34} median {statistics.median(times) / statistics.median(alone):6.2f}"
                  f"     worst {max(times) / min(alone):6.2f}   repeat by repeat "
                  + ", ".join(f"{r:.2f}" for r in ratios))
            cpu = swept_cpu[label]
            print(figure("  processor time", cpu))
            print(f"{'  its ratio to the runs alone':<34} median {statistics.median(cpu) / statistics.median(alone_cpu):6.2f}"
                  f"     repeat by repeat " + ", ".join(f"{c / r:.2f}" for c, r in zip(cpu, alone_cpu)))
            if folder is not None:
                print(f"{'  disk of its folder':<34} {du(folder)} (du -s), {du(folder, '-l')} "
                      "(du -sl: every hard link counted)")

        out = os.path.join(scratch, "collect")
        collect = ["--worlds", a.collect_worlds, "--seeds", "none", "--controller", a.controller, "--out", out]
        run([SWEEP, *collect, "--jobs", str(jobs)])
        count = sum(1 for w in a.collect_worlds.split(",") for _ in os.listdir(os.path.join(out, w)))
        print(f"collect: {count} runs ({a.collect_worlds})")
        for given in ([], ["--jobs", str(a.jobs)] if a.jobs is not None else None):
            if given is None:
                continue
            times = [timed(lambda: run([SWEEP, *collect, "--collect", *given])) for _ in range(a.repeats)]
            print(figure(f"tools/sweep --collect {' '.join(given) or '(default jobs)'}", times))



# --- a sweep of ten thousand runs --------------------------------------------

LARGE_CHECKER = """<pre id="report-check">pending</pre>
<script>
window.addEventListener("load", () => {
  const nav = performance.getEntriesByType("navigation")[0];
  const found = {load_ms: nav.loadEventStart, rows: document.querySelectorAll("#runs-body tr").length};
  const heads = document.querySelectorAll("#runs th[data-column]");
  let t0 = performance.now();
  heads[2].click();
  heads[2].click();
  found.sort_ms = (performance.now() - t0) / 2;
  const filter = document.getElementById("runs-filter"), where = document.getElementById("runs-where");
  new MutationObserver((m, o) => {
    o.disconnect();
    found.filter_ms = performance.now() - t0;
    found.where = where.textContent;
    document.getElementById("report-check").textContent = JSON.stringify(found);
  }).observe(where, {childList: true, characterData: true, subtree: true});
  filter.value = FILTER;
  filter.dispatchEvent(new Event("input"));
  t0 = performance.now() + 150;   // the filter waits 150 ms for the typing to pause
});
</script>
"""


def peak_rss_mb(argv):
    """(wall seconds, the process's own peak resident set in MB, its exit
    status): VmHWM of /proc/PID/status, read every 0.1 s while it runs (its
    children, the runs and the pool's workers, are not counted)"""
    t0 = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while child.poll() is None:
        try:
            with open(f"/proc/{child.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.1)
    return time.monotonic() - t0, peak / 1024, child.returncode


def page_load(page, work, text):
    """the checker's findings for the sweep's page in headless Chromium, in
    real time (tests/browser_result.py), as a dict; None without Chromium"""
    import json
    import shutil
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        return None
    with open(page, encoding="utf-8") as f:
        html = f.read()
    check = os.path.join(os.path.dirname(page), "bench_check.html")
    with open(check, "w", encoding="utf-8") as f:
        f.write(html.replace("</body>", LARGE_CHECKER.replace("FILTER", json.dumps(text)) + "</body>"))
    profile = tempfile.mkdtemp(prefix="profile.", dir=work)
    flags = ["--headless", "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", f"--user-data-dir={profile}"] + (["--no-sandbox"] if os.getuid() == 0 else [])
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "browser_result.py"), "60",
                           os.path.join(work, "chromium.log"), f"file://{check}", "--", browser, *flags],
                          capture_output=True, text=True)
    os.remove(check)
    try:
        return json.loads(done.stdout.strip())
    except ValueError:
        return None


def large():
    """bench/sweep_bench.py --large [--out DIR] [--worlds LIST] [--phases LIST] [--seeds LIST]
    [--seconds S] [--jobs N] [--run-pages] [--repeats N]: one sweep of 100 slope angles times
    100 phases (10,000 runs of 14 s) timed with the sweep process's own peak resident set, then
    REPEATS --collects of its folder and REPEATS loads of its page in headless Chromium (its
    load event, a sort of the phase column, a filter), each as median, least and greatest"""
    p = argparse.ArgumentParser(description=large.__doc__)
    p.add_argument("--large", action="store_true", required=True)
    p.add_argument("--controller", default=os.path.join(ROOT, "build", "controller", "hexapod_controller"))
    p.add_argument("--out", help="the sweep's folder (kept); default: a scratch folder, removed")
    p.add_argument("--worlds", default="slope:angle=0:19.8:0.2")
    p.add_argument("--phases", default="30:228:2")
    p.add_argument("--seeds", default="1")
    p.add_argument("--seconds", default="14")
    p.add_argument("--jobs", help="the sweep's --jobs (default: its own)")
    p.add_argument("--run-pages", action="store_true", help="make every run's page (default --no-run-pages)")
    p.add_argument("--repeats", type=int, default=3)
    a = p.parse_args()
    scratch = tempfile.mkdtemp(prefix="sweep_bench.")
    out = a.out or os.path.join(scratch, "large")
    grid = ["--worlds", a.worlds, "--phases", a.phases, "--seeds", a.seeds, "--controller", a.controller,
            "--out", out] + ([] if a.run_pages else ["--no-run-pages"])
    try:
        print(f"large: --worlds {a.worlds} --phases {a.phases} --seeds {a.seeds} --seconds {a.seconds}"
              f"{' --jobs ' + a.jobs if a.jobs else ''}{'' if a.run_pages else ' --no-run-pages'}; "
              f"load average {load()}", flush=True)
        wall, peak, status = peak_rss_mb([SWEEP, *grid, "--seconds", a.seconds, *(["--jobs", a.jobs] if a.jobs else [])])
        with open(os.path.join(out, "sweep.csv")) as f:
            runs = sum(1 for _ in f) - 1
        print(f"the sweep: {runs} runs, {wall:.1f} s, its own peak resident set {peak:.1f} MB, exit status {status}; "
              f"load average {load()}", flush=True)
        collects = [peak_rss_mb([SWEEP, *grid, "--collect"]) for _ in range(a.repeats)]
        print(figure("tools/sweep --collect", [w for w, _, _ in collects]))
        print(f"{'  its own peak resident set':<34} {max(m for _, m, _ in collects):.1f} MB at most; "
              f"exit status {', '.join(str(s) for _, _, s in collects)}")
        filter_text = "slope:angle=12.4 ok"
        loads = [page_load(os.path.join(out, "report.html"), scratch, filter_text) for _ in range(a.repeats)]
        if all(loads):
            size = os.path.getsize(os.path.join(out, "report.html")) / 1e6
            print(f"the page: {size:.1f} MB, {loads[0]['rows']} rows shown of {runs}")
            for key, label in (("load_ms", "load event"), ("sort_ms", "sort by phase"),
                               ("filter_ms", f"filter '{filter_text}'")):
                times = [x[key] for x in loads]
                print(f"  {label:<32} median {statistics.median(times):8.1f} ms   min {min(times):8.1f}   "
                      f"max {max(times):8.1f}   ({len(times)} repeats)")
            print(f"  after the filter: {loads[0]['where']}")
        else:
            print("the page: not loaded (no Chromium, or the checker gave no result)")
        print(f"at the end: load average {load()}")
    finally:
        if not a.out:
            subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    large() if "--large" in sys.argv[1:] else main()
