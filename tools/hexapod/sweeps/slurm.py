"""The Slurm runner: a sweep's runs as one job array (sbatch --array) that
the sweep waits for; a stop cancels the array (scancel), waits for the runs
in progress to end in order and counts every run that had not ended as
interrupted, so the table of what finished is still written.
"""

import os
import shutil
import tempfile
import time
from pathlib import Path

from ..base import cli, processes
from ..io import files, provenance, safeio
from ..io.runfolder import RunFolder
from . import pool
from .runs import PROG, Measuring, Progress, console_last_line, judge, judge_interrupted, unknown_sim_settings

# The array's files, in OUT/slurm: run_<n>.argv (run n's record: its folder,
# its run summary's name and then env's arguments that make it, each
# followed by a NUL; the task passes them as arguments, so no character in
# them is ever read as shell code), commands.sh (line n: run n as one shell
# line, as --print-commands prints it; for reading and trying a run by hand,
# the tasks do not read it), task.sh (fixed: task i makes runs
# (i-1)*R+1 .. i*R), token (the submitter's random text: a task that reads
# another text, or none, is not looking at the submitter's folder), and
# what the tasks write: task_<i>.out (their output; task_<OFFSET>+<i>.out
# for task i of an array after the first, whose tasks are the sweep's
# OFFSET+1 on: sbatch numbers each array's tasks from 1), task_<i>.started and
# task_<i>.done (the node's name), run_<n>.status ("EXIT_STATUS SECONDS"),
# and for a moment run_<n>.exit (the run's status as its own subshell saw it).
SLURM_FOLDER = "slurm"
SLURM_TASK_SCRIPT = r"""#!/bin/bash
# one task of a sweep's job arrays: runs FIRST..LAST, each from its record run_<n>.argv
#   task.sh FOLDER RUNS_PER_TASK TOKEN [OFFSET]
# (OFFSET: the tasks of the sweep's arrays before this one; task i of this array is the sweep's task OFFSET+i)
folder=$1 per=$2 token=$3 offset=${4:-0}
id=$((offset + ${SLURM_ARRAY_TASK_ID:?not started by sbatch --array}))
host=$(hostname)
if [[ "$(cat -- "$folder/token" 2>/dev/null)" != "$token" ]]; then
  echo "sweep task $id: cannot see the sweep's output folder $folder on $host:" \
    "it must be on a file system the nodes share, at the same path" >&2
  exit 2
fi
echo "$host" >"$folder/task_$id.started"
# scancel or the time limit: the run in progress ends in order (it has the
# signal too), then the task
trap 'stop=1' TERM
stop=0
for ((n = (id - 1) * per + 1; n <= id * per && stop == 0; n++)); do
  # the record: the run's folder, its run summary, then env's arguments
  run=()
  [[ -f "$folder/run_$n.argv" ]] && mapfile -d '' -t run <"$folder/run_$n.argv"
  ((${#run[@]} > 2)) || break
  begun=$(date +%s.%N)
  # the run's status as a subshell of its own sees it: this shell's wait is
  # cut short by the signal, and by then bash may have reaped the run and
  # lost its status; a foreground command's status survives the signal.
  # The subshell ignores the signal and runs env, which execs the
  # controller: no shell that the signal ends stands between them
  rm -f -- "$folder/run_$n.exit"
  (
    trap : TERM
    mkdir -p -- "${run[0]}" && cd -- "${run[0]}" && rm -f -- "${run[1]}" &&
      "${run[@]:2}" >console.txt 2>&1
    echo $? >"$folder/run_$n.exit"
  ) &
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
# seconds a stop waits for sbatch's answer, to cancel the array it took
SBATCH_ANSWER_SECONDS = 30.0
# a bash exit status above this is 128 + the number of the signal that killed the run
SHELL_SIGNALLED = 128


def slurm_tools():
    for tool in ("sbatch", "squeue", "scancel", "scontrol"):
        if shutil.which(tool) is None:
            raise cli.UsageError(f"--slurm: {tool} not found (Debian's slurm-client, or this cluster's "
                             "Slurm commands on PATH)")


# the sbatch options the sweep gives itself, by their short forms: another
# value of one would break the array (a different set of tasks, their output
# or folder elsewhere, a job id the sweep cannot read, a hold never released)
SWEEP_SBATCH_OPTIONS = {"--array": "-a", "--output": "-o", "--chdir": "-D", "--parsable": None,
                        "--hold": "-H"}
# sbatch's short options that take a value: the rest of their word is it
SBATCH_SHORT_WITH_VALUE = "aAbcdDeiJLMmnNopqStCFwxG"


def refuse_sweep_options(options):
    """a UsageError for an --sbatch-option that sbatch reads as one of
    SWEEP_SBATCH_OPTIONS: its own name, an abbreviation of it (sbatch takes
    any unambiguous one) or a short form, also inside a group such as -va"""
    shorts = {short[1]: name for name, short in SWEEP_SBATCH_OPTIONS.items() if short}
    for text in options:
        own = None
        if text.startswith("--"):
            given = text[2:].split("=", 1)[0]
            own = next((name for name in SWEEP_SBATCH_OPTIONS if given and name[2:].startswith(given)), None)
        elif text.startswith("-"):
            for letter in text[1:]:
                own = shorts.get(letter)
                if own or letter in SBATCH_SHORT_WITH_VALUE:
                    break
        if own:
            raise cli.UsageError(f"--sbatch-option '{shown(text)}': sbatch reads it as {own}, which the "
                                 "sweep sets itself")


def shown(text):
    """text on one line: backslash, newline, carriage return and NUL escaped"""
    for char, escaped in (("\\", "\\\\"), ("\n", "\\n"), ("\r", "\\r"), ("\0", "\\0")):
        text = text.replace(char, escaped)
    return text


def refuse_unsafe_text(args, controller, worlds, given_to="a Slurm task"):
    """a UsageError for a newline or NUL in a path or name the sweep gives a
    task (or prints as one line per run), and for a Slurm task a backslash
    in the output folder (sbatch reads one in the tasks' output file name as
    an escape and loses the task number)"""
    out = os.path.abspath(args.out)
    if args.worlds is not None:
        world_origin = "--worlds"
    else:
        world_origin = "--world" if args.world is not None else "HEXAPOD_SIM_WORLD"
    if args.controller:
        controller_origin = "--controller"
    else:
        controller_origin = "HEXAPOD_CONTROLLER" if os.environ.get("HEXAPOD_CONTROLLER") else "the controller"
    given = [("--out", out), (controller_origin, controller)]
    given += [(world_origin, world.setting) for world in worlds if world.setting]
    given += [("environment variable", name) for name in unknown_sim_settings()]
    for origin, text in given:
        for char, problem in (("\n", "a newline"), ("\0", "a NUL")):
            if char in text:
                raise cli.UsageError(f"{origin} '{shown(text)}': holds {problem}, which the sweep "
                                     f"does not give {given_to}")
    if given_to == "a Slurm task" and "\\" in out:
        raise cli.UsageError(f"--out '{shown(out)}': holds a backslash, which sbatch reads in the "
                             "tasks' output file name as an escape")


def sbatch_arguments(args, tasks, folder, offset=0, after=None):
    """the sbatch command of one of the sweep's arrays, tasks long, its tasks
    the sweep's offset+1 on, as argv: every user text is its own element;
    the array is held until its folder is in place. after: the job id of the
    array before it, which it waits for where --jobs caps the tasks at a time
    (each array's own cap would otherwise add up)"""
    array = f"1-{tasks}" + (f"%{args.jobs}" if args.jobs_given else "")
    # a % in the folder's name is written %% in sbatch's file name pattern
    output = Path(folder.replace("%", "%%"), f"task_{offset}+%a.out" if offset else "task_%a.out")
    argv = ["sbatch", "--parsable", "--hold", f"--array={array}", "--job-name=sweep",
            f"--output={output}", f"--chdir={folder}"]
    if after is not None:
        argv.append(f"--dependency=afterany:{after}")
    for option, value in (("--partition", args.partition), ("--time", args.time_limit),
                          ("--account", args.account)):
        if value is not None:
            argv.append(f"{option}={value}")
    argv.extend(args.sbatch_option)
    return argv


# Slurm's own MaxArraySize, where scontrol show config does not say: the
# highest task index of an array is one less
DEFAULT_MAX_ARRAY_SIZE = 1001


def max_array_size():
    """(the cluster's MaxArraySize, whether scontrol show config said it)"""
    done = processes.run(["scontrol", "show", "config"])
    for line in done.stdout.splitlines() if done.returncode == 0 else []:
        key, _, value = line.partition("=")
        if key.strip() == "MaxArraySize" and value.strip().isdigit() and int(value.strip()) >= 2:
            return int(value.strip()), True
    return DEFAULT_MAX_ARRAY_SIZE, False


def split_tasks(tasks, size):
    """the sweep's tasks as arrays that fit a MaxArraySize of size (task
    indices 1 to size - 1): [(offset, tasks)], each array's tasks the
    sweep's offset+1 to offset+tasks"""
    most = size - 1
    return [(offset, min(most, tasks - offset)) for offset in range(0, tasks, most)]


def split_line(arrays, size, said):
    """the one line that says how the sweep's tasks are split into job
    arrays (Array), None for one array"""
    if len(arrays) == 1:
        return None
    where = (f"the cluster's MaxArraySize is {size}" if said
             else f"scontrol show config names no MaxArraySize: Slurm's default {size} taken")
    return (f"{sum(a.tasks for a in arrays)} tasks split into {len(arrays)} job arrays of at most {size - 1} "
            f"tasks ({where}): " + "; ".join(f"job {a.job}: tasks {a.offset + 1} to {a.offset + a.tasks}" for a in arrays))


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


class Array:
    """one job array of the sweep: its job id and the sweep's tasks it runs,
    offset+1 to offset+tasks (its own indices 1 to tasks)"""

    def __init__(self, job, offset, tasks):
        self.job, self.offset, self.tasks = job, offset, tasks


class SlurmArray:
    """the submitted arrays (Array) of the sweep's tasks: what the queue says
    of each task, by the sweep's number of it"""

    def __init__(self, arrays, per):
        self.arrays = arrays
        self.jobs = [a.job for a in arrays]
        self.tasks = sum(a.tasks for a in arrays)
        self.per = per
        self.state = {}      # task -> (state, reason) as squeue last said
        self.gone_jobs = set()   # the arrays squeue no longer knows
        self.queried = 0.0
        self.noticed = {}    # task -> when it was first seen ended without all its runs

    @property
    def job(self):
        """the arrays' job ids as one text"""
        return ", ".join(self.jobs)

    def task_of(self, n):
        return (n - 1) // self.per + 1

    def output(self, task):
        """the name of the task's output file (sbatch's --output of its array)"""
        array = self.array_of(task)
        return f"task_{array.offset}+{task - array.offset}.out" if array.offset else f"task_{task}.out"

    def array_of(self, task):
        return next(a for a in reversed(self.arrays) if a.offset < task)

    @property
    def gone(self):
        """squeue no longer knows any of the arrays"""
        return len(self.gone_jobs) == len(self.arrays)

    def query(self):
        """ask squeue for the tasks' states, at most every two seconds, one
        array at a time: one that squeue no longer knows (its tasks ended
        MinJobAge ago) is no answer for the others"""
        now = time.monotonic()
        if now - self.queried < 2.0:
            return
        self.queried = now
        for array in self.arrays:
            if array.job in self.gone_jobs:
                continue
            done = processes.run(["squeue", "-h", "-r", "-t", "all", "-j", array.job, "-o", "%K|%T|%r"])
            if done.returncode != 0:
                if "Invalid job id" in done.stderr:
                    self.gone_jobs.add(array.job)
                continue
            for line in done.stdout.splitlines():
                fields = line.strip().split("|")
                if len(fields) == 3 and fields[0].isdigit():
                    self.state[array.offset + int(fields[0])] = (fields[1], fields[2])

    def ended(self, task):
        return self.array_of(task).job in self.gone_jobs or self.state.get(task, ("", ""))[0] in SLURM_ENDED

    def given_up(self, task, done):
        """True once a task has ended for SLURM_GRACE seconds (a shared file
        system may show its last files late), or said it is done"""
        if done:
            return True
        if not self.ended(task):
            return False
        first = self.noticed.setdefault(task, time.monotonic())
        return time.monotonic() - first > SLURM_GRACE


def check(args, controller, worlds):
    """what --slurm needs before anything is written: the Slurm commands,
    paths and names a task can be given, no option the sweep sets itself"""
    slurm_tools()
    refuse_unsafe_text(args, controller, worlds)
    refuse_sweep_options(args.sbatch_option)


def write_array_files(folder, runs, controller, seconds, token):
    for n, run in enumerate(runs, start=1):
        record = [os.path.abspath(run.folder), Path(run.summary).name]
        record += run.env_argv(controller, seconds)
        safeio.write_bytes(Path(folder, f"run_{n}.argv"), b"".join(os.fsencode(field) + b"\0" for field in record))
    safeio.write_text(Path(folder, "commands.sh"),
                      "".join(run.command_line(controller, seconds) + "\n" for run in runs))
    safeio.write_text(Path(folder, "task.sh"), SLURM_TASK_SCRIPT, mode=0o777)
    safeio.write_text(Path(folder, "token"), token + "\n")


def remove_tree(path):
    """path and all below it; a link is removed itself, never followed"""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def put_in_place(aside, folder):
    """the folder made aside becomes folder; what was there is removed"""
    out = Path(folder).parent
    earlier = None
    if os.path.isdir(folder) and not os.path.islink(folder):
        earlier = tempfile.mkdtemp(prefix=".slurm.earlier.", dir=out)
        os.rename(folder, earlier)
    elif os.path.lexists(folder):
        os.remove(folder)
    try:
        os.rename(aside, folder)
    except OSError:
        if earlier is not None:
            os.rename(earlier, folder)
        raise
    if earlier is not None:
        remove_tree(earlier)


def submit(runs, controller, args, out, tasks, record):
    """the job arrays of the sweep's tasks, as many as the cluster's
    MaxArraySize needs, each held, then released once their folder is in
    place: an earlier sweep's array files, record (sweep.json) and runs stay
    as they were until sbatch has taken every array (one it refuses cancels
    those it took); the arrays (Array) and the line that says the split"""
    folder = str(Path(out, SLURM_FOLDER))
    per = args.runs_per_task
    token = os.urandom(16).hex()
    size, said = max_array_size()
    arrays = []
    aside = tempfile.mkdtemp(prefix=".slurm.new.", dir=out)
    try:
        write_array_files(aside, runs, controller, args.seconds, token)
        for offset, count in split_tasks(tasks, size):
            # sbatch reads the script when it is given it: the one made aside
            argv = (sbatch_arguments(args, count, folder, offset, arrays[-1].job if arrays and args.jobs_given
                                     else None)
                    + [str(Path(aside, "task.sh")), folder, str(per), token, str(offset)])
            # a stop while sbatch runs waits for its answer: the array it may
            # have taken is then cancelled, not left held in the queue unknown
            submitted, stopped = processes.run_to_end(argv, SBATCH_ANSWER_SECONDS)
            job = submitted.stdout.strip().split(";")[0]
            if submitted.returncode == 0 and job.isdigit():
                arrays.append(Array(job, offset, count))
            if stopped is not None:
                if arrays:
                    cli.say(PROG, f"interrupted: cancelling job array {', '.join(a.job for a in arrays)}, "
                            "which sbatch took as the stop came")
                raise stopped
            if submitted.returncode != 0 or not job.isdigit():
                why = " ".join(submitted.stderr.split()) or f"exit status {submitted.returncode}"
                raise cli.Failure(f"sbatch refused the job array: {why}")
    except BaseException:
        if arrays:
            processes.run(["scancel", *(a.job for a in arrays)])
        remove_tree(aside)
        raise
    try:
        put_in_place(aside, folder)
        provenance.write_sweep(out, record)
        prepare_runs(runs, controller, args.seconds)
        for array in arrays:
            released = processes.run(["scontrol", "release", array.job])
            if released.returncode != 0:
                why = " ".join(released.stderr.split()) or f"exit status {released.returncode}"
                raise cli.Failure(f"scontrol release {array.job} failed: {why}")
    except BaseException:
        processes.run(["scancel", *(a.job for a in arrays)])
        if os.path.isdir(aside):
            remove_tree(aside)
        raise
    return arrays, split_line(arrays, size, said)


def prepare_run(run, controller, seconds):
    """a run's folder cleared and its run.json written (in a worker): the
    host and start time of a task's run are the submission's"""
    run.clear()
    run.write_record(controller, seconds)


def prepare_runs(runs, controller, seconds):
    """every run's folder cleared and its run.json written before the arrays
    are released, in a pool of workers: a run's record takes a few
    milliseconds (its world's files are looked up), a minute for ten
    thousand one after another while the arrays wait. A run that cannot be
    prepared (a full disk) is a Failure naming it"""
    with pool.Pool(len(os.sched_getaffinity(0))) as workers:
        for n, run in enumerate(runs):
            workers.submit(n, prepare_run, run, controller, seconds)
        while workers.busy():
            for n, ok, value in workers.results(timeout=0.25):
                if not ok:
                    raise cli.Failure(f"cannot prepare {runs[n].title}: {value}")
    for run in runs:
        run.seconds = seconds   # as write_record notes it, here too


def run_slurm(runs, controller, args, record, tool=None, after=None):
    """submit the runs as one job array and wait for it, the sweep recorded
    (sweep.json's object record) once sbatch has taken it; False when
    interrupted"""
    out = os.path.abspath(args.out)
    folder = Path(out, SLURM_FOLDER)
    per = args.runs_per_task
    tasks = (len(runs) + per - 1) // per
    arrays, split = submit(runs, controller, args, out, tasks, record)
    array = SlurmArray(arrays, per)
    job = array.job

    progress = Progress(len(runs))
    kind = file_system_type(out)
    progress.say(f"job array{'s' if len(arrays) > 1 else ''} {job}: {len(runs)} run{'s' if len(runs) != 1 else ''} "
                 f"of {cli.number_text(args.seconds)} s in {tasks} task{'s' if tasks != 1 else ''}, in {out}")
    if split:
        progress.say(split)
    if kind in LOCAL_FILE_SYSTEMS:
        progress.say(f"note: {out} is on a local file system ({kind}): right for a one-machine "
                     "cluster; tasks on other nodes cannot see it and fail saying so")
    waiting = dict(enumerate(runs, start=1))
    measuring = Measuring(args.jobs, progress.finished, tool, after)
    try:
        while waiting:
            array.query()
            # one listing a round: the folder may be on a slow network file system
            present = set(os.listdir(folder))
            for n, run in list(waiting.items()):
                task = array.task_of(n)
                status_file = folder / f"run_{n}.status"
                done = f"task_{task}.done" in present
                # a listing taken while the tasks add and rename files may
                # leave out a name it would have shown a moment before or
                # after (a folder of ten thousand runs' files takes a while
                # to list): a task said to be done or ended is asked of its
                # run's status file by name before its run counts as not made
                if f"run_{n}.status" in present or (done or task in array.noticed) and status_file.is_file():
                    read_run_status(run, status_file)
                elif array.given_up(task, done):
                    run.slurm_failure = slurm_failure(array, task, folder, out)
                    run.task_output = str(folder / array.output(task))
                else:
                    continue
                del waiting[n]
                judge(run, measure_now=False)
                measuring.add(run)
            measuring.collect()
            progress.running = sum(1 for n in waiting if f"task_{array.task_of(n)}.started" in present)
            progress.pending = len(waiting) - progress.running
            progress.draw()
            time.sleep(0.2)
        measuring.finish()
    except KeyboardInterrupt:
        measuring.stop()
        progress.say(f"interrupted: cancelling job array{'s' if len(arrays) > 1 else ''} {job}")
        processes.run(["scancel", *array.jobs])
        # the runs in progress end in order; wait for their status files
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not array.gone and \
                not all(array.ended(i) for i in range(1, tasks + 1)):
            array.queried = 0.0
            array.query()
            time.sleep(0.5)
        # as in a local sweep, every run that had not ended counts as interrupted
        def read(run):
            status_file = folder / f"run_{number[run]}.status"
            if status_file.is_file():
                read_run_status(run, status_file)
        number = {run: n for n, run in waiting.items()}
        judge_interrupted(waiting.values(), read, tool)
        progress.clear()
        return False
    progress.clear()
    return True


def read_run_status(run, path):
    try:
        # the tasks' file, read as a run folder's is: a FIFO planted there never blocks
        fields = RunFolder(Path(path).parent).read_text(Path(path).name).split()
        status = int(fields[0])
    except (files.BadFile, OSError, IndexError, ValueError):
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
    said = console_last_line(Path(folder, array.output(task)))
    if said:
        return f"failed: Slurm task {task}: {said}"
    if state:
        why = f" ({reason})" if reason and reason != "None" else ""
        text = f"failed: Slurm task {task} ended {state}{why} before this run"
        if not Path(folder, f"task_{task}.started").is_file():
            text += f" and left nothing in {out} (is it on a file system the nodes share?)"
        return text
    return (f"failed: Slurm task {task} left no trace in {out} (is it on a file system "
            "the nodes share?)")
