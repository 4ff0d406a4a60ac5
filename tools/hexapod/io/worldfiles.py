"""The files a run's world is made of, and their sha256, as the stand-in
finds them: the world file, every file it includes (in turn theirs) and
every texture, mesh or height field they name. A world by parameter is
text the stand-in makes: its hash is that text's, and its files are those
the text names (the robot).

What the stand-in loads is said by the stand-in's own code:
hexapod_world_files, built and installed beside the controller
(sim/world_files_print.cpp), prints the file it loads for a world, the
text it makes of a world's parameters and every file it pulls in; here
they are only hashed.
"""

import hashlib
import json
import os
import stat
from pathlib import Path

from ..base import processes
from ..base.errors import Failure

HELPER = "hexapod_world_files"
# the largest file the stand-in reads for a world: a larger one is not hashed
WORLD_FILE_MAX_BYTES = 32 * 1024 * 1024


def file_bytes(path):
    """a regular file's bytes (a link followed, as the stand-in follows it);
    None when there is none, or it is no regular file or too large to be read"""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode) or st.st_size > WORLD_FILE_MAX_BYTES:
            return None
        data = f.read(WORLD_FILE_MAX_BYTES + 1)
    return data if len(data) <= WORLD_FILE_MAX_BYTES else None


def sha256(data):
    return None if data is None else hashlib.sha256(data).hexdigest()


def loaded(world, controller, cwd=None):
    """hexapod_world_files' answer for HEXAPOD_SIM_WORLD world ("" for the
    default) run by controller from cwd: {"world_file": path or None, "text":
    the text made of a world's parameters or None, "files": [path]}; None
    for a controller without the helper beside it (no build of the stand-in:
    nothing says what it loads). A Failure when the helper gives no answer"""
    helper = str(Path(os.path.abspath(controller)).parent / HELPER)
    try:
        done = processes.run([helper, world], cwd=cwd, text=False)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Failure(f"{helper}: cannot run it ({e.strerror or e}); the build puts it beside the controller, "
                      "which names a world's files") from None
    # a path is bytes: those that are no UTF-8 kept as os.fsdecode keeps them
    out = done.stdout.decode("utf-8", errors="surrogateescape")
    try:
        answer = json.loads(out) if done.returncode == 0 else None
    except ValueError:
        answer = None
    if not isinstance(answer, dict) or not isinstance(answer.get("files"), list):
        said = done.stderr.decode("utf-8", errors="replace").strip().splitlines()
        raise Failure(f"{helper} {json.dumps(world)}: no answer (exit status {done.returncode}"
                      + (f": {said[-1]}" if said else "") + ")")
    return answer


def world_files(world, controller, cwd=None):
    """(what the stand-in loads, {path: sha256 or None}) of HEXAPOD_SIM_WORLD
    world ("" for the default) run by controller from cwd: the loaded file
    and every file it pulls in, None for one that is not there. A world by
    parameter loads text of its own: its first entry is "text:" and the
    text's hash. None, {} for none (the physics-free robot), a world the
    stand-in refuses, or a controller that is no build of the stand-in"""
    answer = loaded(world, controller, cwd)
    path = answer and answer["world_file"]
    if path is None:
        return None, {}
    hashes = {}
    if answer["text"] is None:
        hashes[path] = sha256(file_bytes(path))
    else:
        hashes["text:" + path] = sha256(answer["text"].encode("utf-8", errors="surrogateescape"))
    for pulled in answer["files"]:
        hashes.setdefault(pulled, sha256(file_bytes(pulled)))
    return path, hashes
