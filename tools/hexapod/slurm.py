"""The Slurm runner: a sweep's runs as one job array (sbatch --array) that
the sweep waits for; a stop cancels the array (scancel), waits for the runs
in progress to end in order and counts every run that had not ended as
interrupted, so the table of what finished is still written.
"""

import os
import shutil
import time

from . import cli, processes, safeio
from .runs import Progress, console_last_line, judge, judge_interrupted

# The array's files, in OUT/slurm: commands.sh (line n makes run n, as
# --print-commands prints it), task.sh (fixed: task i makes runs
# (i-1)*R+1 .. i*R), token (the submitter's random text: a task that reads
# another text, or none, is not looking at the submitter's folder), and
# what the tasks write: task_<i>.out (their output), task_<i>.started and
# task_<i>.done (the node's name), run_<n>.status ("EXIT_STATUS SECONDS"),
# and for a moment run_<n>.exit (the run's status as its own subshell saw it).
SLURM_FOLDER = "slurm"
SLURM_TASK_SCRIPT = r"""#!/bin/bash
# one task of a sweep's job array: the runs of lines FIRST..LAST of commands.sh
#   task.sh FOLDER RUNS_PER_TASK TOKEN
folder=$1 per=$2 token=$3
id=${SLURM_ARRAY_TASK_ID:?not started by sbatch --array}
host=$(hostname)
if [[ "$(cat -- "$folder/token" 2>/dev/null)" != "$token" ]]; then
  echo "sweep task $id: cannot see the sweep's output folder $folder on $host:" \
    "it must be on a file system the nodes share, at the same path" >&2
  exit 2
fi
echo "$host" >"$folder/task_$id.started"
# scancel: the run in progress ends in order (it has the signal too), then the task
trap 'stop=1' TERM
stop=0
for ((n = (id - 1) * per + 1; n <= id * per && stop == 0; n++)); do
  line=$(sed -n "${n}p" -- "$folder/commands.sh")
  [[ -n "$line" ]] || break
  begun=$(date +%s.%N)
  # the run's status as a subshell of its own sees it: this shell's wait is
  # cut short by the signal, and by then bash may have reaped the run and
  # lost its status; a foreground command's status survives the signal
  rm -f -- "$folder/run_$n.exit"
  (trap : TERM; bash -c "$line"; echo $? >"$folder/run_$n.exit") &
  wait $!
  status=$?
  while kill -0 $! 2>/dev/null; do wait $!; status=$?; done
  [[ -s "$folder/run_$n.exit" ]] && status=$(<"$folder/run_$n.exit")
  rm -f -- "$folder/run_$n.exit"
  echo "$status $(date +%s.%N) $begun" >"$folder/run_$n.status.tmp" &&
    mv -f -- "$folder/run_$n.status.tmp" "$folder/run_$n.status"
done
echo "$host" >"$folder/task_$id.done"
"""
# task states after which a task makes no more runs (squeue %T)
SLURM_ENDED = ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED",
               "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE", "SPECIAL_EXIT", "REVOKED")
# seconds a run's status file may lag behind its task's end on a shared file system
SLURM_GRACE = 3.0
# a bash exit status above this is 128 + the number of the signal that killed the run
SHELL_SIGNALLED = 128


def slurm_tools():
    for tool in ("sbatch", "squeue", "scancel"):
        if shutil.which(tool) is None:
            raise cli.UsageError(f"--slurm: {tool} not found (Debian's slurm-client, or this cluster's "
                             "Slurm commands on PATH)")


def sbatch_arguments(args, tasks, folder):
    """the sbatch command as argv: every user text is its own element"""
    array = f"1-{tasks}" + (f"%{args.jobs}" if args.jobs_given else "")
    argv = ["sbatch", "--parsable", f"--array={array}", "--job-name=sweep",
            f"--output={os.path.join(folder, 'task_%a.out')}", f"--chdir={folder}"]
    for option, value in (("--partition", args.partition), ("--time", args.time_limit),
                          ("--account", args.account)):
        if value is not None:
            argv.append(f"{option}={value}")
    argv.extend(args.sbatch_option)
    return argv


def file_system_type(path):
    """the type of the mounted file system holding path, "" when unknown"""
    best, kind = "", ""
    try:
        with open("/proc/self/mounts", encoding="utf-8", errors="replace") as f:
            for line in f:
                fields = line.split()
                if len(fields) < 3:
                    continue
                point = fields[1].replace("\\040", " ")
                if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                    best, kind = point, fields[2]
    except OSError:
        pass
    return kind


LOCAL_FILE_SYSTEMS = ("ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "overlay", "f2fs", "vfat", "zfs")


class SlurmArray:
    """the submitted array: its job id, tasks and what the queue says of them"""

    def __init__(self, job, tasks, per):
        self.job = job
        self.tasks = tasks
        self.per = per
        self.state = {}      # task id -> (state, reason) as squeue last said
        self.gone = False    # squeue no longer knows the job
        self.queried = 0.0
        self.noticed = {}    # task id -> when it was first seen ended without all its runs

    def task_of(self, n):
        return (n - 1) // self.per + 1

    def query(self):
        """ask squeue for the tasks' states, at most every two seconds"""
        now = time.monotonic()
        if now - self.queried < 2.0:
            return
        self.queried = now
        done = processes.run(["squeue", "-h", "-r", "-t", "all", "-j", self.job, "-o", "%K|%T|%r"])
        if done.returncode != 0:
            if "Invalid job id" in done.stderr:
                self.gone = True
            return
        for line in done.stdout.splitlines():
            fields = line.strip().split("|")
            if len(fields) == 3 and fields[0].isdigit():
                self.state[int(fields[0])] = (fields[1], fields[2])

    def ended(self, task):
        return self.gone or self.state.get(task, ("", ""))[0] in SLURM_ENDED

    def given_up(self, task, done):
        """True once a task has ended for SLURM_GRACE seconds (a shared file
        system may show its last files late), or said it is done"""
        if done:
            return True
        if not self.ended(task):
            return False
        first = self.noticed.setdefault(task, time.monotonic())
        return time.monotonic() - first > SLURM_GRACE


def run_slurm(runs, controller, args):
    """submit the runs as one job array and wait for it; False when interrupted"""
    out = os.path.abspath(args.out)
    folder = os.path.join(out, SLURM_FOLDER)
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(folder):
        os.remove(os.path.join(folder, entry))
    for run in runs:
        run.clear()
    safeio.write_text(os.path.join(folder, "commands.sh"),
                      "".join(run.command_line(controller, args.seconds) + "\n" for run in runs))
    safeio.write_text(os.path.join(folder, "task.sh"), SLURM_TASK_SCRIPT, mode=0o777)
    token = os.urandom(16).hex()
    safeio.write_text(os.path.join(folder, "token"), token + "\n")

    per = args.runs_per_task
    tasks = (len(runs) + per - 1) // per
    argv = sbatch_arguments(args, tasks, folder) + [os.path.join(folder, "task.sh"), folder, str(per), token]
    submitted = processes.run(argv)
    job = submitted.stdout.strip().split(";")[0]
    if submitted.returncode != 0 or not job.isdigit():
        why = " ".join(submitted.stderr.split()) or f"exit status {submitted.returncode}"
        raise cli.Failure(f"sbatch refused the job array: {why}")
    array = SlurmArray(job, tasks, per)

    progress = Progress(len(runs))
    kind = file_system_type(out)
    progress.say(f"job array {job}: {len(runs)} run{'s' if len(runs) != 1 else ''} of "
                 f"{cli.number_text(args.seconds)} s in {tasks} task{'s' if tasks != 1 else ''}, in {out}")
    if kind in LOCAL_FILE_SYSTEMS:
        progress.say(f"note: {out} is on a local file system ({kind}): right for a one-machine "
                     "cluster; tasks on other nodes cannot see it and fail saying so")
    waiting = dict(enumerate(runs, start=1))
    try:
        while waiting:
            array.query()
            # one listing a round: the folder may be on a slow network file system
            present = set(os.listdir(folder))
            for n, run in list(waiting.items()):
                task = array.task_of(n)
                status_file = os.path.join(folder, f"run_{n}.status")
                if f"run_{n}.status" in present or os.path.isfile(status_file) and task in array.noticed:
                    read_run_status(run, status_file)
                elif array.given_up(task, f"task_{task}.done" in present):
                    run.slurm_failure = slurm_failure(array, task, folder, out)
                    run.task_output = os.path.join(folder, f"task_{task}.out")
                else:
                    continue
                del waiting[n]
                judge(run)
                progress.finished(run)
            progress.running = sum(1 for n in waiting if f"task_{array.task_of(n)}.started" in present)
            progress.pending = len(waiting) - progress.running
            progress.draw()
            time.sleep(0.2)
    except KeyboardInterrupt:
        progress.say(f"interrupted: cancelling job array {job}")
        processes.run(["scancel", job])
        # the runs in progress end in order; wait for their status files
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not array.gone and \
                not all(array.ended(i) for i in range(1, tasks + 1)):
            array.queried = 0.0
            array.query()
            time.sleep(0.5)
        # as in a local sweep, every run that had not ended counts as interrupted
        def read(run):
            status_file = os.path.join(folder, f"run_{number[run]}.status")
            if os.path.isfile(status_file):
                read_run_status(run, status_file)
        number = {run: n for n, run in waiting.items()}
        judge_interrupted(waiting.values(), read)
        progress.clear()
        return False
    progress.clear()
    return True


def read_run_status(run, path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            fields = f.read().split()
        status = int(fields[0])
    except (OSError, IndexError, ValueError):
        run.slurm_failure = f"failed: {path}: not a run's status"
        return
    run.exit_status = -(status - SHELL_SIGNALLED) if SHELL_SIGNALLED < status < SHELL_SIGNALLED + 65 else status
    try:
        run.wall = float(fields[1]) - float(fields[2])
    except (IndexError, ValueError):
        run.wall = 0.0


def slurm_failure(array, task, folder, out):
    """why a run of an ended task has no status: its task's last word"""
    state, reason = array.state.get(task, ("", ""))
    said = console_last_line(os.path.join(folder, f"task_{task}.out"))
    if said:
        return f"failed: Slurm task {task}: {said}"
    if state:
        why = f" ({reason})" if reason and reason != "None" else ""
        text = f"failed: Slurm task {task} ended {state}{why} before this run"
        if not os.path.isfile(os.path.join(folder, f"task_{task}.started")):
            text += f" and left nothing in {out} (is it on a file system the nodes share?)"
        return text
    return (f"failed: Slurm task {task} left no trace in {out} (is it on a file system "
            "the nodes share?)")
