"""The local sweep under stops, broken outputs, a busy or spoiled output
folder and hostile numbers: every row is a run this sweep made, the table of
what finished is written, and no controller is left behind.

The controller is a wrapper of the real one (HEXAPOD_TEST_CONTROLLER) that
notes its pid in PIDS and, for the phases in LINGER, stays after its run
until it is stopped; every child of a sweep runs inside the test's folder,
so what is left is found by the working folders in /proc."""
import json
import os
import pty
import signal
import subprocess
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "sweep")
CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")
HEADER = "phase,mean,min,max,runs,averages,status"

needs_controller = pytest.mark.skipif(not CONTROLLER, reason="HEXAPOD_TEST_CONTROLLER not set")


@pytest.fixture
def work(tmp_path):
    """the test's folder: the controller wrapper, the PIDS file, and the sweeps' outputs"""
    wrapper = tmp_path / "controller"
    wrapper.write_text(
        "#!/bin/bash\n"
        'echo $$ >> "$PIDS"\n'
        f'"{CONTROLLER}" "$@" || exit\n'
        '[[ ,$LINGER, == *,$1,* ]] && { trap "sleep $LINGER_ON_TERM; exit 1" TERM; sleep 60 & wait; }\n'
        "exit 0\n")
    wrapper.chmod(0o755)
    yield tmp_path
    left = leftovers(tmp_path)
    for pid in left:
        with_suppressed(os.kill, pid, signal.SIGKILL)
    assert not left, f"processes left in {tmp_path}: {left}"


def with_suppressed(call, *arguments):
    try:
        call(*arguments)
    except OSError:
        pass


def leftovers(folder, within=3.0):
    """the live processes whose working folder is inside folder, once they
    have had within seconds to end"""
    folder = str(folder)
    deadline = time.monotonic() + within
    while True:
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                cwd = os.readlink(f"/proc/{entry}/cwd")
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if (cwd == folder or cwd.startswith(folder + "/")) and state != "Z":
                found.append(int(entry))
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def sweep_argv(work, *arguments, out="out", phases="30,60,90", seconds="14"):
    return [SWEEP, "--phases", phases, "--seconds", seconds, "--world", "none", "--out", str(work / out),
            "--controller", str(work / "controller"), *arguments]


def environment(work, linger="", on_term="0"):
    env = dict(os.environ, PIDS=str(work / "pids"), LINGER=linger, LINGER_ON_TERM=on_term,
               HEXAPOD_SIM_GPS_VELOCITY="0.3,0,0.4")
    env.pop("HEXAPOD_SIM_WORLD", None)
    return env


def start_sweep(work, argv, linger="", on_term="0", **popen):
    popen.setdefault("stdout", subprocess.DEVNULL)
    popen.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen(argv, cwd=work, env=environment(work, linger, on_term), text=True, **popen)


def run_sweep(work, argv, **env):
    return subprocess.run(argv, cwd=work, env=environment(work, **env), capture_output=True, text=True,
                          timeout=60)


def wait_for_pids(work, count, within=20.0):
    """the pids of the first count controllers, once that many have started"""
    path = work / "pids"
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        pids = path.read_text().split() if path.exists() else []
        if len(pids) >= count:
            time.sleep(0.3)   # each has made its run and lingers
            return [int(p) for p in pids]
        time.sleep(0.05)
    raise AssertionError(f"{count} controllers never started")


def rows(work, out="out"):
    lines = (work / out / "sweep.csv").read_text().splitlines()
    assert lines[0] == HEADER
    return [line.split(",") for line in lines[1:]]


def assert_orderly_stop(sweep, err):
    assert sweep.returncode == 130, err
    assert "Traceback" not in err and "Error" not in err, err


def stop_a_sweep_over_an_earlier_one(work):
    """a whole sweep of 30, 60 and 90, then one into its folder stopped
    while its first run walks: 60 and 90 never start"""
    first = run_sweep(work, sweep_argv(work))
    assert first.returncode == 0, first.stderr
    assert [r[6] for r in rows(work)] == ["ok", "ok", "ok"]
    (work / "pids").unlink()
    sweep = start_sweep(work, sweep_argv(work, "--jobs", "1"), linger="30")
    wait_for_pids(work, 1)
    sweep.send_signal(signal.SIGINT)
    _, err = sweep.communicate(timeout=30)
    assert_orderly_stop(sweep, err)


@needs_controller
def test_rows_a_stop_left_unstarted_carry_no_numbers_of_an_earlier_sweep(work):
    stop_a_sweep_over_an_earlier_one(work)
    got = rows(work)
    assert got[0][0] == "30" and got[0][6] == "interrupted"
    for row in got[1:]:
        assert row[1:6] == ["", "", "", "0", "0"] and row[6] == "not started", row


def read_json(path):
    with open(path) as f:
        return json.load(f)


@needs_controller
def test_collect_after_a_stopped_sweep_reads_no_earlier_sweeps_run_as_its_own(work):
    stop_a_sweep_over_an_earlier_one(work)
    out = work / "out"
    record = read_json(out / "sweep.json")
    assert {"sweep_id", "started", "command", "plan"} <= set(record) and record["started"].endswith("Z")
    assert {k: record["plan"][k] for k in ("phases", "worlds", "seeds", "seconds")} == {
        "phases": [30.0, 60.0, 90.0], "worlds": ["none"], "seeds": [], "seconds": 14.0}
    assert read_json(out / "phase_30" / "run.json")["sweep_id"] == record["sweep_id"]
    earlier = read_json(out / "phase_60" / "run.json")["sweep_id"]
    assert earlier != record["sweep_id"]
    (out / "phase_90" / "run.json").unlink()

    done = run_sweep(work, [SWEEP, "--collect", "--out", str(out)])
    assert done.returncode == 1, done.stderr
    got = rows(work)
    # phase 30's controller had ended its run in order before the stop (it lingers after it)
    assert [r[6] for r in got] == ["ok", f"earlier sweep: its run.json names sweep {earlier}",
                                   "earlier sweep: no run.json"]
    for row in got[1:]:
        assert row[1:6] == ["", "", "", "0", "0"], row
    said = [line for line in done.stderr.splitlines() if line.startswith("sweep: --collect:")]
    assert len(said) == 1 and str(out / "sweep.json") in said[0], done.stderr
    assert said[0].endswith(": phase 60, phase 90"), said

    # a folder of a sweep that made no record is read as one sweep, as before
    (out / "sweep.json").unlink()
    done = run_sweep(work, [SWEEP, "--collect", "--out", str(out)])
    assert [r[6] for r in rows(work)] == ["ok", "ok", "ok"] and "earlier" not in done.stderr


@needs_controller
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_further_signals_during_the_clean_up_only_end_it_sooner(work, signum):
    # each lingering controller takes 2 s to end on SIGTERM
    sweep = start_sweep(work, sweep_argv(work, "--jobs", "3"), linger="30,60,90", on_term="2")
    wait_for_pids(work, 3)
    sweep.send_signal(signum)
    time.sleep(0.3)
    for again in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        sweep.send_signal(again)
        time.sleep(0.05)
    _, err = sweep.communicate(timeout=30)
    assert_orderly_stop(sweep, err)
    assert [r[6] for r in rows(work)] == ["interrupted"] * 3


@needs_controller
def test_a_stop_while_the_gait_measures_run_still_writes_the_table(work):
    measures = work / "slow-measures"
    measures.write_text('#!/bin/sh\necho $$ >> "$PIDS"\nsleep 60\n')
    measures.chmod(0o755)
    argv = [SWEEP, "--phases", "30,60", "--seconds", "13.3", "--jobs", "2", "--worlds", "flat", "--seeds", "none",
            "--measures-tool", str(measures), "--out", str(work / "out"), "--controller", str(work / "controller")]
    sweep = start_sweep(work, argv)
    wait_for_pids(work, 3, within=60)   # two controllers and the first measures
    sweep.send_signal(signal.SIGINT)
    _, err = sweep.communicate(timeout=30)
    assert_orderly_stop(sweep, err)
    lines = (work / "out" / "sweep.csv").read_text().splitlines()
    assert [line.split(",")[2] for line in lines[1:]] == ["30", "60"]
    assert all(line.split(",")[13] == "no measures: the sweep was stopped" for line in lines[1:]), lines


def children(pid):
    """the live children of pid, by /proc"""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@needs_controller
def test_a_stop_while_measuring_in_process_ends_every_worker(work):
    # a state log long enough to keep a worker busy for about two seconds
    import sys
    sys.path.insert(0, os.path.dirname(HERE))
    from statelog import synthetic_log
    # gzip, as the sweep names its runs' logs
    synthetic_log(work / "long.csv.gz", seconds=1200.0, period=2.0, work=0.05)
    logger = work / "logger"
    logger.write_text("#!/bin/bash\n"
                      f'cp "{work / "long.csv.gz"}" "$HEXAPOD_SIM_STATE"\n'
                      f'exec env -u HEXAPOD_SIM_STATE HEXAPOD_SIM_WORLD=none "{work / "controller"}" "$@"\n')
    logger.chmod(0o755)
    argv = [SWEEP, "--phases", "30,60", "--seconds", "13.3", "--jobs", "2", "--worlds", "flat", "--seeds", "none",
            "--out", str(work / "out"), "--controller", str(logger)]
    sweep = start_sweep(work, argv)
    deadline = time.monotonic() + 30
    workers = []
    while len(workers) < 2 and time.monotonic() < deadline:
        workers = []
        for pid in children(sweep.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if SWEEP.encode() in f.read():   # a forked worker, not a controller
                        workers.append(pid)
            except OSError:
                pass
        time.sleep(0.02)
    assert len(workers) == 2, "the measuring workers never started"
    sweep.send_signal(signal.SIGINT)
    _, err = sweep.communicate(timeout=30)
    assert_orderly_stop(sweep, err)
    assert [pid for pid in workers if alive(pid)] == []
    lines = (work / "out" / "sweep.csv").read_text().splitlines()
    assert [line.split(",")[13] for line in lines[1:]] == ["no measures: the sweep was stopped"] * 2, lines


def workers_of(sweep_pid):
    """the sweep's forked workers (its children running the sweep's own code, not a controller)"""
    found = []
    for pid in children(sweep_pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if SWEEP.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def lock_taken(path):
    """True once this process could take the flock a sweep holds on path"""
    import fcntl
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


@needs_controller
@pytest.mark.parametrize("workers", ["busy", "idle"])
def test_a_sweep_killed_outright_leaves_no_worker_and_frees_its_folder(work, workers):
    import sys
    sys.path.insert(0, os.path.dirname(HERE))
    from statelog import synthetic_log
    # busy: a log that keeps each worker measuring for about two seconds
    synthetic_log(work / "log.csv.gz", seconds=1200.0 if workers == "busy" else 20.0, period=2.0, work=0.05)
    logger = work / "logger"
    logger.write_text("#!/bin/bash\n"
                      # phase 90 walks on while the others are measured
                      '[[ $1 == 90 ]] && exec sleep 60\n'
                      f'cp "{work / "log.csv.gz"}" "$HEXAPOD_SIM_STATE"\n'
                      f'exec env -u HEXAPOD_SIM_STATE HEXAPOD_SIM_WORLD=none "{work / "controller"}" "$@"\n')
    logger.chmod(0o755)
    out = work / "out"
    argv = [SWEEP, "--phases", "30,60,90", "--seconds", "13.3", "--jobs", "2", "--worlds", "flat", "--seeds", "none",
            "--no-run-pages", "--out", str(out), "--controller", str(logger)]
    sweep = start_sweep(work, argv)
    measured = [out / "flat" / f"phase_{p}" / "measures.json" for p in (30, 60)]
    deadline = time.monotonic() + 30
    found = []
    while time.monotonic() < deadline:
        found = workers_of(sweep.pid)
        if len(found) == 2 and (workers == "busy" or all(m.exists() for m in measured)):
            break
        time.sleep(0.02)
    assert len(found) == 2, "the measuring workers never started"
    sweep.kill()
    sweep.communicate(timeout=30)
    # before, each worker held the sweep's end of the pipes and the lock's
    # descriptor: it waited for a task for good, the folder locked
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and ([p for p in found if alive(p)] or not lock_taken(out / ".sweep.lock")):
        time.sleep(0.05)
    assert [p for p in found if alive(p)] == []
    assert lock_taken(out / ".sweep.lock")
    # and the run still walking got its stop (the fixture finds any process left)


def has_physics():
    done = subprocess.run([CONTROLLER, "0"], capture_output=True, cwd=os.path.dirname(CONTROLLER),
                          env=dict(os.environ, HEXAPOD_SIM_WORLD="flat", HEXAPOD_SIM_STEPS="0"))
    return done.returncode == 0


def grid_rows(out):
    lines = (out / "sweep.csv").read_text().splitlines()
    return [dict(zip(lines[0].split(","), line.split(","))) for line in lines[1:]]


@needs_controller
def test_a_cut_state_log_is_no_ok_run_and_ranks_nowhere(work):
    import resource
    if not has_physics():
        pytest.skip("a controller without the physics world leaves no state log")
    # a plain log, whose rows the file size limit cuts at a known row
    argv = [SWEEP, "--phases", "150", "--seconds", "14", "--worlds", "flat", "--seeds", "none", "--no-run-pages",
            "--plain-state-logs", "--controller", CONTROLLER]
    whole = run_sweep(work, argv + ["--out", str(work / "whole")])
    assert whole.returncode == 0, whole.stderr
    state = work / "whole" / "flat" / "phase_150" / "state.csv"
    # the log cut at a row boundary past the warm-up (625 steps): its
    # measures alone look like a walk, and ranked it before
    lines = state.read_bytes().split(b"\n")
    assert len(lines) == 2 + 875 + 1
    cut = sum(len(line) + 1 for line in lines[:2 + 700])

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (cut, cut))
    done = subprocess.run(argv + ["--out", str(work / "cut")], cwd=work, env=environment(work),
                          capture_output=True, text=True, timeout=60, preexec_fn=limited)
    said = "cannot write state log state.csv: File too large; state.csv holds 700 of the run's 875 steps"
    for collect in (False, True):
        if collect:   # the run.json and the console still say, without the exit status
            done = run_sweep(work, [SWEEP, "--collect", "--worlds", "flat", "--seeds", "none",
                                    "--out", str(work / "cut")])
        assert done.returncode == 1, done.stderr
        row, = grid_rows(work / "cut")
        assert row["status"] == f"failed: {said}", row
        assert row["measures"] == "no measures: state.csv holds 700 of the run's 875 steps", row
        assert row["net_speed"] == row["net_speed_mean"] == "" and row["seeds"] == "0", row
        assert not [line for line in done.stderr.splitlines() if "fastest on" in line and "phase 150" in line]

    # a log cut after the run, with no word of it on the console
    os.truncate(state, cut)
    done = run_sweep(work, [SWEEP, "--collect", "--worlds", "flat", "--seeds", "none", "--out", str(work / "whole")])
    assert done.returncode == 1, done.stderr
    assert grid_rows(work / "whole")[0]["status"] == "failed: state.csv holds 700 of the run's 875 steps"


@needs_controller
def test_a_blocked_run_is_no_failure_and_ranks_nowhere(work):
    if not has_physics():
        pytest.skip("a controller without the physics world leaves no state log")
    argv = [SWEEP, "--phases", "120,150", "--seconds", "30", "--worlds", "flat", "--seeds", "none", "--no-run-pages",
            "--plain-state-logs", "--controller", CONTROLLER, "--out", str(work / "out")]
    done = run_sweep(work, argv)
    assert done.returncode == 0, done.stderr
    # 150 degrees made to tread in place: its torso kept where the warm-up left it
    state = work / "out" / "flat" / "phase_150" / "state.csv"
    lines = state.read_text().split("\n")
    header = lines[1].split(",")
    x, z = header.index("x_m"), header.index("z_m")
    start = lines[2].split(",")
    kept = [",".join(start[k] if k in (x, z) else v for k, v in enumerate(line.split(",")))
            for line in lines[2:] if line]
    state.write_text("\n".join(lines[:2] + kept) + "\n")
    done = run_sweep(work, [SWEEP, "--collect", "--worlds", "flat", "--seeds", "none", "--no-run-pages",
                            "--out", str(work / "out")])
    assert done.returncode == 0, done.stderr
    rows = {row["phase"]: row for row in grid_rows(work / "out")}
    assert rows["150"]["status"].startswith("blocked: steady net speed 0.0000 m/s below 0.008"), rows["150"]
    assert rows["120"]["status"] == "ok"
    verdicts = [line for line in done.stderr.splitlines() if "fastest on" in line or "cheapest on" in line]
    assert verdicts and all("phase 150" not in line for line in verdicts), done.stderr
    assert "1 of 2 runs were blocked" in done.stderr and "did not give a speed in order" not in done.stderr


@pytest.fixture
def small_disk(work):
    """a 2 MB file system of the test's own (tmpfs), unmounted at the end"""
    disk = work / "disk"
    disk.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(disk)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("no tmpfs can be mounted here (needs root)")
    try:
        yield disk
    finally:
        if subprocess.run(["umount", str(disk)], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", str(disk)], capture_output=True)


@needs_controller
@pytest.mark.parametrize("room", ["for_the_table", "for_nothing"])
def test_a_full_disk_ends_the_sweep_naming_the_file_and_the_table_is_still_written(work, small_disk, room):
    # the disk fills up after phase 60's run; one page is left free, or none
    filling = work / "filling"
    filling.write_text("#!/bin/bash\n"
                       f'"{work / "controller"}" "$@" || exit\n'
                       f'[[ $1 == 60 ]] || exit 0\n'
                       f'dd if=/dev/zero of="{small_disk}/filler" bs=4096 2>/dev/null\n'
                       f'truncate -s -{4096 if room == "for_the_table" else 0} "{small_disk}/filler"\n')
    filling.chmod(0o755)
    # a run.json of more than a page (its sweep's command line names this
    # folder), a table of less
    out = small_disk.joinpath(*["d" * 250] * 15)
    out.mkdir(parents=True)
    argv = [SWEEP, "--phases", "30,60,90,120", "--seconds", "14", "--jobs", "1", "--world", "none",
            "--out", str(out), "--controller", str(filling)]
    done = run_sweep(work, argv)
    err = done.stderr
    assert done.returncode == 1 and "Traceback" not in err, err
    # before: "sweep: No space left on device" alone, and no table
    assert f"sweep: cannot start phase 90: {out}/phase_90/run.json: No space left on device; no further run " \
        "starts\n" in err, err
    if room == "for_nothing":
        assert f"sweep: no table: {out}/sweep.csv: No space left on device\n" in err, err
        assert not (out / "sweep.csv").exists()
        return
    table = (out / "sweep.csv").read_text().splitlines()
    assert [row.rsplit(",", 1)[1] for row in table[1:]] == [
        "ok", "ok", f"not started: {out}/phase_90/run.json: No space left on device", "not started"], table
    assert f"sweep: no figures: {out}/sweep.png: No space left on device\n" in err, err


@needs_controller
def test_a_second_sweep_into_a_busy_folder_is_refused(work):
    sweep = start_sweep(work, sweep_argv(work, "--jobs", "3"), linger="30,60,90")
    wait_for_pids(work, 3)
    out = str(work / "out")
    for second in (sweep_argv(work, phases="120"), [SWEEP, "--collect", "--out", out]):
        refused = run_sweep(work, second)
        assert refused.returncode == 2
        assert refused.stderr == f"sweep: {out}: another sweep is using this folder; wait for it to end\n"
    assert len((work / "pids").read_text().split()) == 3   # the refused one started nothing
    sweep.send_signal(signal.SIGTERM)
    _, err = sweep.communicate(timeout=30)
    assert_orderly_stop(sweep, err)
    assert [r[0] for r in rows(work)] == ["30", "60", "90"]
    # once the first has ended, the folder is free
    assert run_sweep(work, [SWEEP, "--collect", "--out", out]).returncode == 0


@needs_controller
@pytest.mark.parametrize("spoil, where", [
    ("file", "out/phase_60"),
    ("link", "out/phase_60"),
    ("world file", "out/flat"),
])
def test_a_run_folder_that_is_no_folder_is_refused_before_any_run(work, spoil, where):
    (work / "out").mkdir()
    (work / "elsewhere").mkdir()
    if spoil == "link":
        (work / where).symlink_to(work / "elsewhere")
    else:
        (work / where).write_text("not a folder\n")
    argv = sweep_argv(work)
    if spoil == "world file":
        argv += ["--worlds", "flat", "--seeds", "none"]
        argv.remove("--world")
        argv.remove("none")
    done = run_sweep(work, argv)
    assert done.returncode == 2, done.stderr
    assert done.stderr.splitlines() == [f"sweep: --out {work / 'out'}: {work / where} is not a folder "
                                        "(a file or a link is in its place): refused"]
    assert not (work / "pids").exists() and not (work / "out" / "sweep.csv").exists()
    assert os.listdir(work / "elsewhere") == []


@needs_controller
def test_a_vanished_output_stops_the_sweep_in_order(work):
    # as `tools/sweep ... 2>&1 | head -1`
    read_end, write_end = os.pipe()
    sweep = start_sweep(work, sweep_argv(work, "--jobs", "3"), linger="60,90", stdout=write_end, stderr=write_end)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        reader.readline()
    # phase 30 ends and its line goes nowhere; the lingering runs may not
    # have written their pids yet when the stop comes (under load): the
    # fixture finds any left behind by their working folder
    sweep.wait(timeout=30)
    assert sweep.returncode == 130
    assert [r[6] for r in rows(work)] == ["ok", "interrupted", "interrupted"]


@needs_controller
def test_a_hung_up_terminal_stops_the_sweep_in_order(work):
    pid, master = pty.fork()
    if pid == 0:   # the sweep, on the terminal whose hang-up is tested
        try:
            os.chdir(work)
            os.execve(SWEEP, sweep_argv(work, "--jobs", "3"), environment(work, linger="30,60,90"))
        finally:
            os._exit(127)
    try:
        wait_for_pids(work, 3)
        while True:   # what the sweep said so far
            try:
                if not os.read(master, 4096):
                    break
            except BlockingIOError:
                break
            os.set_blocking(master, False)
    finally:
        os.close(master)   # the terminal hangs up: SIGHUP, and writes fail with EIO
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 130
    assert [r[6] for r in rows(work)] == ["interrupted"] * 3


def write_run(folder, phase, speeds):
    """a run folder as the sweep leaves it, with the speed lines given"""
    run = folder / f"phase_{phase}"
    run.mkdir(parents=True)
    lines = "".join(f" t = {t}, avSpeed = {s}\n" for t, s in speeds)
    (run / f"sweep_{phase}.txt").write_text("-" * 40 + "\nphase  = 0.5 (30.000000)\n\n" + lines)
    (run / f"Robot_sweep_{phase}.m").write_text("ylabel('RR and RR_l');\n")
    (run / "console.txt").write_text("")


@pytest.mark.parametrize("speed", ["x", "1_0", "١", "0.5\u00a0"])
def test_collect_names_a_bad_speed_line_and_goes_on(tmp_path, speed):
    out = tmp_path / "out"
    write_run(out, "30", [("11.5", "0.5"), ("13.1", speed), ("14.7", "0.5")])
    write_run(out, "60", [("11.5", "0.5"), ("13.1", "0.5")])
    done = subprocess.run([SWEEP, "--collect", "--out", str(out)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1 and "Traceback" not in done.stderr, done.stderr
    got = [line.split(",", 6) for line in (out / "sweep.csv").read_text().splitlines()[1:]]
    assert got[0][:6] == ["30", "", "", "", "0", "0"]
    assert got[0][6].startswith(f'"failed: {out}/phase_30/sweep_30.txt:5: a speed line'), got[0]
    assert got[1] == ["60", "0.500000", "0.500000", "0.500000", "1", "1", "ok"]


def test_collect_reads_only_the_folder_names_a_sweep_makes(tmp_path):
    out = tmp_path / "out"
    for phase in ("30", "37.5", "-15", "30.0", "3_0", "٣٠", "+45", " 45", "1e1"):
        write_run(out, phase, [("11.5", "0.5"), ("13.1", "0.25")])
    done = subprocess.run([SWEEP, "--collect", "--out", str(out)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert [line.split(",")[0] for line in (out / "sweep.csv").read_text().splitlines()[1:]] == \
        ["-15", "30", "37.5"]


@pytest.mark.parametrize("option, value", [
    ("--seeds", "²"), ("--seeds", "١"), ("--seeds", "1:²"), ("--jobs", "١"), ("--jobs", "٣"),
    ("--jobs", " 2"), ("--jobs", "1_0"), ("--phases", "٣٠"),
    ("--phases", "30:9_0:15"), ("--phases", "3_0"), ("--seconds", "١٥"), ("--seconds", "1_5"),
])
def test_numbers_from_the_user_are_ascii_digits_only(tmp_path, option, value):
    argv = [SWEEP, "--print-commands", "--controller", "/bin/true", "--out", str(tmp_path), option + "=" + value]
    if option == "--seeds":
        argv.append("--worlds=rough")
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and done.stdout == "", done.stderr
    assert len(done.stderr.splitlines()) == 1 and f"{option} " in done.stderr, done.stderr


def test_a_seed_from_the_environment_is_ascii_digits_only(tmp_path):
    done = subprocess.run([SWEEP, "--print-commands", "--controller", "/bin/true", "--worlds", "rough"],
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, HEXAPOD_SIM_SEED="١"))
    assert done.returncode == 2 and done.stderr.startswith("sweep: HEXAPOD_SIM_SEED '١':"), done.stderr



@pytest.mark.parametrize("record, want", [
    ({"sweep_id": "a", "plan": {"seconds": 14.0}}, 14.0),   # what the sweep ran
    ({"sweep_id": "a", "plan": {"seconds": "14"}}, 40.0),   # not a number: the default
    ({"sweep_id": "a", "plan": {"seconds": True}}, 40.0),
    ({"sweep_id": "a", "plan": {"seconds": 1.0}}, 40.0),    # shorter than a run can be
    ({"sweep_id": "a", "plan": []}, 40.0),
    (None, 40.0),                                           # a sweep that made no record
])
def test_collect_titles_its_figures_with_the_seconds_the_sweep_ran(record, want):
    from hexapod.sweeps import sweep
    assert sweep.recorded_seconds(record, 40.0) == want


@pytest.mark.parametrize("planted, worlds", [
    ("console.txt", None),
    ("console.txt link", None),
    ("state.csv", "flat"),        # given to a --measures-tool, which would block on it
], ids=["console_fifo", "console_link_to_a_fifo", "state_log_fifo_for_a_measures_tool"])
def test_collect_never_blocks_on_a_fifo_in_a_run_folder(tmp_path, planted, worlds):
    out = tmp_path / "out"
    folder = out / worlds if worlds else out
    write_run(folder, "30", [("11.5", "0.5"), ("13.1", "0.25")])
    name = planted.split()[0]
    target = folder / "phase_30" / name
    target.unlink(missing_ok=True)
    if planted.endswith("link"):
        os.mkfifo(tmp_path / "fifo")
        target.symlink_to(tmp_path / "fifo")
    else:
        os.mkfifo(target)
    argv = [SWEEP, "--collect", "--out", str(out)]
    if worlds:
        tool = tmp_path / "measures"
        tool.write_text('#!/bin/sh\ncat "$1" >/dev/null\necho "{}" > "$3"\n')
        tool.chmod(0o755)
        argv += ["--worlds", worlds, "--seeds", "none", "--measures-tool", str(tool)]
    # before, the sweep blocked in open() for good, and no signal ended it
    done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    assert done.returncode == (1 if worlds else 0) and "Traceback" not in done.stderr, done.stderr
    row = (out / "sweep.csv").read_text().splitlines()[1].split(",")
    if worlds:
        assert row[8] == f"failed: {folder}/phase_30/state.csv: not a regular file: refused", row
        assert row[13] == f"no measures: {folder}/phase_30/state.csv: a link or not a regular file: refused", row
    else:
        assert row == ["30", "0.250000", "0.250000", "0.250000", "1", "1", "ok"]


@pytest.mark.parametrize("arguments, said", [
    (["--worlds", "slope:angle=0:10:1", "--seeds", "none", "--phases", "1:9091:1"],
     "100001 runs (11 worlds times 9091 phases)"),
    # a world range times the phases: before, 4 GB resident and not a line
    (["--worlds", "slope:angle=0:9.999:0.001", "--seeds", "none", "--phases", "0:329:1"],
     "3300000 runs (10000 worlds times 330 phases)"),
    (["--worlds", "rough:height=0.001:10:0.001", "--seeds", "1:10000", "--phases", "0:9999:1"],
     "1000000000000 runs (100000000 worlds and seeds times 10000 phases)"),
], ids=["one_too_many", "world_range_times_phases", "world_range_times_seeds_times_phases"])
def test_a_sweep_of_more_runs_than_the_cap_is_refused_before_it_is_planned(tmp_path, arguments, said):
    argv = [SWEEP, "--print-commands", "--controller", "/bin/true", "--out", str(tmp_path / "out"), *arguments]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    assert done.returncode == 2 and done.stdout == "", done.stderr
    assert done.stderr == (f"sweep: {said} are more than a sweep makes, at most 100000: "
                           "split it into smaller sweeps\n")


def test_a_sweep_of_as_many_runs_as_the_cap_is_planned(tmp_path):
    argv = [SWEEP, "--print-commands", "--controller", "/bin/true", "--out", str(tmp_path / "out"),
            "--worlds", "slope:angle=0:9:1", "--seeds", "none", "--phases", "1:10000:1"]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("\n") == 100000
