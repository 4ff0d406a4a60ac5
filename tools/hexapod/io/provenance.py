"""run.json: what made a run folder. The phase, the world with its
parameters, the seed, the simulated seconds, the video's size, the
controller's and the stand-in's version and the build type (from
hexapod_controller.build.json, which the build writes beside the
controller), the host, the start time (UTC) and the command lines; for a
sweep's run also the sweep's id. Also what a re-run needs (tools/rerun):
the stand-in's HEXAPOD_SIM_* settings, the folder the run ran in, the
controller's sha256, and the file the stand-in loads with the sha256 of it
and every file it pulls in (hexapod.io.worldfiles); and the settings that
make it no plain run of its world (non_default), as the pages show them.

sweep.json: what made a sweep's folder, written whole by tools/sweep before
any of its runs starts: the sweep's random id (every run.json it writes
carries it), its start time (UTC), command line and plan (phases, worlds,
seeds, seconds) and, for each world, the file the stand-in loads and
the sha256 of it and every file it pulls in. --collect reads a run folder whose run.json names another
id as an earlier sweep's.

Written whole or not at all (safeio) by tools/sweep for each of its runs and
by make run, through

  python3 -m hexapod.provenance RUN_DIR CONTROLLER PHASE

in the run's environment (its HEXAPOD_SIM_* settings are the run's). Read
back through the untrusted run folder reader (tools/report).
"""

import datetime
import hashlib
import os
import socket
from pathlib import Path

from ..base import cli, robot
from ..base.errors import BadFile
from . import safeio, worldfiles
from .files import read_json

RUN_FILE = "run.json"
SWEEP_FILE = "sweep.json"
BUILD_INFO = "hexapod_controller.build.json"
# the stand-in's defaults, as it applies them
STEP_SECONDS = robot.STEP_S
DEFAULT_SECONDS = 30.0
DEFAULT_WORLD = "flat"
DEFAULT_VIDEO_SIZE = "960x540"
DEFAULT_SEED = 1
# the worlds whose ground is drawn from a seed
SEEDED_FAMILIES = ("rough", "blocks")
# run.json's facts in the order a page shows them, with their names there
FACTS = (("phase", "phase lag (degrees)"), ("world", "world"), ("world_parameters", "world parameters"),
         ("seed", "seed"), ("seconds", "simulated seconds"), ("video_size", "video size"),
         ("controller_version", "controller version"), ("standin_version", "stand-in version"),
         ("build_type", "build type"), ("host", "host"), ("started", "started (UTC)"),
         ("command", "command"), ("sweep_command", "sweep command"), ("non_default", "non-default settings"),
         ("cwd", "ran in"))
# the settings that change what a run does beyond its world, seed and
# seconds, and the word the world's name is shown with
CHANGES = (("HEXAPOD_SIM_REMOVE", "removed"), ("HEXAPOD_SIM_TIMESTEP", "timestep"),
           ("HEXAPOD_SIM_GPS_VELOCITY", "GPS velocity"), ("HEXAPOD_SIM_VIDEO_CAMERA", "camera"),
           ("HEXAPOD_SIM_DAMAGE", "damage"), ("HEXAPOD_SIM_PUSH", "pushes"))


def world_parts(world):
    """(family, {key: value text}) of a world as HEXAPOD_SIM_WORLD gives it:
    a named world or model file has no parameters"""
    family, colon, rest = world.partition(":")
    if not colon or "/" in family or family.endswith(".xml"):
        return world, {}
    parameters = {}
    for item in rest.split(","):
        key, _, value = item.partition("=")
        parameters[key] = value
    return family, parameters


def build_info(controller):
    """the facts of the controller's build; None for each it does not name
    (no hexapod_controller.build.json beside it, or not readable)"""
    facts = {"controller_version": None, "standin_version": None, "build_type": None}
    try:
        path = Path(controller).absolute().parent / BUILD_INFO
        with open(path, encoding="utf-8", errors="replace") as f:
            info = read_json(path, f.read())
    except (OSError, BadFile):
        return facts
    if isinstance(info, dict):
        for key, source in (("controller_version", "version"), ("standin_version", "standin_version"),
                            ("build_type", "build_type")):
            if isinstance(info.get(source), str):
                facts[key] = info[source]
    return facts


def simulated_seconds(settings):
    """the seconds the stand-in walks for these settings: a whole number of steps"""
    try:
        if "HEXAPOD_SIM_STEPS" in settings:
            steps = round(float(settings["HEXAPOD_SIM_STEPS"]))
        else:
            steps = round(float(settings.get("HEXAPOD_SIM_SECONDS", DEFAULT_SECONDS)) / STEP_SECONDS)
    except ValueError:
        return None
    return round(steps * STEP_SECONDS, 3)


# the last file file_sha256 hashed, by its identity: a sweep records its
# controller's hash in every run's run.json, thousands of times over
_last_hash = (None, None)


def file_sha256(path):
    """the sha256 of a regular file's bytes, None when it cannot be read;
    hashed again whenever the file is another or has changed (its device,
    inode, size, change and modification times)"""
    global _last_hash
    try:
        with open(path, "rb") as f:
            st = os.fstat(f.fileno())
            identity = (os.path.abspath(path), st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
            known, digest_text = _last_hash
            if known == identity:
                return digest_text
            digest = hashlib.sha256()
            while chunk := f.read(1 << 20):
                digest.update(chunk)
            _last_hash = (identity, digest.hexdigest())
            return _last_hash[1]
    except OSError:
        return None


def non_default(settings):
    """{setting: value} of the settings that make a run no plain run of its
    world (CHANGES), as given"""
    return {name: settings[name] for name, _ in CHANGES if settings.get(name)}


def changes_text(settings):
    """the non-default settings as a world's name is shown with them:
    "removed motor_r0, timestep 0.002"; "" for none"""
    return ", ".join(f"{word} {settings[name]}" for name, word in CHANGES if settings.get(name))


def world_record(world, controller, cwd=None):
    """the world's files as run.json and sweep.json record them: the file
    the stand-in loads (None for none) and {path: sha256}"""
    path, hashes = worldfiles.world_files(world, controller, cwd)
    return {"world_file": path, "world_files": hashes}


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def record(controller_argv, settings, sweep_command=None, sweep_id=None, cwd=None):
    """run.json's object for a run of controller_argv (the controller and its
    phase) with settings, the HEXAPOD_SIM_* it is given, started in cwd
    (None: this process's folder); a sweep's run also names its sweep's
    command line and id"""
    cwd = os.path.abspath(cwd or os.getcwd())
    world = settings.get("HEXAPOD_SIM_WORLD") or DEFAULT_WORLD
    family, parameters = world_parts(world)
    seed = settings.get("HEXAPOD_SIM_SEED") or parameters.get("seed")
    if seed is None and family in SEEDED_FAMILIES:
        seed = DEFAULT_SEED
    phase = controller_argv[1] if len(controller_argv) > 1 else "0"
    video = settings.get("HEXAPOD_SIM_VIDEO")
    facts = {
        "phase": float(phase) if cli.is_number(phase) else phase,
        "world": world,
        "world_parameters": {k: float(v) if cli.is_number(v) else v for k, v in parameters.items()},
        "seed": int(seed) if isinstance(seed, str) and seed.isdigit() else seed,
        "seconds": simulated_seconds(settings),
        "video_size": (settings.get("HEXAPOD_SIM_VIDEO_SIZE") or DEFAULT_VIDEO_SIZE) if video else None,
        **build_info(controller_argv[0]),
        "host": socket.gethostname(),
        "started": utc_now(),
        "command": list(controller_argv),
        "settings": dict(sorted(settings.items())),
        "non_default": non_default(settings),
        "cwd": cwd,
        "controller_sha256": file_sha256(controller_argv[0]),
        **world_record(settings.get("HEXAPOD_SIM_WORLD", ""), controller_argv[0], cwd),
    }
    if sweep_command is not None:
        facts["sweep_command"] = list(sweep_command)
    if sweep_id is not None:
        facts["sweep_id"] = sweep_id
    return facts


def sim_settings(environ):
    return {k: v for k, v in environ.items() if k.startswith("HEXAPOD_SIM_")}


def write(folder, facts):
    safeio.write_json(Path(folder, RUN_FILE), facts)


def read(run_folder, name=RUN_FILE):
    """run.json's (or name's) object from a RunFolder; FileNotFoundError when
    there is none, BadFile when it is no JSON object"""
    facts = run_folder.read_json(name)
    if not isinstance(facts, dict):
        raise BadFile(run_folder.where(name), "not a JSON object")
    return facts


def new_sweep_id():
    return os.urandom(8).hex()


def sweep_record(sweep_id, command, plan, worlds=None, settings=None):
    """sweep.json's object: the id, start time, command line and plan; the
    folder it ran in, and with worlds ({world's text: world_record}) and
    settings (the runs' HEXAPOD_SIM_* beyond the sweep's own) those too"""
    facts = {"sweep_id": sweep_id, "started": utc_now(), "command": list(command), "plan": plan,
             "cwd": os.getcwd()}
    if worlds is not None:
        facts["worlds"] = worlds
    if settings is not None:
        facts["settings"] = dict(sorted(settings.items()))
        facts["non_default"] = non_default(settings)
    return facts


def write_sweep(out, facts):
    safeio.write_json(Path(out, SWEEP_FILE), facts)


def read_sweep(out_folder):
    """sweep.json's object in a RunFolder, its sweep_id checked; None without
    a sweep.json (a folder of a sweep made before sweeps recorded
    themselves); BadFile for one without an id"""
    try:
        facts = read(out_folder, SWEEP_FILE)
    except FileNotFoundError:
        return None
    sweep_id = facts.get("sweep_id")
    if not isinstance(sweep_id, str) or not sweep_id:
        raise BadFile(out_folder.where(SWEEP_FILE), "names no sweep_id")
    return facts
