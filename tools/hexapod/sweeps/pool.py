"""A pool of worker processes for work that costs more than it is worth to
do one after another in a scheduling loop (the gait measures of a sweep's
runs).

Each worker is forked on demand, up to the pool's size, and made the
leader of a process group of its own, so a terminal's Ctrl-C reaches only
the tool, which stops its workers itself. A worker takes one task at a
time over a pipe and sends back its value or the one line of its failure;
it ends when the pipe closes, so a tool that dies leaves no worker waiting:
a worker keeps no descriptor the tool had at its fork but its own end of its
pipe (not the tool's end of it or of another worker's, nor the output
folder's lock), and the kernel kills it when the tool dies, even by SIGKILL
in the middle of a task. stop() ends the workers and whatever they started:
SIGTERM to each group, SIGKILL to those left after a grace period, then a
wait for each by pid.
Nothing here uses threads, so a stop signal can never find a lock held.
"""

import contextlib
import multiprocessing
import multiprocessing.connection
import os
import signal
import time

from ..base import cli, processes

# seconds a worker has to end after SIGTERM (it holds no files open for writing
# that a kill could leave half-written: results are written whole, by safeio)
GRACE = 2.0
THREAD_SETTINGS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")


def _serve(conn, parent, inherited):
    """a worker: run each task (key, function, args) and send back (key, True,
    value) or (key, False, the failure's line) until the pipe closes or the
    tool (pid parent) is gone. inherited: the tool's descriptors at the fork"""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        signal.signal(s, signal.SIG_DFL)
    os.setsid()
    processes.die_with_parent(signal.SIGKILL)
    if os.getppid() != parent:   # it died before the kernel was told
        os._exit(0)
    # the fork gave it every descriptor of the tool's: the tool's end of this
    # pipe and of earlier workers' (which would keep them from ever reading
    # the end of the tool), the output folder's lock (which would keep the
    # folder locked after the tool's death)
    processes.close_inherited(inherited, keep=[conn.fileno()])
    # the pool is the parallelism: a numerical library's own threads in each
    # worker would only contend for the same cores (read when it loads)
    for name in THREAD_SETTINGS:
        os.environ[name] = "1"
    signal.pthread_sigmask(signal.SIG_UNBLOCK, processes.STOP_SIGNALS)
    while True:
        try:
            task = conn.recv()
        except (EOFError, OSError):
            break
        if task is None:
            break
        key, function, args = task
        try:
            reply = (key, True, function(*args))
        except OSError as e:   # a file it could not write (a full disk): named, with the reason
            reply = (key, False, cli.os_error_text(e))
        except Exception as e:   # a fault of the task is its own result, not the worker's end
            reply = (key, False, f"{type(e).__name__}: {e}")
        try:
            conn.send(reply)
        except (BrokenPipeError, OSError):
            break
    os._exit(0)


class _Worker:
    def __init__(self, context):
        parent_end, child_end = context.Pipe()
        self.conn = parent_end
        self.process = context.Process(target=_serve, args=(child_end, os.getpid(), processes.open_descriptors()),
                                       daemon=True)
        # no stop signal between the fork and the worker's own handlers
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, processes.STOP_SIGNALS)
        try:
            self.process.start()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
            child_end.close()
        self.key = None   # the task it is on

    @property
    def pid(self):
        return self.process.pid


class Pool:
    """up to size workers; tasks wait in order for a free one"""

    def __init__(self, size):
        self.size = max(1, size)
        self.workers = []
        self.queue = []
        self.context = multiprocessing.get_context("fork")

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.close()
        else:
            self.stop()

    def submit(self, key, function, *args):
        self.queue.append((key, function, args))
        self._dispatch()

    def busy(self):
        return bool(self.queue) or any(w.key is not None for w in self.workers)

    def pids(self):
        return [w.pid for w in self.workers]

    def _dispatch(self):
        with processes.shielded():
            while self.queue:
                worker = next((w for w in self.workers if w.key is None), None)
                if worker is None:
                    if len(self.workers) >= self.size:
                        return
                    worker = _Worker(self.context)
                    self.workers.append(worker)
                key, function, args = self.queue.pop(0)
                worker.conn.send((key, function, args))
                worker.key = key

    def results(self, timeout=0.0):
        """the (key, ok, value) of every task that has ended, waiting up to
        timeout seconds for the first; a worker that died on its task gives
        (key, False, why) and is replaced by the next task's"""
        busy = [w for w in self.workers if w.key is not None]
        if not busy:
            return []
        ready = multiprocessing.connection.wait([w.conn for w in busy] + [w.process.sentinel for w in busy],
                                                timeout)
        done = []
        for worker in busy:
            if worker.conn in ready or worker.conn.poll():
                try:
                    done.append(worker.conn.recv())
                    worker.key = None
                    continue
                except (EOFError, OSError):
                    pass
            elif worker.process.sentinel not in ready:
                continue
            # it ended without an answer
            worker.process.join()
            done.append((worker.key, False, f"the worker ended ({exit_text(worker.process.exitcode)})"))
            worker.conn.close()
            self.workers.remove(worker)
        self._dispatch()
        return done

    def close(self):
        """no more tasks: the idle workers end, a busy one is stopped"""
        with processes.shielded():
            self.queue.clear()
            for worker in self.workers:
                if worker.key is None:
                    with contextlib.suppress(OSError):
                        worker.conn.send(None)
            deadline = time.monotonic() + GRACE
            for worker in self.workers:
                if worker.key is None:
                    worker.process.join(max(0.0, deadline - time.monotonic()))
            self.stop()

    def stop(self, grace=None):
        """end every worker and its group now; returns once each is reaped"""
        grace = GRACE if grace is None else grace
        with processes.shielded():
            self.queue.clear()
            for worker in self.workers:
                _signal(worker.pid, signal.SIGTERM)
            deadline = time.monotonic() + grace
            for worker in self.workers:
                worker.process.join(max(0.0, deadline - time.monotonic()))
                if worker.process.exitcode is None:
                    _signal(worker.pid, signal.SIGKILL)
                    worker.process.join()
                # whatever the task started in the worker's group
                with contextlib.suppress(ProcessLookupError, PermissionError):
                    os.killpg(worker.pid, signal.SIGKILL)
                worker.conn.close()
            self.workers = []


def _signal(pid, signum):
    """signum to the worker and to its group (it may not have made one yet)"""
    for send in (os.killpg, os.kill):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            send(pid, signum)


def exit_text(code):
    if code is not None and code < 0:
        return f"killed by {signal.Signals(-code).name}"
    return f"exit status {code}"
