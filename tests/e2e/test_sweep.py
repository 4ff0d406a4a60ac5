"""tools/sweep by its command line on the physics-free stand-in, whose GPS
moves at a set velocity, so every speed is known: a tiny sweep, failed runs
among good ones, the statistics of a run summary, the cluster path (printed
commands, then --collect), phases times worlds with their gait measures, the
fall rule on the sweep's table, and the argument refusals."""
import gzip
import os
import shutil

import pytest

from conftest import clean_env, executable, is_png, run, tool

SWEEP = tool("sweep")
HEADER = "phase,mean,min,max,runs,averages,status"
# planar speed of a GPS moving at (0.3, 0, 0.4) m/s in the x-z ground plane: 0.5 m/s
GPS = {"HEXAPOD_SIM_GPS_VELOCITY": "0.3,0,0.4"}
SPEEDS = "0.500000,0.500000,0.500000,1,2,ok"


def env(**extra):
    return clean_env(**GPS, **extra)


def sweep(*args, **kw):
    kw.setdefault("env", env())
    return run([SWEEP, *args], **kw)


def csv_of(folder):
    with open(os.path.join(folder, "sweep.csv")) as f:
        return f.read().rstrip("\n")


@pytest.fixture(scope="module")
def tiny(controller, tmp_path_factory):
    """a tiny sweep: 2 phases of 15 s (3 averages each, the first dropped),
    the world chosen by option: (folder, the sweep's CompletedProcess)"""
    out = tmp_path_factory.mktemp("tiny") / "tiny"
    r = sweep("--phases", "60,30", "--seconds", "15", "--jobs", "2", "--world", "none", "--out", out,
              "--controller", controller)
    return out, r


def test_tiny_sweep(tiny):
    out, r = tiny
    assert r.returncode == 0, r.stderr
    assert csv_of(out) == f"{HEADER}\n30,{SPEEDS}\n60,{SPEEDS}"
    assert is_png(out / "sweep.png")
    for p in (30, 60):
        # each phase in its own folder under its own robot name, given its phase
        assert (out / f"phase_{p}" / f"Robot_sweep_{p}.m").is_file()
        summary = (out / f"phase_{p}" / f"sweep_{p}.txt").read_text().splitlines()
        assert any(line.startswith("phase  = ") and line.endswith(f" ({p}.000000)") for line in summary)


def test_tiny_sweep_plain_progress_on_a_file(tiny):
    _, r = tiny
    lines = r.stderr.splitlines()
    assert any(line.startswith("sweep: phase 30: 0.500000 m/s over 2 averages (") and line.endswith(" s)")
               for line in lines), r.stderr
    assert "\r" not in r.stderr, "terminal redraws on a standard error that is a file"


# the cluster path: the printed one-phase commands, run by a shell, then
# --collect, give the same table
def test_printed_commands_then_collect(tiny, controller, tmp_path):
    out = tmp_path / "printed"
    r = sweep("--print-commands", "--phases", "30,60", "--seconds", "15", "--world", "none", "--out", out,
              "--controller", controller)
    assert r.returncode == 0, r.stderr
    assert len(r.stdout.splitlines()) == 2, "not one line per phase: " + r.stdout
    done = run(["bash", "-c", r.stdout], env=env())
    assert done.returncode == 0, done.stderr
    r = sweep("--collect", "--out", out)
    assert r.returncode == 0, r.stderr
    assert csv_of(out) == csv_of(tiny[0])
    assert is_png(out / "sweep.png")


# failed runs are reported and marked, the others kept; the reused output
# folder starts each run afresh (runs stays 1, not 2); the world comes from
# the environment this time
def test_failed_runs_among_good_ones(tiny, controller, tmp_path):
    out = tmp_path / "tiny"
    shutil.copytree(tiny[0], out, symlinks=True)
    flaky = executable(tmp_path / "flaky", f"""#!/usr/bin/env bash
case "$1" in
  45) echo "flaky: refusing phase 45"; exit 3 ;;
  60) export HEXAPOD_SIM_REMOVE=gps ;;
  75) kill -KILL $$ ;;
esac
exec "{controller}" "$@"
""")
    r = sweep("--phases", "30:75:15", "--seconds", "15", "--out", out, "--controller", flaky,
              env=env(HEXAPOD_SIM_WORLD="none"))
    assert r.returncode == 1, r.stderr
    assert csv_of(out) == "\n".join([
        HEADER,
        f"30,{SPEEDS}",
        "45,,,,0,0,failed: exit status 3",
        "60,,,,1,0,no speed: fewer than two averages",
        "75,,,,0,0,failed: killed by SIGKILL"])
    lines = r.stderr.splitlines()
    assert any(line.startswith("sweep: phase 45 NOT OK: failed: exit status 3; ")
               and line.endswith("(flaky: refusing phase 45)") for line in lines), r.stderr
    assert any(line.startswith("sweep: 3 of 4 runs did not give a speed in order: ") for line in lines), r.stderr
    assert is_png(out / "sweep.png"), "no sweep.png for the good run"


# the statistics of a run summary holding two runs: each run's first average
# is dropped, the rest pooled (mean 2, min 1, max 3 of 1, 3, 2)
def test_pooled_run_summary(tiny, tmp_path):
    folder = tmp_path / "pooled" / "phase_90"
    folder.mkdir(parents=True)
    shutil.copy(tiny[0] / "phase_30" / "Robot_sweep_30.m", folder / "Robot_sweep_90.m")
    text = ""
    for averages in (("9.000000", "1.000000", "3.000000"), ("9.000000", "2.000000")):
        text += "----------------------------------------\nomega  = 3.141593\n"
        text += "phase  = 1.570796 (90.000000)\ntau    = 0.183776\nk      = 1.152382\nthresh = 0.707107\n\n"
        text += "".join(f" t = 11.616000, avSpeed = {v}\n" for v in averages)
    (folder / "sweep_90.txt").write_text(text)
    r = sweep("--collect", "--phases", "90", "--out", tmp_path / "pooled")
    assert r.returncode == 0, r.stderr
    assert csv_of(tmp_path / "pooled") == f"{HEADER}\n90,2.000000,1.000000,3.000000,2,3,ok"


# --- phases times worlds --------------------------------------------------------
# a state log named *.gz (a sweep's, by default) is written as the stand-in writes it: through gzip
GZIP_IF_NAMED = 'if [[ $HEXAPOD_SIM_STATE == *.gz ]]; then gzip -n; else cat; fi' 
# A wrapper stands in for the physics: it leaves a state log naming what the
# run was given on its first line, then a row a step, and runs the
# physics-free robot; the fake measures tool reads that line back.
WORLDLY = """#!/usr/bin/env bash
steps=$(awk -v s="$HEXAPOD_SIM_SECONDS" 'BEGIN {{ printf "%d", int(s / 0.016 + 0.5) }}')
{{ echo "# phase=$1 world=$HEXAPOD_SIM_WORLD seed=${{HEXAPOD_SIM_SEED-}}"; echo pass; seq "$steps"; }} |
  {GZIP_IF_NAMED} >"$HEXAPOD_SIM_STATE"
exec env -u HEXAPOD_SIM_STATE -u HEXAPOD_SIM_SEED HEXAPOD_SIM_WORLD=none "{controller}" "$@"
"""
MEASURES = """#!/usr/bin/env python3
# fake gait measures: net_speed = phase / 1000, cost_of_transport = seed,
# heading_change = the world's name length; over a steady window of 12
# strides, net_speed = phase / 1000 + seed / 10000 and cost_of_transport =
# 4 + (seed - 4) (phase - 45) / 15 (seeds 3 and 5: 5 and 3 at 30 degrees,
# 3 and 5 at 60); ice has no duty factor, steps fails
import gzip, json, sys
state, out = sys.argv[1], sys.argv[3]
fields = dict(item.split("=", 1) for item in (gzip.open if state.endswith(".gz") else open)(state, "rt")
              .readline().split()[1:])
if fields["world"] == "steps":
    sys.exit("measures: steps: no strides found")
phase, seed = float(fields["phase"]), float(fields["seed"] or 0)
values = {"net_speed": phase / 1000, "cost_of_transport": seed,
          "heading_change": len(fields["world"]), "mean_duty_factor": 0.5,
          "steady": {"net_speed": phase / 1000 + seed / 10000, "cost_of_transport": 4 + (seed - 4) * (phase - 45) / 15,
                     "strides": 12}}
if fields["world"] == "ice":
    del values["mean_duty_factor"]
json.dump(values, open(out, "w"))
"""
STATISTICS = ("net_speed", "cost_of_transport", "heading_change", "mean_duty_factor", "path_speed",
              "steady_net_speed", "steady_cost_of_transport")
GRID_HEADER = ("world,seed,phase,mean,min,max,runs,averages,status,net_speed,cost_of_transport,heading_change,"
               "mean_duty_factor,measures,path_speed,steady_net_speed,steady_cost_of_transport,steady_strides,seeds"
               + "".join(f",{m}_mean,{m}_min,{m}_max" for m in STATISTICS))
NO_GAIT = ",,,,,0" + "," * 21
SEEDS = (3, 5)


def f6(value):
    return "" if value is None else f"{value:.6f}"


def grid_row(world, seed, phase):
    """a run's row of the fake measures, with its gait's columns over both seeds"""
    if world == "steps":
        return f"steps,{seed},{phase},{SPEEDS},,,,,{NO_STRIDES}{NO_GAIT}"
    duty = None if world == "ice" else 0.5

    def steady(s):
        return phase / 1000 + s / 10000, 4 + (s - 4) * (phase - 45) / 15
    run = [phase / 1000, seed, len(world), duty]
    status = "incomplete: no mean_duty_factor" if world == "ice" else "ok"
    gait = []
    for values in ([phase / 1000] * 2, list(SEEDS), [len(world)] * 2, [duty] * 2 if duty else [], [],
                   [steady(s)[0] for s in SEEDS], [steady(s)[1] for s in SEEDS]):
        gait += [sum(values) / len(values), min(values), max(values)] if values else [None] * 3
    return ",".join([world, str(seed), str(phase), SPEEDS, *map(f6, run), status, "", *map(f6, steady(seed)),
                     f6(12), "2", *map(f6, gait)])


NO_STRIDES = "no measures: gait-measures exit status 1: measures: steps: no strides found"
GRID_CSV = "\n".join([GRID_HEADER] + [grid_row(w, s, p) for w in ("flat", "rough", "ice", "steps")
                                      for s in SEEDS for p in (30, 60)])
# the fastest by 0.03 m/s on both seeds; the cheapest 2 ahead on one seed
# and 2 behind on the other: a tie (t = 12.706 for one degree of freedom)
GRID_VERDICTS = "\n".join(["world,measure,best,second,difference,ci_low,ci_high,n,tie"] + [
    f"{w},{m}" for w in ("flat", "rough", "ice") for m in (
        "steady_net_speed,60,30,0.030000,0.030000,0.030000,2,false",
        "steady_cost_of_transport,30,60,0.000000,-25.412409,25.412409,2,true")])


@pytest.fixture(scope="module")
def grid(controller, tmp_path_factory):
    """the worlds sweep, run once: (work folder, grid args, the sweep's CompletedProcess)"""
    work = tmp_path_factory.mktemp("grid")
    worldly = executable(work / "worldly", WORLDLY.format(controller=controller, GZIP_IF_NAMED=GZIP_IF_NAMED))
    measures = executable(work / "measures", MEASURES)
    args = ["--phases", "30,60", "--seconds", "15", "--worlds", "flat,rough,ice,steps", "--seeds", "3,5",
            "--controller", worldly]
    r = sweep(*args, "--measures-tool", measures, "--out", work / "grid")
    return work, args, r


def test_worlds_sweep_table(grid):
    work, _, r = grid
    assert r.returncode == 0, r.stderr
    assert csv_of(work / "grid") == GRID_CSV
    assert (work / "grid" / "verdicts.csv").read_text() == GRID_VERDICTS + "\n"
    with gzip.open(work / "grid" / "rough_seed5" / "phase_60" / "state.csv.gz", "rt") as f:
        assert f.readline().rstrip("\n") == "# phase=60 world=rough seed=5", \
            "the run of rough seed 5 at 60 was not given its world, seed and state log"
    assert is_png(work / "grid" / "sweep.png") and is_png(work / "grid" / "sweep_map.png")


# the fastest gait of a world is the one of the greatest steady net speed
# where the runs have measures (all reported speeds are equal here), else by
# reported speed; a world's seeds are runs of one gait, compared seed by seed
@pytest.mark.parametrize("line", [
    "sweep: fastest on rough (seeds 3, 5) by steady-window net speed: phase 60 at 0.060400 m/s, ahead of phase 30"
    " by 0.030000 m/s (95 % CI 0.030000 to 0.030000, n = 2 seeds); next phase 30 at 0.030400 m/s",
    "sweep: cheapest on flat (seeds 3, 5) by steady-window cost of transport: a tie of phase 30 at 4.000000 and"
    " phase 60 at 4.000000: difference 0.000000 (95 % CI -25.412409 to 25.412409, n = 2 seeds)",
    "sweep: fastest on steps (seeds 3, 5) by reported speed (path length; no net speed without gait measures):"
    " phase 30 at 0.500000 m/s",
], ids=["ahead_over_seeds", "tie_over_seeds", "fastest_by_reported_speed"])
def test_worlds_sweep_says(grid, line):
    assert line in grid[2].stderr.splitlines(), grid[2].stderr


def test_worlds_sweep_draws_the_cost_of_its_steady_windows(grid):
    assert is_png(grid[0] / "grid" / "sweep_cot.png") and is_png(grid[0] / "grid" / "sweep_cot_map.png")


# --world with --seeds: the one world crossed with the seeds, as --worlds
# crosses each of its worlds, into <world>_seed<S> folders
def test_one_world_crossed_with_seeds(grid, tmp_path):
    work, _, _ = grid
    r = sweep("--phases", "30", "--seconds", "15", "--world", "flat", "--seeds", "3,5", "--controller",
              work / "worldly", "--measures-tool", work / "measures", "--out", tmp_path / "one")
    assert r.returncode == 0, r.stderr
    for seed in SEEDS:
        with gzip.open(tmp_path / "one" / f"flat_seed{seed}" / "phase_30" / "state.csv.gz", "rt") as f:
            assert f.readline().rstrip("\n") == f"# phase=30 world=flat seed={seed}"
    assert csv_of(tmp_path / "one").splitlines()[1].startswith(f"flat,3,30,{SPEEDS},")


def test_worlds_sweep_printed_commands_then_collect(grid, tmp_path):
    work, args, _ = grid
    out = tmp_path / "grid_printed"
    r = sweep(*args, "--print-commands", "--out", out)
    assert r.returncode == 0, r.stderr
    done = run(["bash", "-c", r.stdout], env=env())
    assert done.returncode == 0, done.stderr
    r = sweep(*args, "--collect", "--measures-tool", work / "measures", "--out", out)
    assert r.returncode == 0, r.stderr
    assert csv_of(out) == csv_of(work / "grid")


# without --measures-tool the sweep measures in-process, needing no program
# beside it; a state log that is none is named in the run's row
def test_in_process_measures_of_a_copied_sweep(grid, tmp_path):
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy(SWEEP, alone / "sweep")
    shutil.copytree(os.path.join(os.path.dirname(SWEEP), "hexapod"), alone / "hexapod",
                    ignore=shutil.ignore_patterns("__pycache__"))
    bare = tmp_path / "bare"
    r = run([alone / "sweep", "--phases", "30", "--seconds", "15", "--worlds", "flat", "--seeds", "none",
             "--controller", grid[0] / "worldly", "--out", bare], env=env())
    assert csv_of(bare) == (f"{GRID_HEADER}\nflat,,30,{SPEEDS},,,,,no measures: {bare}/flat/phase_30/state.csv.gz:"
                            f" not a state log (no header with a t_s column){NO_GAIT}")
    assert "no run has gait measures: sweep.png and sweep_map.png show the reported speed" in r.stderr, r.stderr
    assert ("sweep: no run has a steady-window cost of transport over 10 strides or more: no sweep_cot.png or "
            "sweep_cot_map.png") in r.stderr.splitlines(), r.stderr


# the fall rule on the sweep's table: a run whose state log has the torso
# centre below the floor plane fails, on the plane it stands (the synthetic
# log, measured in-process)
@pytest.mark.parametrize("dip, status", [
    ((20.0, 0.0), "ok"),
    ((20.0, -1e-6), "failed: the torso fell below the ground at 20.0 s (lowest -0.000 m)"),
], ids=["on_the_floor_plane", "a_micron_below"])
def test_fall_rule_on_the_table(controller, synthetic_log, tmp_path, dip, status):
    log = synthetic_log(dip=dip)
    walker = executable(tmp_path / "walker", f"""#!/usr/bin/env bash
{GZIP_IF_NAMED} < "{log}" > "$HEXAPOD_SIM_STATE"
exec env -u HEXAPOD_SIM_STATE -u HEXAPOD_SIM_SEED HEXAPOD_SIM_WORLD=none "{controller}" "$@"
""")
    r = sweep("--phases", "30", "--seconds", "15", "--worlds", "flat", "--seeds", "none", "--controller", walker,
              "--out", tmp_path / "out")
    rows = csv_of(tmp_path / "out").splitlines()
    assert len(rows) == 2, rows
    assert rows[1].split(",")[8] == status, r.stderr
    assert r.returncode == (0 if status == "ok" else 1), r.stderr


# --- refusals: one line, exit status 2, nothing written -------------------------
REFUSALS = [  # id, message, arguments
    ("bad_item_in_the_list", "--phases '30,abc': 'abc' is not a number of degrees", "--phases 30,abc"),
    ("empty_item", "--phases '30,,45': an empty item", "--phases 30,,45"),
    ("backward_range", "--phases '90:30:15': the range 90:30:15 runs backwards", "--phases 90:30:15"),
    ("zero_step", "--phases '30:90:0': the step of 30:90:0 must be above 0", "--phases 30:90:0"),
    ("phase_twice", "--phases '45,30:60:15': phase 45 is listed twice", "--phases 45,30:60:15"),
    ("non_numeric_seconds", "--seconds 'ten': not a number of seconds", "--seconds ten"),
    ("infinite_seconds", "--seconds 'inf': not a number of seconds", "--seconds inf"),
    ("too_short_for_a_speed", "--seconds 12: too short", "--seconds 12"),
    ("no_jobs", "--jobs 0: needs 1 or more", "--jobs 0"),
    ("negative_jobs", "--jobs -2: needs 1 or more", "--jobs -2"),
    ("fractional_jobs", "--jobs '1.5': not a whole number", "--jobs 1.5"),
    ("unknown_option", "unrecognized arguments: --phase", "--phase 30"),
    ("missing_controller", "controller binary not found: /nonexistent/hexapod_controller (--controller)",
     "--controller /nonexistent/hexapod_controller"),
    ("world_and_worlds", "--world and --worlds: give one of them", "--world none --worlds flat"),
    ("one_name_two_worlds", "--worlds 'a/hill.xml,b/hill.xml': world hill is listed twice",
     "--worlds a/hill.xml,b/hill.xml"),
    ("no_ground_to_measure", "--worlds 'flat,none': none has no ground", "--worlds flat,none"),
    ("bad_world_name", "--worlds 'Flat': 'Flat' is neither a world name", "--worlds Flat"),
    ("seeds_of_no_physics", "--seeds: the world is none, the physics-free robot, which takes no seed",
     "--world none --seeds 1"),
    ("seeds_of_worlds_seeded_already", "--seeds: no world of --worlds takes a seed of --seeds (each has a seed= "
     "of its own)", "--worlds rough:seed=4 --seeds 1"),
    ("negative_seed", "--seeds '-1': '-1' is neither a whole number nor START:STOP", "--worlds rough --seeds -1"),
    ("seed_too_large", "--seeds '4294967296': 4294967296 is above 4294967295", "--worlds rough --seeds 4294967296"),
    ("seed_twice", "--seeds '1:3,2': a seed is listed twice", "--worlds rough --seeds 1:3,2"),
    ("slurm_option_alone", "--partition: only with --slurm", "--partition debug"),
    ("slurm_and_collect", "--slurm: not with --collect or --print-commands", "--slurm --collect"),
    ("no_runs_per_task", "--runs-per-task 0: needs 1 or more", "--slurm --runs-per-task 0"),
    ("option_as_a_value", "--account '-x': not a Slurm account", "--slurm --account=-x"),
    ("missing_measures_tool", "--measures-tool /nonexistent/m: not an executable file",
     "--worlds flat --measures-tool /nonexistent/m"),
]


def refused(r, message, out):
    assert r.returncode == 2, r.stderr
    assert r.stderr.startswith("sweep: " + message), r.stderr
    assert len(r.stderr.rstrip("\n").split("\n")) == 1, "more than one line: " + r.stderr
    assert not os.path.exists(out), "created the output folder"


@pytest.mark.parametrize("message, args", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals(controller, tmp_path, message, args):
    out = tmp_path / "refused"
    refused(sweep("--out", out, "--controller", controller, *args.split()), message, out)


def test_refusal_of_a_missing_controller_by_environment(tmp_path):
    out = tmp_path / "refused"
    refused(sweep("--out", out, env=env(HEXAPOD_CONTROLLER="/nonexistent/hc")),
            "controller binary not found: /nonexistent/hc (HEXAPOD_CONTROLLER)", out)


# a HEXAPOD_SIM_* name the stand-in does not know (it would refuse every run)
# is named once and not passed on, to the runs or the printed commands
def test_unknown_setting_not_passed_on(controller, tmp_path):
    args = ["--phases", "30", "--seconds", "15", "--world", "none", "--out", tmp_path / "unknown",
            "--controller", controller]
    r = sweep(*args, env=env(HEXAPOD_SIM_SECOND="5"))
    assert r.returncode == 0, r.stderr
    assert "sweep: not passed to the runs (not stand-in settings): HEXAPOD_SIM_SECOND" in r.stderr.splitlines()
    assert csv_of(tmp_path / "unknown").endswith(",ok")
    r = sweep("--print-commands", *args, env=env(HEXAPOD_SIM_SECOND="5"))
    assert "-u HEXAPOD_SIM_SECOND " in r.stdout, "passed on by the printed command: " + r.stdout


# an environment name that is shell text runs nothing in the printed commands
# (nor in a job array's tasks, which run the same lines)
def test_setting_name_that_is_shell_text(controller, tmp_path):
    injected = tmp_path / "injected"
    r = sweep("--print-commands", "--phases", "30", "--seconds", "15", "--world", "none",
              "--out", tmp_path / "quoted", "--controller", controller,
              env=env(**{f"HEXAPOD_SIM_X;touch${{IFS}}{injected};#": "1"}))
    done = run(["bash", "-c", r.stdout], env=env())
    assert done.returncode == 0, "the printed command failed: " + r.stdout + done.stderr
    assert not injected.exists(), "ran as a command: " + r.stdout
    assert (tmp_path / "quoted" / "phase_30" / "sweep_30.txt").is_file(), "no run"


# a relative model file, by option, list item or environment, is the file
# seen from where the sweep starts, not from each run's own folder
@pytest.mark.parametrize("setting, args", [
    ({}, ["--world", "w/hexapod.xml"]),
    ({}, ["--worlds", "w/hexapod.xml"]),
    ({"HEXAPOD_SIM_WORLD": "w/hexapod.xml"}, []),
], ids=["option", "list", "environment"])
def test_relative_model_file(controller, tmp_path, setting, args):
    modelled = executable(tmp_path / "modelled", f"""#!/usr/bin/env bash
[[ -f "$HEXAPOD_SIM_WORLD" ]] || {{ echo "modelled: no model file $HEXAPOD_SIM_WORLD in $PWD"; exit 4; }}
exec env -u HEXAPOD_SIM_STATE HEXAPOD_SIM_WORLD=none "{controller}" "$@"
""")
    measures = executable(tmp_path / "measures", MEASURES)
    (tmp_path / "rel" / "w").mkdir(parents=True)
    (tmp_path / "rel" / "w" / "hexapod.xml").write_text("")
    r = sweep("--phases", "30", "--seconds", "15", "--out", "out", "--controller", modelled,
              "--measures-tool", measures, *args, cwd=tmp_path / "rel", env=env(**setting))
    rows = csv_of(tmp_path / "rel" / "out").splitlines()
    assert any(("," + row).find(f",30,{SPEEDS}") >= 0 for row in rows[1:]), r.stderr
