"""Child processes and the stop of a tool.

Every child is started in its own process group (a new session), so a
terminal's Ctrl-C reaches only the tool, which stops its children itself.
install_stop_handlers() makes SIGINT, SIGTERM and SIGHUP raise Stopped (a
KeyboardInterrupt, so `except KeyboardInterrupt` code sees every stop);
output_vanished() makes a write of our own to a closed standard output or
error the same stop. A signal that comes while a stop is under way, or
while children are being started or stopped, raises nothing: the clean-up
runs to its end. stop() ends children: SIGTERM to each group, then SIGKILL
to those left after a grace period, then a wait for each, so none is left
behind; stop_all() does so for every child still running. A tool killed
outright (SIGKILL) runs none of that: a child that must not outlive it asks
the kernel for a signal at its death (die_with_parent, ending_with_parent).
"""

import contextlib
import ctypes
import os
import signal
import subprocess
import sys
import time

# seconds a child has to end in order after SIGTERM before SIGKILL
GRACE = 10.0
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

_children = {}        # pid -> Popen, the children started and not yet reaped
_stopping = False     # a stop has been raised: later signals change nothing
_shield = 0           # inside a start or a stop: a signal waits for its end
_pending = None       # the signal that came inside one

# what a child's standard streams may be given, as subprocess names them
DEVNULL, PIPE, STDOUT = subprocess.DEVNULL, subprocess.PIPE, subprocess.STDOUT


class Stopped(KeyboardInterrupt):
    """the tool was told to stop: by signum, or by a vanished output (SIGPIPE)"""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def _raise_stop(signum):
    global _stopping
    _stopping = True
    raise Stopped(signum)


def _handler(signum, frame):
    global _pending
    if _stopping:
        return
    if _shield:
        _pending = signum
        return
    _raise_stop(signum)


def install_stop_handlers():
    """SIGINT, SIGTERM and SIGHUP raise Stopped in the main thread"""
    for s in STOP_SIGNALS:
        signal.signal(s, _handler)


def stopping():
    """True once a stop has been raised"""
    return _stopping


@contextlib.contextmanager
def _shielded():
    """no Stopped inside the block; a signal that came raises at its end"""
    global _shield, _pending
    _shield += 1
    try:
        yield
    finally:
        _shield -= 1
        if not _shield and _pending is not None and not _stopping:
            signum, _pending = _pending, None
            _raise_stop(signum)


# for other modules that start or stop processes of their own (the worker pool)
shielded = _shielded


def _silence(stream):
    """later writes to stream go to /dev/null"""
    with contextlib.suppress(OSError, ValueError):
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, stream.fileno())
        os.close(devnull)


def output_vanished(stream=None):
    """a write of ours to a closed pipe: the stream goes quiet and, unless a
    stop is under way, the tool stops as on a signal"""
    _silence(stream if stream is not None else sys.stderr)
    if not _stopping and not _shield:
        _raise_stop(signal.SIGPIPE)


def quiet_exit(status):
    """exit with status; a standard output or error that is gone by now
    makes no noise at the interpreter's end, and a late signal none either"""
    global _stopping
    _stopping = True
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            _silence(stream)
    sys.exit(status)


# prctl(2): the signal a process gets when the thread that made it dies
PR_SET_PDEATHSIG = 1


def die_with_parent(signum):
    """this process gets signum when the process that made it dies, however
    it dies (Linux's PR_SET_PDEATHSIG; elsewhere nothing). The caller checks
    os.getppid() afterwards: a parent that died before this call sent none"""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, int(signum), 0, 0, 0)
    except (OSError, AttributeError):
        pass


def ending_with_parent(signum=signal.SIGTERM):
    """a preexec_fn for a child of this process: it gets signum when this
    process dies (a run ends in order on SIGTERM, as on a stop)"""
    parent = os.getpid()

    def preexec():
        die_with_parent(signum)
        if os.getppid() != parent:
            os._exit(128 + int(signum))
    return preexec


def open_descriptors():
    """the descriptors this process has open"""
    try:
        return [int(name) for name in os.listdir("/proc/self/fd")]
    except OSError:
        return list(range(3, os.sysconf("SC_OPEN_MAX")))


def close_inherited(inherited, keep=()):
    """in a forked child that runs no program (a pool's worker, which no
    exec cleans of the parent's close-on-exec descriptors): close each of
    inherited, the parent's open descriptors at the fork (open_descriptors),
    but standard input, output and error and those of keep; what the fork
    itself made for the child stays"""
    for fd in inherited:
        if fd > 2 and fd not in keep:
            with contextlib.suppress(OSError):
                os.close(fd)


def start(argv, own_group=True, **popen_arguments):
    """a child in its own process group, known to stop_all until reaped;
    own_group=False: in this process's group, so that a signal to the group
    (a pool's stop of its worker) reaches the child too, and a stop ends the
    child alone"""
    with _shielded():
        process = subprocess.Popen(argv, start_new_session=own_group, **popen_arguments)
        process.own_group = own_group
        _children[process.pid] = process
    return process


def reaped(process):
    """the child's exit status once it has ended, else None; an ended child
    is forgotten"""
    status = process.poll()
    if status is not None:
        _children.pop(process.pid, None)
    return status


def run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, **popen_arguments):
    """subprocess.run for a child of its own group (or, own_group=False, of
    this process's: start): a stop or an exception while it runs ends it
    (and its group) before it goes on"""
    if capture_output:
        popen_arguments.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process = start(argv, stdin=stdin, text=text, **popen_arguments)
    try:
        out, err = process.communicate()
    except BaseException:
        stop([process])
        raise
    _children.pop(process.pid, None)
    return subprocess.CompletedProcess(argv, process.returncode, out, err)


def run_to_end(argv, within, stdin=subprocess.DEVNULL):
    """(CompletedProcess, the Stopped that came while it ran or None) for a
    child whose answer is needed to undo what it did (a job submission): a
    stop does not end it but is held until it has ended, for within seconds
    at most; one still running then is ended as run() ends its child. Text
    output, captured."""
    process = stopped = None
    try:
        # a stop that comes while the child is started raises once it is
        # known here, so that its answer is waited for as for a later stop
        with _shielded():
            process = start(argv, stdin=stdin, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
    except Stopped as e:
        if process is None:
            raise   # it never started: nothing to wait for
        # no later signal raises once a stop is under way
        stopped = e
        try:
            out, err = process.communicate(timeout=within)
        except subprocess.TimeoutExpired:
            stop([process])
            out, err = process.communicate()
    except BaseException:
        if process is not None:
            stop([process])
        raise
    _children.pop(process.pid, None)
    return subprocess.CompletedProcess(argv, process.returncode, out, err), stopped


def _signal_group(process, signum):
    """signum to the child's group, or to the child alone when it has none of its own"""
    with contextlib.suppress(ProcessLookupError, PermissionError):
        if getattr(process, "own_group", True):
            os.killpg(process.pid, signum)
        else:
            process.send_signal(signum)


def terminate(process):
    """SIGTERM to the child's group: it may end in order"""
    if process.poll() is None:
        _signal_group(process, signal.SIGTERM)


def stop(processes, grace=None):
    """end the children: SIGTERM to each group, SIGKILL to those left after
    grace seconds (default GRACE), then wait for each; returns when every
    one is reaped"""
    grace = GRACE if grace is None else grace
    with _shielded():
        processes = list(processes)
        for process in processes:
            terminate(process)
        deadline = time.monotonic() + grace
        for process in processes:
            try:
                process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                _signal_group(process, signal.SIGKILL)
                process.wait()
            _children.pop(process.pid, None)


def stop_all(grace=None):
    """stop every child still running"""
    if _children:
        stop(list(_children.values()), grace)


def running():
    """the children started and not yet reaped"""
    return list(_children.values())
