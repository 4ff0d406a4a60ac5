"""rerun: a run made again from its run.json alone, in a new folder, and
its files held to the run's byte for byte.

  rerun [--controller PATH] RUN_DIR OUT_DIR

The run folder is untrusted: run.json is read through hexapod.io.runfolder,
its command line is data (only its phase, a decimal number, is taken), and
the run's environment is rebuilt from the stand-in's known settings with
values of the kinds the tools give them (a file a run writes is a plain
name inside OUT_DIR); anything else is refused, as is a run.json made by
another build of the controller (by its sha256: the same bytes are owed
only by the same program), a world file that is not what it was, and an
OUT_DIR that is RUN_DIR or not empty. The controller is this build's, found
as tools/sweep finds it, never the one run.json names.

OUT_DIR gets the run's trace script, run summary, console (console.txt),
state log, replay and call log, each compared with the run's (the run
summary with its last lines: the controller appends to it), and a video
when the run had one (re-recorded, not compared: an encoder's bytes may
vary), and a run.json of its own naming the run it re-ran.
"""

import json
import os
import re
from pathlib import Path

from ..base import cli, processes
from ..base.errors import BadFile, UsageError
from ..io import files, provenance
from ..io.runfolder import RunFolder
from . import runs
from .sweep import find_controller

PROG = "rerun"
CONSOLE = "console.txt"
NUMBER = r"[-+]?[0-9]+([.][0-9]*)?"
KEY_VALUE = f"({NUMBER}|[a-z]+)"
# a file a run writes: a plain name inside its folder
PLAIN_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]{0,200}")
# each setting a re-run takes, and the values it takes of it
KNOWN_VALUES = {
    "HEXAPOD_SIM_ROBOT": re.compile(r"[A-Za-z0-9_.+-]{0,100}"),
    "HEXAPOD_SIM_REMOVE": re.compile(r"[a-z0-9_]+(,[a-z0-9_]+)*"),
    "HEXAPOD_SIM_STEPS": re.compile(r"[0-9]{1,16}"),
    "HEXAPOD_SIM_SECONDS": re.compile(NUMBER),
    "HEXAPOD_SIM_GPS_VELOCITY": re.compile(f"{NUMBER},{NUMBER},{NUMBER}"),
    "HEXAPOD_SIM_LOG": PLAIN_NAME,
    "HEXAPOD_SIM_VIDEO": re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]{0,200}[.]mp4"),
    "HEXAPOD_SIM_VIDEO_SIZE": re.compile(r"[0-9]{1,5}x[0-9]{1,5}"),
    "HEXAPOD_SIM_STATE": PLAIN_NAME,
    "HEXAPOD_SIM_SEED": re.compile(r"[0-9]{1,10}"),
    "HEXAPOD_SIM_TIMESTEP": re.compile(NUMBER),
    "HEXAPOD_SIM_REPLAY": re.compile(r"none|[A-Za-z0-9_][A-Za-z0-9_.+-]{0,200}[.]js"),
    "HEXAPOD_SIM_VIDEO_CAMERA": re.compile(r"follow|side|top"),
    # pushes: KEY=NUMBER,... of t, ms, fx, fy, fz, phase, several separated by ;
    "HEXAPOD_SIM_PUSH": re.compile(f"(t|ms|fx|fy|fz|phase)={NUMBER}(,(t|ms|fx|fy|fz|phase)={NUMBER})*"
                                   f"(;(t|ms|fx|fy|fz|phase)={NUMBER}(,(t|ms|fx|fy|fz|phase)={NUMBER})*)*"),
    # damage: JOINT:locked, JOINT:weak=F, leg_XN:removed, separated by commas
    "HEXAPOD_SIM_DAMAGE": re.compile(f"[a-z0-9_]+:(locked|removed|weak={NUMBER})(,[a-z0-9_]+:(locked|removed|weak={NUMBER}))*"),
    # a world by name or parameter: its keys' values numbers, or words (cone=elliptic)
    "HEXAPOD_SIM_WORLD": re.compile(r"none|[a-z0-9_]+|[a-z0-9_]+:[a-z_]+=" + KEY_VALUE + r"(,[a-z_]+=" + KEY_VALUE
                                    + r")*|[^\x00-\x1f\x7f]*(/[^\x00-\x1f\x7f]*|[.]xml)"),
}
# what a re-run reads of run.json
NEEDED = ("command", "settings", "cwd", "controller_sha256", "world_file", "world_files")


def shown(value, limit=200):
    """a text of run.json as one line says it: as it is when printable, else as JSON"""
    text = value if isinstance(value, str) and value.isprintable() else json.dumps(value)
    return text[:limit]


def refuse(where, why):
    return cli.Failure(f"{where}: {why}: refused")


def read_record(run_dir):
    """run.json's object, with every key a re-run needs"""
    folder = RunFolder(run_dir)
    where = folder.where(provenance.RUN_FILE)
    try:
        facts = provenance.read(folder)
    except FileNotFoundError:
        raise refuse(where, "no such file, nothing to re-run") from None
    missing = [k for k in NEEDED if k not in facts]
    if missing:
        raise refuse(where, f"no {', '.join(missing)}: not enough to re-run it (a run made before runs "
                     "recorded their world's files)")
    return where, facts


def phase_of(where, facts):
    """the phase of run.json's command line, the one part of it taken"""
    command = facts["command"]
    if (not isinstance(command, list) or len(command) != 2 or not all(isinstance(a, str) for a in command)
            or not re.fullmatch(NUMBER, command[1])):
        raise refuse(where, "its command is not CONTROLLER PHASE with a decimal phase")
    return command[1]


def settings_of(where, facts):
    """the run's HEXAPOD_SIM_* settings, each a known one with a known kind
    of value; a relative model file made absolute from the run's folder"""
    settings, cwd = facts["settings"], facts["cwd"]
    if not isinstance(settings, dict) or not isinstance(cwd, str) or not os.path.isabs(cwd):
        raise refuse(where, "its settings are not NAME: VALUE texts, or its cwd no absolute folder")
    taken = {}
    for name, value in settings.items():
        if name not in KNOWN_VALUES:
            raise refuse(where, f"setting {shown(name, 80)}: not one of the stand-in's settings")
        if not isinstance(value, str) or not KNOWN_VALUES[name].fullmatch(value):
            raise refuse(where, f"setting {name}={json.dumps(value)[:80]}: not a value a run is given")
        taken[name] = value
    if "HEXAPOD_SIM_STEPS" in taken and "HEXAPOD_SIM_SECONDS" in taken:
        raise refuse(where, "both HEXAPOD_SIM_STEPS and HEXAPOD_SIM_SECONDS")
    world = taken.get("HEXAPOD_SIM_WORLD", "")
    if ("/" in world or world.endswith(".xml")) and not os.path.isabs(world):
        taken["HEXAPOD_SIM_WORLD"] = os.path.normpath(Path(cwd, world))
    return taken


def check_build(where, facts, controller):
    """the controller is the build run.json names, by its sha256"""
    mine = provenance.file_sha256(controller)
    if facts["controller_sha256"] != mine:
        theirs = facts.get("controller_version")
        raise refuse(where, f"made by another build of the controller (version {shown(theirs, 40)}); "
                     f"{controller} is version {provenance.build_info(controller)['controller_version']}")


def check_world(where, facts, settings, controller):
    """every file of the world is there with the sha256 run.json records"""
    now = provenance.world_record(settings.get("HEXAPOD_SIM_WORLD", ""), controller, facts["cwd"])
    recorded = facts["world_files"]
    if not isinstance(recorded, dict):
        raise refuse(where, "its world_files is no object of PATH: SHA256")
    if facts["world_file"] != now["world_file"]:
        raise refuse(where, f"the world file {shown(facts['world_file'])} is now "
                     f"{now['world_file']} here (another worlds folder)")
    for path in recorded:
        if path not in now["world_files"]:
            raise refuse(where, f"its world_files names {shown(path)}, which the world does not pull in here")
    for path, digest in now["world_files"].items():
        if path not in recorded:
            raise refuse(path, f"pulled in by the world now, and not in the run ({where})")
        if recorded[path] != digest:
            named = path[len("text:"):] + " (the text made of the world's parameters)" \
                if path.startswith("text:") else path
            raise refuse(named, f"changed since the run (its sha256 is not the one {where} records)")


def check_out(run_dir, out):
    """OUT_DIR is made, or is an empty folder, and is not RUN_DIR"""
    if os.path.lexists(out):
        if os.path.islink(out) or not os.path.isdir(out):
            raise refuse(out, "not a folder")
        if os.path.samefile(out, run_dir):
            raise refuse(out, "the run's own folder; re-run into another")
        if os.listdir(out):
            raise refuse(out, "not empty; re-run into a new or empty folder")
    else:
        os.makedirs(out)


def compared_files(settings):
    """[(file, how)] a re-run holds to the run's: how "whole", "tail" (the
    run summary the controller appends to) or "console" (compared when the
    run kept one)"""
    robot = settings.get("HEXAPOD_SIM_ROBOT", "hexapod")
    part = robot.replace("/", "_").replace("\\", "_")
    names = [(f"Robot_{part}.m", "whole"), (f"{robot}.txt", "tail"), (CONSOLE, "console")]
    state = settings.get("HEXAPOD_SIM_STATE")
    replay = settings.get("HEXAPOD_SIM_REPLAY")
    for name in (state, settings.get("HEXAPOD_SIM_LOG"), replay if replay != "none" else None,
                 "replay.js" if state and replay is None else None):
        if name:
            names.append((name, "whole"))
    return names


def same_bytes(folder, name, ours, tail=False):
    """the folder's file name holds the bytes ours (tail: ends with them),
    read a block at a time (a planted file may be huge); None when there is
    no such file"""
    try:
        f = folder.open(name, binary=True)
    except FileNotFoundError:
        return None
    with f:
        size = os.fstat(f.fileno()).st_size
        if size != len(ours) and not (tail and size > len(ours)):
            return False
        f.seek(size - len(ours))
        at = 0
        while at < len(ours):
            block = f.read(min(1 << 20, len(ours) - at))
            if not block or block != ours[at:at + len(block)]:
                return False
            at += len(block)
        return f.read(1) == b""


def compare(run_dir, out, names):
    """[(file, verdict)], verdict None for the same bytes"""
    theirs = RunFolder(run_dir)
    verdicts = []
    for name, how in names:
        path = Path(out, name)
        ours = path.read_bytes() if path.is_file() else None
        try:
            same = same_bytes(theirs, name, ours or b"", tail=how == "tail" and bool(ours))
        except BadFile as e:
            verdicts.append((name, str(e)))
            continue
        not_kept = files.state_log_not_kept(theirs) if same is None and name in files.STATE_LOG_NAMES else None
        if not_kept is not None:
            verdicts.append((name, f"not compared: {not_kept}"))
        elif same is None:
            verdicts.append((name, "not compared: the run kept none" if how == "console"
                             else f"the run has no {name}"))
        elif ours is None:
            verdicts.append((name, "the re-run made none"))
        else:
            verdicts.append((name, None if same else "differs"))
    return verdicts


def run_again(run_dir, out, controller=None):
    """run the run in run_dir again from its run.json, in the new folder
    out, with controller (default: this build's, as tools/sweep finds it);
    (out as an absolute path, the settings it ran with, its exit status).
    compare(run_dir, out, compared_files(settings)) then holds its files to
    the run's. A run.json, world, build or out it cannot trust is a
    UsageError or a Failure"""
    if not os.path.isdir(run_dir):
        raise UsageError(f"{run_dir}: not a run folder")
    where, facts = read_record(run_dir)
    phase = phase_of(where, facts)
    settings = settings_of(where, facts)
    controller = find_controller(controller)
    check_build(where, facts, controller)
    check_world(where, facts, settings, controller)
    check_out(run_dir, out)

    out = os.path.abspath(out)
    rerun = provenance.record([controller, phase], settings, cwd=out)
    rerun["rerun_of"] = os.path.abspath(run_dir)
    provenance.write(out, rerun)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_")}
    env.update(settings)
    fd = os.open(Path(out, CONSOLE), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                 0o666)
    with os.fdopen(fd, "wb") as console:
        process = processes.start([controller, phase], cwd=out, env=env, stdin=processes.DEVNULL,
                                  stdout=console, stderr=processes.STDOUT)
        try:
            process.wait()
        except BaseException:
            processes.stop([process])
            raise
        status = processes.reaped(process)
    return out, settings, status
