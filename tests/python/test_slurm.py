"""tools/sweep --slurm against stand-in sbatch, squeue, scancel and scontrol
first on PATH: what is refused before anything is submitted, what an sbatch
that refuses the array leaves of an earlier sweep, and the task script's
reading of its run records."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "sweep")

# sbatch: logs its arguments, one a line, then refuses the array
FAKE_SBATCH = """#!/bin/sh
printf '%s\\n' "$@" >>"$FAKE_LOG"
echo "sbatch: error: Batch job submission failed: stand-in refusal" >&2
exit 1
"""


@pytest.fixture
def fake_slurm(tmp_path):
    """a PATH with stand-in Slurm commands and a controller that is never run"""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("sbatch", "squeue", "scancel", "scontrol"):
        script = bin_dir / tool
        script.write_text(FAKE_SBATCH if tool == "sbatch" else "#!/bin/sh\nexit 0\n")
        script.chmod(0o755)
    controller = bin_dir / "controller"
    controller.write_text("#!/bin/sh\nexit 0\n")
    controller.chmod(0o755)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("HEXAPOD_SIM_") and k != "HEXAPOD_CONTROLLER"}
    env.update(PATH=f"{bin_dir}:{os.environ['PATH']}", FAKE_LOG=str(tmp_path / "sbatch.log"))
    return tmp_path, str(controller), env


def sweep(fake, *args, env=None):
    tmp_path, controller, base = fake
    return subprocess.run([sys.executable, SWEEP, "--slurm", "--phases", "30", "--seconds", "14",
                           "--world", "none", "--controller", controller, *args],
                          env=env or base, cwd=tmp_path, capture_output=True, text=True)


def one_line(done):
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    return lines[0]


# every spelling sbatch reads as an option the sweep sets itself
@pytest.mark.parametrize("options, named", [
    (["--array=1-1"], "--array"),
    (["--array", "1-1"], "--array"),
    (["--arr=1-1"], "--array"),
    (["-a1-1"], "--array"),
    (["-a", "1-1"], "--array"),
    (["-va", "1"], "--array"),
    (["--output=x_%a.out"], "--output"),
    (["--out", "x.out"], "--output"),
    (["-ox.out"], "--output"),
    (["--chdir=/tmp"], "--chdir"),
    (["--ch=/tmp"], "--chdir"),
    (["-D", "/tmp"], "--chdir"),
    (["--parsable"], "--parsable"),
    (["--pars"], "--parsable"),
    (["--hold"], "--hold"),
    (["-H"], "--hold"),
])
def test_options_the_sweep_sets_itself_are_refused_before_sbatch(fake_slurm, options, named):
    done = sweep(fake_slurm, *(f"--sbatch-option={o}" for o in options), "--out", "out")
    assert done.returncode == 2, done.stderr
    line = one_line(done)
    assert line.startswith("sweep: --sbatch-option") and named in line, line
    assert not (fake_slurm[0] / "sbatch.log").exists()


# options the sweep leaves to the user, some of them spelt like the above
@pytest.mark.parametrize("options", [
    ["--qos=short"], ["--partition", "debug"], ["--part=debug"], ["-Jdata_run"], ["-pdebug"],
    ["--open-mode=append"], ["--job-name", "a-b"], ["-vv"], ["--export=ALL"],
])
def test_other_options_reach_sbatch_as_they_are(fake_slurm, options):
    done = sweep(fake_slurm, *(f"--sbatch-option={o}" for o in options), "--out", "out")
    assert done.returncode == 1 and "sbatch refused the job array" in done.stderr, done.stderr
    given = (fake_slurm[0] / "sbatch.log").read_text().splitlines()
    assert all(o in given for o in options)
    assert sum(1 for a in given if a.startswith("--array=")) == 1


@pytest.mark.parametrize("where", ["--out", "--controller", "--world", "HEXAPOD_SIM_WORLD",
                                   "environment variable"])
def test_a_newline_in_a_path_or_name_a_task_is_given_is_refused(fake_slurm, where):
    tmp_path, controller, env = fake_slurm
    env = dict(env)
    bad = "x\ntouch pwned"
    args = ["--out", "out"]
    if where == "--out":
        args = ["--out", bad]
    elif where == "--controller":
        odd = tmp_path / bad
        odd.write_text("#!/bin/sh\n")
        odd.chmod(0o755)
        args += ["--controller", str(odd)]
    elif where == "--world":
        args += ["--world", bad + ".xml"]
    elif where == "HEXAPOD_SIM_WORLD":
        args = ["--phases", "30", "--out", "out"]
        env["HEXAPOD_SIM_WORLD"] = bad + ".xml"
    else:
        env["HEXAPOD_SIM_X\ntouch pwned;"] = "1"
    if where == "HEXAPOD_SIM_WORLD":
        done = subprocess.run([sys.executable, SWEEP, "--slurm", "--seconds", "14", "--controller",
                               controller, *args], env=env, cwd=tmp_path, capture_output=True, text=True)
    else:
        done = sweep(fake_slurm, *args, env=env)
    assert done.returncode == 2, done.stderr
    line = done.stderr.splitlines()[-1]
    assert where in line and "newline" in line and "\\n" in line, done.stderr
    assert not (tmp_path / "sbatch.log").exists()
    assert not (tmp_path / bad).is_dir() and not (tmp_path / "out").exists()


def test_print_commands_prints_one_line_per_run_or_refuses(fake_slurm):
    """GNU parallel and `sed -n Np | bash` read one line as one run: a newline
    in a quoted path would make the rest of it a command of its own"""
    tmp_path, controller, env = fake_slurm
    done = subprocess.run([sys.executable, SWEEP, "--print-commands", "--phases", "30,60", "--seconds", "14",
                           "--controller", controller, "--out", "x\ntouch pwned"],
                          env=env, cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 2 and done.stdout == "", done.stdout
    assert "--out" in one_line(done) and "a line of --print-commands" in done.stderr


def test_a_backslash_in_the_output_folder_is_refused(fake_slurm):
    done = sweep(fake_slurm, "--out", "a\\b")
    assert done.returncode == 2 and "--out" in one_line(done) and "backslash" in done.stderr
    assert not (fake_slurm[0] / "a\\b").exists()


def snapshot(folder):
    found = {}
    for root, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = (None if os.path.isdir(path)
                                                    else open(path, "rb").read())
    return found


def test_an_array_sbatch_refuses_leaves_the_earlier_sweep_whole(fake_slurm):
    tmp_path = fake_slurm[0]
    out = tmp_path / "out"
    earlier = {
        "sweep.csv": "phase,mean,min,max,runs,averages,status\n30,0.1,0.1,0.1,1,2,ok\n",
        "phase_30/console.txt": "an earlier run\n",
        "phase_30/sweep_30.txt": "its summary\n",
        "phase_30/Robot_sweep_30.m": "its trace\n",
        "slurm/commands.sh": "an earlier line\n",
        "slurm/run_1.status": "0 2 1\n",
        "slurm/task_1.out": "",
    }
    for name, text in earlier.items():
        (out / name).parent.mkdir(parents=True, exist_ok=True)
        (out / name).write_text(text)
    before = snapshot(out)
    done = sweep(fake_slurm, "--out", str(out))
    assert done.returncode == 1, done.stderr
    assert one_line(done) == ("sweep: sbatch refused the job array: "
                              "sbatch: error: Batch job submission failed: stand-in refusal")
    # the sweep's lock file stays, empty; everything else is as it was
    assert {k: v for k, v in snapshot(out).items() if k != ".sweep.lock"} == before


def task_script():
    """the task script as the sweep writes it"""
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(SWEEP))
    from hexapod.sweeps import slurm
    return slurm.SLURM_TASK_SCRIPT


def test_a_task_passes_a_run_record_as_arguments_never_as_shell_code(tmp_path):
    script = tmp_path / "task.sh"
    script.write_text(task_script())
    folder = tmp_path / "array"
    run_folder = tmp_path / "run $(touch pwned1)"
    folder.mkdir()
    (folder / "token").write_text("0123\n")
    odd = ["a\nb", "$(touch pwned2)", "'; touch pwned3; '", "%a %j \\ *", " "]
    record = [str(run_folder), "summary.txt", "printf", "[%s]\\n", *odd]
    (folder / "run_1.argv").write_bytes(b"".join(f.encode() + b"\0" for f in record))
    done = subprocess.run(["bash", str(script), str(folder), "1", "0123"], cwd=tmp_path,
                          env=dict(os.environ, SLURM_ARRAY_TASK_ID="1"), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (run_folder / "console.txt").read_text() == "".join(f"[{a}]\n" for a in odd)
    assert (folder / "run_1.status").read_text().split()[0] == "0"
    assert not [p for p in tmp_path.rglob("pwned*")]


# sbatch that takes the array (logging its arguments, NUL after each, and
# keeping the script as sbatch does), and scontrol release that runs its
# tasks here, one after the other
TAKING_SBATCH = """#!/bin/bash
printf '%s\\0' "$@" >"$FAKE_LOG"
cp -- "${@: -5:1}" "$FAKE_LOG.script"
echo 42
"""
RELEASING_SCONTROL = """#!/bin/bash
[[ $1 == release ]] || exit 0
mapfile -d '' -t argv <"$FAKE_LOG"
n=${#argv[@]}
script=$FAKE_LOG.script folder=${argv[n-4]} per=${argv[n-3]} token=${argv[n-2]}
tasks=$(ls "$folder"/run_*.argv | wc -l)
for ((i = 1; i <= (tasks + per - 1) / per; i++)); do
  SLURM_ARRAY_TASK_ID=$i bash "$script" "$folder" "$per" "$token" >"$folder/task_$i.out" 2>&1
done
"""


def test_an_array_sbatch_takes_replaces_the_earlier_array_files(fake_slurm):
    tmp_path, _, env = fake_slurm
    bin_dir = tmp_path / "bin"
    (bin_dir / "sbatch").write_text(TAKING_SBATCH)
    (bin_dir / "scontrol").write_text(RELEASING_SCONTROL)
    (bin_dir / "squeue").write_text("#!/bin/sh\necho '1|COMPLETED|None'\n")
    failing = bin_dir / "failing"
    failing.write_text("#!/bin/sh\necho \"ran $1\"\nexit 3\n")
    failing.chmod(0o755)
    out = tmp_path / "out"
    # an earlier sweep: its run 1 ended well, and a file of its own
    (out / "slurm").mkdir(parents=True)
    (out / "slurm" / "run_1.status").write_text("0 2 1\n")
    (out / "slurm" / "earlier").write_text("")
    (out / "phase_30").mkdir()
    (out / "phase_30" / "console.txt").write_text("the earlier run\n")
    done = sweep(fake_slurm, "--controller", str(failing), "--out", str(out))
    assert done.returncode == 1, done.stderr
    assert (out / "sweep.csv").read_text().splitlines()[1] == "30,,,,0,0,failed: exit status 3"
    assert (out / "phase_30" / "console.txt").read_text() == "ran 30\n"
    # the sweep is recorded, its id in the run's record
    record = json.loads((out / "sweep.json").read_text())
    assert record["plan"]["runner"] == "slurm" and record["plan"]["runs"] == ["phase_30"]
    assert json.loads((out / "phase_30" / "run.json").read_text())["sweep_id"] == record["sweep_id"]
    assert not (out / "slurm" / "earlier").exists()
    assert sorted(p.name for p in out.iterdir() if p.name.startswith(".")) == [".sweep.lock"]
    given = (tmp_path / "sbatch.log").read_bytes().split(b"\0")
    assert b"--hold" in given and f"--chdir={out}/slurm".encode() in given


# sbatch: takes the array (held), and is slow to say so; it ends in order on
# SIGTERM, as sbatch would once the job is in the queue
SLOW_SBATCH = """#!/bin/sh
echo $$ >"$FAKE_LOG.pid"
trap '' TERM
sleep 1
echo 4242
"""


def test_a_stop_while_sbatch_runs_cancels_the_array_it_took(fake_slurm):
    tmp_path, _, env = fake_slurm
    bin_dir = tmp_path / "bin"
    (bin_dir / "sbatch").write_text(SLOW_SBATCH)
    (bin_dir / "scancel").write_text('#!/bin/sh\necho "$@" >>"$FAKE_LOG.scancel"\n')
    log = tmp_path / "sbatch.log"
    sweep_run = subprocess.Popen([sys.executable, SWEEP, "--slurm", "--phases", "30", "--seconds", "14",
                                  "--world", "none", "--controller", fake_slurm[1], "--out", "out"],
                                 env=env, cwd=tmp_path, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(f"{log}.pid") and time.monotonic() < deadline:
        time.sleep(0.02)
    sweep_run.send_signal(signal.SIGINT)
    _, err = sweep_run.communicate(timeout=60)
    assert sweep_run.returncode == 130, err
    assert "interrupted: cancelling job array 4242, which sbatch took as the stop came" in err, err
    assert open(f"{log}.scancel").read() == "4242\n"
    out = tmp_path / "out"
    # nothing of the array is left aside, and no sweep is recorded
    assert sorted(p.name for p in out.iterdir()) == [".sweep.lock"], err


# sbatch that takes each array under the next job id from 42, keeping its
# arguments (NUL after each) and script as sbatch does; scontrol that names
# MaxArraySize 3 and releases an array by running its tasks here, in order;
# squeue that knows no job once its tasks have run
SPLITTING_SBATCH = """#!/bin/bash
job=$((42 + $(ls "$FAKE_LOG".job_* 2>/dev/null | wc -l)))
printf '%s\\0' "$@" >"$FAKE_LOG.job_$job"
cp -- "${@: -5:1}" "$FAKE_LOG.script_$job"
echo $job
"""
SPLITTING_SCONTROL = """#!/bin/bash
if [[ $1 == show ]]; then printf 'MaxArraySize            = 3\\nMaxJobCount             = 10000\\n'; exit 0; fi
[[ $1 == release ]] || exit 0
mapfile -d '' -t argv <"$FAKE_LOG.job_$2"
n=${#argv[@]}
folder=${argv[n-4]} per=${argv[n-3]} token=${argv[n-2]} offset=${argv[n-1]}
for a in "${argv[@]}"; do [[ $a == --array=* ]] && tasks=${a#--array=1-} && tasks=${tasks%%%*}; done
for ((i = 1; i <= tasks; i++)); do
  SLURM_ARRAY_TASK_ID=$i bash "$FAKE_LOG.script_$2" "$folder" "$per" "$token" "$offset" \\
    >"$folder/task_$((offset + i)).out" 2>&1
done
"""


@pytest.mark.skipif(not os.environ.get("HEXAPOD_TEST_CONTROLLER"), reason="HEXAPOD_TEST_CONTROLLER not set")
@pytest.mark.parametrize("jobs, depends", [([], False), (["--jobs", "1"], True)], ids=["no cap", "--jobs 1"])
def test_a_sweep_of_more_tasks_than_an_array_holds_is_split_into_arrays(fake_slurm, jobs, depends):
    tmp_path, _, env = fake_slurm
    bin_dir = tmp_path / "bin"
    (bin_dir / "sbatch").write_text(SPLITTING_SBATCH)
    (bin_dir / "scontrol").write_text(SPLITTING_SCONTROL)
    (bin_dir / "squeue").write_text("#!/bin/sh\necho 'slurm_load_jobs error: Invalid job id specified' >&2\nexit 1\n")
    out = tmp_path / "out"
    done = sweep(fake_slurm, "--phases", "30:90:15", "--controller", os.environ["HEXAPOD_TEST_CONTROLLER"],
                 "--out", str(out), *jobs)
    assert done.returncode == 0, done.stderr
    # five tasks, two an array (task indices 1 to 2 under MaxArraySize 3), said in one line
    assert ("sweep: 5 tasks split into 3 job arrays of at most 2 tasks (the cluster's MaxArraySize is 3): "
            "job 42: tasks 1 to 2; job 43: tasks 3 to 4; job 44: tasks 5 to 5") in done.stderr.splitlines(), done.stderr
    given = {job: (tmp_path / f"sbatch.log.job_{job}").read_bytes().split(b"\0") for job in (42, 43, 44)}
    folder = f"{out}/slurm"
    for job, array, offset, output in ((42, "1-2", 0, "task_%a.out"), (43, "1-2", 2, "task_2+%a.out"),
                                       (44, "1-1", 4, "task_4+%a.out")):
        argv = given[job]
        assert any(a.startswith(f"--array={array}".encode()) for a in argv), argv
        assert f"--output={folder}/{output}".encode() in argv and argv[-2] == str(offset).encode()
        # where --jobs caps the tasks at a time, an array waits for the one before
        assert (f"--dependency=afterany:{job - 1}".encode() in argv) == (depends and job > 42)
    rows = (out / "sweep.csv").read_text().splitlines()[1:]
    assert [r.split(",")[0] for r in rows] == ["30", "45", "60", "75", "90"]
    assert all(r.endswith(",ok") for r in rows), rows


def test_a_listing_that_misses_a_status_file_does_not_fail_its_run(tmp_path, monkeypatch):
    # the folder's listing, taken as the task renames the run's status file
    # into place, shows the task done but not the status: the run keeps its own status
    from hexapod.base.worlds import World
    from hexapod.sweeps import slurm
    from hexapod.sweeps.runs import Run

    out = tmp_path / "out"
    folder = out / "slurm"
    folder.mkdir(parents=True)
    (folder / "run_1.status").write_text("0 2.5 1\n")
    (folder / "task_1.started").write_text("host\n")
    (folder / "task_1.done").write_text("host\n")
    run = Run(str(out), 30.0, World("", None, grid=False))

    class Args:
        out, runs_per_task, jobs, seconds = str(tmp_path / "out"), 1, 1, 14.0
    monkeypatch.setattr(slurm, "submit", lambda *a: ([slurm.Array("7", 0, 1)], None))
    monkeypatch.setattr(slurm.SlurmArray, "query", lambda self: None)
    listdir = os.listdir
    monkeypatch.setattr(slurm.os, "listdir", lambda path: [n for n in listdir(path) if n != "run_1.status"])
    assert slurm.run_slurm([run], "controller", Args(), {}) is True
    assert run.slurm_failure is None and run.exit_status == 0 and run.wall == 1.5
