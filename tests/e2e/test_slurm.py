"""tools/sweep --slurm through a real single-node Slurm cluster that this
module starts in a folder of its own (tests/slurm_cluster.sh) and stops by
process id: the job array's table equals a local sweep's byte for byte (a
killed run included; phases times worlds and seeds too; an output folder
named with shell text and sbatch's % patterns too), an array sbatch refuses
leaves the earlier sweep as it was, a task that cannot see the output folder
says so, one that cannot start keeps its run in the table with the reason, a
run that ends in order on the task's SIGTERM (the time limit's) keeps its own
status, and a SIGTERM to the sweep cancels the array. Skipped where the
daemons cannot start."""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import WORLD, clean_env, executable, is_png, needs_mujoco, run, tool

pytestmark = needs_mujoco
HELPER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "slurm_cluster.sh")
SWEEP = tool("sweep")
HEADER = "phase,mean,min,max,runs,averages,status"

# cluster_start FOLDER from the helper, its daemons' pids left in FOLDER.pids;
# with HELD, the first CLASHES tries of its ports get the port HELD, which
# another program holds
START = r'''
source "$HELPER"
if [[ -n ${HELD:-} ]]; then
  eval "$(declare -f cluster_free_ports | sed '1s/cluster_free_ports/cluster_kernel_ports/')"
  cluster_free_ports() {
    echo >>"$DIR.tries"
    if (($(wc -l <"$DIR.tries") <= CLASHES)); then echo "$HELD $(cluster_kernel_ports | cut -d' ' -f2)"
    else cluster_kernel_ports; fi
  }
fi
cluster_start "$DIR"
status=$?
printf '%s\n' "${cluster_pids[@]}" >"$DIR.pids"
exit $status
'''


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def stop(pids):
    """slurmd first (it may outlive a SIGTERM once slurmctld is gone), then
    slurmctld, then munged; each SIGTERM, then SIGKILL after 5 s"""
    for pid in reversed(pids):
        if not alive(pid):
            continue
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            if not alive(pid):
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
            time.sleep(0.1)


# the cluster's MaxArraySize: an array holds at most 3 tasks (indices 1 to
# 3), so that a sweep of more is split into arrays (Slurm's default is 1001)
MAX_ARRAY_SIZE = 4


def start(folder, held=None, clashes=0):
    """(status, standard error, the daemons' pids) of cluster_start folder"""
    env = dict(os.environ, HELPER=HELPER, DIR=str(folder), CLASHES=str(clashes),
               CLUSTER_MAX_ARRAY_SIZE=str(MAX_ARRAY_SIZE))
    if held:
        env["HELD"] = str(held)
    with open(f"{folder}.err", "w") as err:
        # the daemons fork away holding no pipe of ours: standard output and error are files
        status = subprocess.run(["bash", "-c", START], env=env, stdin=subprocess.DEVNULL, stdout=err,
                                stderr=err).returncode
    with open(f"{folder}.err") as f:
        said = f.read()
    pids = []
    if os.path.exists(f"{folder}.pids"):
        with open(f"{folder}.pids") as f:
            pids = [int(line) for line in f if line.strip()]
    return status, said, pids


@pytest.fixture(scope="module")
def work():
    # munged refuses a socket below a folder that is not executable by all
    work = tempfile.mkdtemp(prefix="slurm_test.", dir=os.environ.get("TMPDIR", "/tmp"))
    os.chmod(work, 0o755)
    yield work
    shutil.rmtree(work, ignore_errors=True)


@pytest.fixture(scope="module")
def held(work):
    """a port that another program holds, and that program's pid, stopped at the end"""
    holder = subprocess.Popen([sys.executable, "-c", """import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1]); sys.stdout.flush(); time.sleep(600)"""], stdout=subprocess.PIPE, text=True)
    try:
        yield int(holder.stdout.readline())
    finally:
        holder.kill()
        holder.wait()


@pytest.fixture(scope="module")
def cluster(work, held):
    """the cluster, whose first try of ports clashes with the held one:
    (SLURM_CONF, what cluster_start said)"""
    folder = os.path.join(work, "cluster")
    status, said, pids = start(folder, held=held, clashes=1)
    try:
        if status == 77:
            pytest.skip(said.strip().splitlines()[-1] if said.strip() else "the Slurm cluster cannot start")
        assert status == 0, said
        yield os.path.join(folder, "slurm.conf"), said
    finally:
        stop(pids)


def sweep(cluster, *args, **kw):
    return run([SWEEP, *args], env=clean_env(SLURM_CONF=cluster[0]), **kw)


# a cluster whose ports clash with the held one starts on its second try,
# and fails (not a skip) when both tries clash
def test_ports_in_use_on_both_tries(work, held, cluster):
    status, said, pids = start(os.path.join(work, "clashing"), held=held, clashes=2)
    stop(pids)
    assert status not in (0, 77), f"ports in use on both tries: status {status}, expected a failure: {said}"


def test_port_in_use_on_the_first_try_is_noted(cluster, held):
    assert any(line.startswith(f"note: a Slurm port ({held} ") and " was in use" in line
               for line in cluster[1].splitlines()), cluster[1]


@pytest.fixture(scope="module")
def killed_run(work, cluster, controller):
    """four gaits on the physics world, short runs, and a fifth run that is
    killed: a local sweep and an array of two runs a task"""
    killing = executable(os.path.join(work, "killing"), f"""#!/usr/bin/env bash
[[ "$1" == 45 ]] && kill -KILL $$
exec "{controller}" "$@"
""")
    args = ["--phases", "45,60,90,120,150", "--seconds", "14", "--world", WORLD, "--controller", killing]
    local = sweep(cluster, *args, "--out", os.path.join(work, "local"))
    array = sweep(cluster, *args, "--slurm", "--runs-per-task", "2", "--out", os.path.join(work, "array"))
    return args, local, array


def table(folder):
    with open(os.path.join(folder, "sweep.csv")) as f:
        return f.read()


def test_array_equals_local_with_a_killed_run(work, killed_run):
    _, local, array = killed_run
    assert local.returncode == 1, "local sweep: expected exit status 1 (one killed run): " + local.stderr
    assert array.returncode == 1, array.stderr
    got = table(os.path.join(work, "array"))
    assert got == table(os.path.join(work, "local"))
    assert "45,,,,0,0,failed: killed by SIGKILL" in got.splitlines()
    assert sum(line.endswith(",ok") for line in got.splitlines()) == 4
    assert any(line.startswith("sweep: job array ") and ": 5 runs of 14 s in 3 tasks" in line
               for line in array.stderr.splitlines()), array.stderr
    assert is_png(os.path.join(work, "array", "sweep.png"))


# the same for phases times worlds and seeds, one run a task: eight tasks,
# more than an array of the cluster holds, in three arrays
def test_array_equals_local_over_worlds_and_seeds(work, cluster, controller):
    args = ["--phases", "90,150", "--seconds", "14", "--worlds", f"{WORLD},{os.path.dirname(WORLD)}/rough.xml",
            "--seeds", "1,2", "--controller", controller]
    local = sweep(cluster, *args, "--out", os.path.join(work, "grid_local"))
    assert local.returncode == 0, local.stderr
    array = sweep(cluster, *args, "--slurm", "--out", os.path.join(work, "grid_array"))
    assert array.returncode == 0, array.stderr
    got = table(os.path.join(work, "grid_array"))
    assert got == table(os.path.join(work, "grid_local"))
    assert sum(line.startswith(("rough,1,", "rough,2,")) for line in got.splitlines()) == 4, got
    split = [line for line in array.stderr.splitlines() if " tasks split into " in line]
    assert len(split) == 1 and split[0].startswith(
        f"sweep: 8 tasks split into 3 job arrays of at most 3 tasks (the cluster's MaxArraySize is {MAX_ARRAY_SIZE}): "), \
        array.stderr


# a threshold search submits one array a round and finds what a local one
# finds, byte for byte
def test_threshold_search_one_array_a_round(work, cluster, controller):
    args = ["--threshold", "payload:mass=1:2", "--tolerance", "0.25", "--phases", "60", "--seeds", "1",
            "--seconds", "30", "--no-run-pages", "--controller", controller]
    local = sweep(cluster, *args, "--out", os.path.join(work, "threshold_local"))
    assert local.returncode == 0, local.stderr
    array = sweep(cluster, *args, "--slurm", "--out", os.path.join(work, "threshold_array"))
    assert array.returncode == 0, array.stderr
    with open(os.path.join(work, "threshold_array", "thresholds.csv"), "rb") as f:
        got = f.read()
    with open(os.path.join(work, "threshold_local", "thresholds.csv"), "rb") as f:
        assert got == f.read()
    rounds = [line for line in array.stderr.splitlines() if line.startswith("sweep: --threshold: round ")]
    arrays = [line for line in array.stderr.splitlines() if line.startswith("sweep: job array ")]
    assert len(rounds) == len(arrays) == 1 + 2, array.stderr   # the two ends, then two halvings
    assert table(os.path.join(work, "threshold_array")) == table(os.path.join(work, "threshold_local"))


# an output folder whose name holds shell text and sbatch's file name
# patterns: the same table as a local sweep, and nothing of the text is run
def test_output_folder_named_with_shell_text(work, cluster, controller):
    odd = os.path.join(work, "odd %j %a 'q' $(touch pwned) ; `touch pwned` é")
    args = ["--phases", "30,60", "--seconds", "14", "--world", "none", "--controller", controller]
    local = sweep(cluster, *args, "--out", os.path.join(work, "odd_local"))
    assert local.returncode == 0, local.stderr
    array = sweep(cluster, *args, "--slurm", "--out", odd)
    assert array.returncode == 0, array.stderr
    assert table(odd) == table(os.path.join(work, "odd_local"))
    assert not [d for d, _, files in os.walk(work) if "pwned" in files], "the folder's name was run as shell code"
    assert os.path.isfile(os.path.join(odd, "slurm", "task_1.out"))
    assert os.path.isfile(os.path.join(odd, "slurm", "task_2.out"))


def digests(folder):
    found = {}
    for d, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(d, name), "rb") as f:
                found[os.path.relpath(os.path.join(d, name), folder)] = hashlib.md5(f.read()).hexdigest()
    return found


# an array sbatch refuses leaves the earlier sweep in the folder as it was
def test_refused_array_leaves_the_earlier_sweep(work, cluster, killed_run):
    args = killed_run[0]
    before = digests(os.path.join(work, "array"))
    r = sweep(cluster, *args, "--slurm", "--partition", "nonexistent", "--out", os.path.join(work, "array"))
    assert r.returncode == 1, r.stderr
    assert any(line.startswith("sweep: sbatch refused the job array: ") for line in r.stderr.splitlines()), r.stderr
    assert digests(os.path.join(work, "array")) == before, "the earlier sweep's files changed"


# a task that reads another folder than the submitter's refuses to run
def test_task_on_a_folder_it_cannot_see(work, killed_run):
    r = run(["bash", os.path.join(work, "array", "slurm", "task.sh"), os.path.join(work, "local"), "1", "0123"],
            env=dict(clean_env(), SLURM_ARRAY_TASK_ID="1"))
    said = r.stdout + r.stderr
    assert r.returncode == 2, said
    assert said.startswith(f"sweep task 1: cannot see the sweep's output folder {work}/local on ") and \
        "file system the nodes share" in said, said


# a run that ends in order on the signal that reaches its whole task (as
# scancel's does) keeps its own status: the task's wait is cut short by the
# signal, and the run may be gone by the time the task looks (a race: tried
# twenty times, each of which gave 143 about half the time)
def test_run_ending_in_order_on_the_tasks_sigterm(work, killed_run):
    term = os.path.join(work, "term")
    os.makedirs(term, exist_ok=True)
    with open(os.path.join(term, "token"), "w") as f:
        f.write("0123\n")
    argv = [term, "none.txt", "perl", "-e", '$SIG{TERM} = sub { exit 0 }; kill "TERM", -getpgrp(); sleep 5']
    with open(os.path.join(term, "run_1.argv"), "w") as f:
        f.write("".join(a + "\0" for a in argv))
    got = []
    for _ in range(20):
        status_file = os.path.join(term, "run_1.status")
        if os.path.exists(status_file):
            os.remove(status_file)
        subprocess.run(["setsid", "-w", "bash", os.path.join(work, "array", "slurm", "task.sh"), term, "1", "0123"],
                       env=dict(clean_env(), SLURM_ARRAY_TASK_ID="1"), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with open(status_file) as f:
                got.append(f.read().split(" ")[0].strip())
        except OSError:
            got.append("none")
    assert got == ["0"] * 20, f"statuses {got}, expected 0 each time"


# a task that cannot start (here: its error file cannot be opened, as on a
# node without the folder) keeps its run in the table with Slurm's reason
# (Slurm 22.05 gives the reason JobLaunchFailure; others may word it otherwise)
def test_task_that_cannot_start(work, cluster, controller):
    out = os.path.join(work, "unstarted")
    r = sweep(cluster, "--phases", "30", "--seconds", "14", "--world", "none", "--controller", controller, "--slurm",
              "--sbatch-option=--error=/nonexistent/task_%a.err", "--out", out)
    assert r.returncode == 1, r.stderr
    got = table(out)
    assert got.startswith(f"{HEADER}\n30,,,,0,0,failed: Slurm task 1 ended FAILED ") and \
        f" before this run and left nothing in {out} " in got, got


def job_of(stderr_path):
    with open(stderr_path) as f:
        for line in f:
            if line.startswith("sweep: job array "):
                return line[len("sweep: job array "):].split(":")[0]
    return None


# SIGTERM to the sweep cancels the array: its runs are interrupted, the table
# is still written, the tasks leave the queue
def test_sigterm_to_the_sweep_cancels_the_array(work, cluster):
    slow = executable(os.path.join(work, "slow"), "#!/usr/bin/env bash\nexec sleep 120\n")
    out = os.path.join(work, "cancel")
    with open(os.path.join(work, "cancel.err"), "w") as err:
        p = subprocess.Popen([SWEEP, "--phases", "30,60", "--seconds", "14", "--world", "none", "--controller", slow,
                              "--slurm", "--out", out], env=clean_env(SLURM_CONF=cluster[0]),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            for _ in range(150):
                if all(os.path.exists(os.path.join(out, "slurm", f"task_{t}.started")) for t in (1, 2)):
                    break
                time.sleep(0.1)
            p.send_signal(signal.SIGTERM)
            status = p.wait(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    with open(os.path.join(work, "cancel.err")) as f:
        said = f.read()
    assert status == 130, said
    assert table(out) == f"{HEADER}\n30,,,,0,0,interrupted\n60,,,,0,0,interrupted\n"
    job = job_of(os.path.join(work, "cancel.err"))
    assert job, said
    queue = run(["squeue", "-h", "-j", job, "-o", "%T"], env=clean_env(SLURM_CONF=cluster[0])).stdout.split()
    assert [s for s in queue if s != "COMPLETING"] == [], f"job {job} still has tasks in the queue: {queue}"
    assert f"interrupted: cancelling job array {job}" in said


# a run that ends in order at the time limit keeps its own status: Slurm then
# sends SIGTERM to every process of the task, as scancel --full does
def test_run_at_the_time_limit_ends_in_order(work, cluster, controller):
    out = os.path.join(work, "limit")
    with open(os.path.join(work, "limit.err"), "w") as err:
        p = subprocess.Popen([SWEEP, "--phases", "30", "--seconds", "1e9", "--world", WORLD, "--controller",
                              controller, "--slurm", "--out", out], env=clean_env(SLURM_CONF=cluster[0]),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            console = os.path.join(out, "phase_30", "console.txt")
            for _ in range(150):
                if os.path.exists(console) and os.path.getsize(console):
                    break
                time.sleep(0.1)
            job = job_of(os.path.join(work, "limit.err"))
            run(["scancel", "--full", "--signal=TERM", str(job)], env=clean_env(SLURM_CONF=cluster[0]))
            status = p.wait(timeout=120)
        finally:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                p.wait(timeout=60)
    with open(os.path.join(work, "limit.err")) as f:
        said = f.read()
    assert status == 1, said
    assert any(line.startswith("30,") and line.endswith(",interrupted") for line in table(out).splitlines()), \
        table(out)


# last: no array's files are left aside anywhere in the sweeps' folders
def test_no_array_files_left_aside(work, cluster):
    left = [os.path.join(d, n) for d, dirs, files in os.walk(work) if d.count(os.sep) - work.count(os.sep) < 3
            for n in dirs + files if n.startswith(".slurm.")]
    assert left == [], "array files left aside: " + " ".join(left)
