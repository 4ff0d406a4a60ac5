"""tools/rerun: a run made again from its run.json gives the same bytes; a
changed world file, a run.json a re-run cannot trust and an OUT_DIR in the
way are refused in one line before anything runs. And the pages show the
settings that make a run no plain run of its world."""
import json
import os
import shutil
import subprocess
import sys

import pytest

from hexapod.base import cli
from hexapod.base.worlds import World
from hexapod.io import provenance, table, worldfiles
from hexapod.io.runfolder import RunFolder
from hexapod.io.table import Result
from hexapod.pages import run_page, sweep_page
from hexapod.sweeps.runs import Run

CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")
TOOLS = cli.TOOLS
SOURCE = os.path.dirname(TOOLS)
RERUN = os.path.join(TOOLS, "rerun")
WORLD_FILES = ("hexapod.xml", "hexapod_robot.xml", "ground_grid.png")

needs_controller = pytest.mark.skipif(not CONTROLLER, reason="HEXAPOD_TEST_CONTROLLER not set")


def plain_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_")}
    env.update(settings)
    return env


def world_copy(folder):
    """the flat world, its robot and texture copied into folder: its model file"""
    os.makedirs(folder)
    for name in WORLD_FILES:
        shutil.copy(os.path.join(SOURCE, "sim", "worlds", name), folder)
    return os.path.join(folder, "hexapod.xml")


def rerun(*argv, controller=CONTROLLER):
    return subprocess.run([sys.executable, "-B", RERUN, "--controller", controller, *map(str, argv)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def physics_run(tmp_path_factory):
    """a 14 s walk on a copy of the flat world, made as make run makes one
    (run.json by hexapod.provenance, then the controller), its console kept
    as a sweep keeps it"""
    if not CONTROLLER:
        pytest.skip("HEXAPOD_TEST_CONTROLLER not set")
    base = tmp_path_factory.mktemp("rerun")
    run_dir = base / "run"
    run_dir.mkdir()
    env = plain_env(HEXAPOD_SIM_STATE="state.csv", HEXAPOD_SIM_SECONDS="14",
                    HEXAPOD_SIM_WORLD=world_copy(str(base / "world")), PYTHONPATH=TOOLS)
    subprocess.run([sys.executable, "-B", "-m", "hexapod.provenance", ".", CONTROLLER, "60"], cwd=run_dir,
                   env=env, check=True)
    with open(run_dir / "console.txt", "wb") as console:
        done = subprocess.run([CONTROLLER, "60"], cwd=run_dir, env=env, stdout=console, stderr=subprocess.STDOUT)
    said = (run_dir / "console.txt").read_text()
    if "no physics engine" in said:
        pytest.skip("the build has no physics world")
    assert done.returncode == 0, said
    return run_dir


RUN_FILES = ("Robot_hexapod.m", "hexapod.txt", "console.txt", "state.csv", "replay.js")


@needs_controller
def test_a_rerun_of_a_physics_run_gives_the_same_bytes(physics_run, tmp_path):
    out = tmp_path / "again"
    done = rerun(physics_run, out)
    assert done.returncode == 0, done.stderr
    for name in RUN_FILES:
        assert (out / name).read_bytes() == (physics_run / name).read_bytes(), name
    assert done.stderr.splitlines()[-1] == f"rerun: 5 of 5 files as the run's ({out})"
    facts = json.loads((out / "run.json").read_text())
    assert facts["rerun_of"] == str(physics_run) and facts["world_files"] == json.loads(
        (physics_run / "run.json").read_text())["world_files"]
    # its own run.json makes it a run that can be re-run in turn
    assert rerun(out, tmp_path / "third").returncode == 0


@needs_controller
@pytest.mark.parametrize("settings", [
    {"HEXAPOD_SIM_WORLD": "flat:cone=elliptic,friction=0.9"},
    # pushes and damage are values a re-run takes, and the blocks are the seed's
    {"HEXAPOD_SIM_WORLD": "blocks:height=0.03", "HEXAPOD_SIM_DAMAGE": "leg_l1:removed,knee_r0:weak=0.5,hip_r2:locked",
     "HEXAPOD_SIM_PUSH": "t=11,fy=-5.5,ms=100;t=12,phase=45,fx=2,fz=1,ms=32"},
], ids=["keys", "damage_and_pushes"])
def test_a_seeded_run_of_a_world_with_keys_is_made_again_byte_for_byte(tmp_path, settings):
    """a word among a world's keys is a value a re-run takes, and the seeded
    start is the seed's alone"""
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    env = plain_env(HEXAPOD_SIM_STATE="state.csv", HEXAPOD_SIM_SECONDS="14", HEXAPOD_SIM_SEED="7",
                    PYTHONPATH=TOOLS, **settings)
    subprocess.run([sys.executable, "-B", "-m", "hexapod.provenance", ".", CONTROLLER, "60"], cwd=run_dir,
                   env=env, check=True)
    with open(run_dir / "console.txt", "wb") as console:
        done = subprocess.run([CONTROLLER, "60"], cwd=run_dir, env=env, stdout=console, stderr=subprocess.STDOUT)
    if "no physics engine" in (run_dir / "console.txt").read_text():
        pytest.skip("the build has no physics world")
    assert done.returncode == 0
    again = rerun(run_dir, tmp_path / "again")
    assert again.returncode == 0, again.stderr
    for name in RUN_FILES:
        assert (tmp_path / "again" / name).read_bytes() == (run_dir / name).read_bytes(), name


@needs_controller
@pytest.mark.parametrize("name, edit, said", [
    ("state.csv", lambda b: b + b"0\n", "differs"),
    ("Robot_hexapod.m", lambda b: b[:-1], "differs"),
    # the run summary gathers every run of its folder: an earlier run's lines before it are its own
    ("hexapod.txt", lambda b: b"an earlier run's lines\n" + b, "the same bytes"),
    ("hexapod.txt", lambda b: b[:-2] + (b"8" if b[-2:-1] == b"9" else b"9") + b"\n", "differs"),
    ("replay.js", lambda b: b"", "differs"),
], ids=["a longer state log", "a trace script cut short", "an earlier run's summary before it",
        "a summary's last line", "an empty replay"])
def test_a_file_not_as_the_rerun_makes_it_is_named(physics_run, tmp_path, name, edit, said):
    run_dir = tmp_path / "run"
    shutil.copytree(physics_run, run_dir)
    (run_dir / name).write_bytes(edit((run_dir / name).read_bytes()))
    done = rerun(run_dir, tmp_path / "out")
    assert f"rerun: {name}: {said}\n" in done.stderr
    assert done.returncode == (0 if said == "the same bytes" else 1), done.stderr


@needs_controller
@pytest.mark.parametrize("name", WORLD_FILES, ids=["the world file", "its include", "its texture"])
def test_a_changed_world_file_is_refused_naming_it(physics_run, tmp_path, name):
    run_dir = tmp_path / "run"
    shutil.copytree(physics_run, run_dir)
    world = json.loads((run_dir / "run.json").read_text())["world_file"]
    changed = os.path.join(os.path.dirname(world), name)
    original = open(changed, "rb").read()
    try:
        with open(changed, "ab") as f:
            f.write(b"\n")
        done = rerun(run_dir, tmp_path / "out")
    finally:
        with open(changed, "wb") as f:
            f.write(original)
    assert done.returncode != 0 and done.stderr == (
        f"rerun: {changed}: changed since the run (its sha256 is not the one {run_dir}/run.json records): "
        "refused\n")
    assert not (tmp_path / "out").exists()


# --- a run.json planted to make a re-run run something else ---------------------------

def planted(tmp_path):
    """(run folder, controller, marker): a run.json as a run of the flat world
    records it, made by a stand-in controller that leaves the marker when
    run; a re-run of it runs that controller"""
    marker = tmp_path / "marker"
    controller = tmp_path / "fake_controller"
    controller.write_text(f"#!/bin/sh\ntouch '{marker}'\n")
    controller.chmod(0o755)
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    facts = provenance.record([str(controller), "60"], {"HEXAPOD_SIM_SECONDS": "14",
                                                        "HEXAPOD_SIM_STATE": "state.csv"}, cwd=str(run_dir))
    return run_dir, facts, str(controller), marker


def with_setting(name, value):
    return lambda facts: facts["settings"].update({name: value})


HOSTILE = [
    ("a shell in the command line", lambda f: f.update(command=["/bin/sh", "-c", "touch marker"]),
     "its command is not CONTROLLER PHASE with a decimal phase"),
    ("shell text in the phase", lambda f: f.update(command=["x", "60; touch marker"]),
     "its command is not CONTROLLER PHASE with a decimal phase"),
    ("an unknown setting", with_setting("HEXAPOD_SIM_EVIL", "1"),
     "setting HEXAPOD_SIM_EVIL: not one of the stand-in's settings"),
    ("a setting named with a line break", with_setting("HEXAPOD_SIM_X\nrerun: ok", "1"),
     'setting "HEXAPOD_SIM_X\\nrerun: ok": not one of the stand-in\'s settings'),
    ("a world file named with a line break", lambda f: f["world_files"].update({"/x\nrerun: ok": "0"}),
     'its world_files names "/x\\nrerun: ok", which the world does not pull in here'),
    ("another program's setting", with_setting("LD_PRELOAD", "/tmp/x.so"),
     "setting LD_PRELOAD: not one of the stand-in's settings"),
    ("a state log out of the folder", with_setting("HEXAPOD_SIM_STATE", "../state.csv"),
     'setting HEXAPOD_SIM_STATE="../state.csv": not a value a run is given'),
    ("shell text in the video's name", with_setting("HEXAPOD_SIM_VIDEO", "$(touch marker).mp4"),
     'setting HEXAPOD_SIM_VIDEO="$(touch marker).mp4": not a value a run is given'),
    ("a world with a line break", with_setting("HEXAPOD_SIM_WORLD", "flat\nrough"),
     'setting HEXAPOD_SIM_WORLD="flat\\nrough": not a value a run is given'),
    ("a setting that is no text", with_setting("HEXAPOD_SIM_SECONDS", 14),
     "setting HEXAPOD_SIM_SECONDS=14: not a value a run is given"),
    ("another build's run", lambda f: f.update(controller_sha256="0" * 64),
     "made by another build of the controller"),
    ("a run made before runs recorded their world", lambda f: f.pop("world_files"),
     "no world_files: not enough to re-run it"),
]


@pytest.mark.parametrize("edit, why", [(e, w) for _, e, w in HOSTILE], ids=[i for i, _, _ in HOSTILE])
def test_a_planted_run_json_is_refused_without_running_anything(tmp_path, edit, why):
    run_dir, facts, controller, marker = planted(tmp_path)
    edit(facts)
    (run_dir / "run.json").write_text(json.dumps(facts))
    done = rerun(run_dir, tmp_path / "out", controller=controller)
    assert done.returncode != 0 and len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith(f"rerun: {run_dir}/run.json: ") and why in done.stderr, done.stderr
    assert not marker.exists() and not (tmp_path / "out").exists()


def test_the_planted_controller_does_run_for_an_untouched_record(tmp_path):
    """the marker check above means something: the same record, untouched, is re-run"""
    run_dir, facts, controller, marker = planted(tmp_path)
    (run_dir / "run.json").write_text(json.dumps(facts))
    rerun(run_dir, tmp_path / "out", controller=controller)
    assert marker.exists()


@pytest.mark.parametrize("out, why", [
    ("run", "the run's own folder; re-run into another"),
    ("full", "not empty; re-run into a new or empty folder"),
    ("file", "not a folder"),
], ids=["RUN_DIR itself", "a folder with a file in it", "a file"])
def test_an_out_dir_in_the_way_is_refused(tmp_path, out, why):
    run_dir, facts, controller, marker = planted(tmp_path)
    (run_dir / "run.json").write_text(json.dumps(facts))
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "old.txt").write_text("")
    (tmp_path / "file").write_text("")
    done = rerun(run_dir, tmp_path / out, controller=controller)
    assert done.returncode != 0 and done.stderr == f"rerun: {tmp_path / out}: {why}: refused\n"
    assert not marker.exists()


# --- the settings that make a run no plain run of its world ---------------------------

def test_the_run_page_shows_a_removed_motor_and_a_changed_timestep(tmp_path):
    facts = provenance.record(["controller", "60"], {"HEXAPOD_SIM_REMOVE": "gps", "HEXAPOD_SIM_TIMESTEP": "0.002",
                                                     "HEXAPOD_SIM_SECONDS": "14"})
    provenance.write(str(tmp_path), facts)
    page = run_page.run_facts(RunFolder(str(tmp_path)), [])
    assert "<td>world</td><td><code>flat (+ removed gps, timestep 0.002)</code>" in page
    assert ("<td>non-default settings</td><td><code>HEXAPOD_SIM_REMOVE=gps, HEXAPOD_SIM_TIMESTEP=0.002</code>"
            in page)
    plain = tmp_path / "plain"
    plain.mkdir()
    provenance.write(str(plain), provenance.record(["controller", "60"], {"HEXAPOD_SIM_SECONDS": "14"}))
    page = run_page.run_facts(RunFolder(str(plain)), [])
    assert "<td>world</td><td><code>flat</code>" in page and "non-default" not in page


# catches damage or pushes recorded but left off the page, which would show
# a damaged or pushed walk as a plain one of its world
def test_the_run_page_shows_damage_and_pushes(tmp_path):
    facts = provenance.record(["controller", "60"], {"HEXAPOD_SIM_DAMAGE": "leg_r1:removed",
                                                     "HEXAPOD_SIM_PUSH": "t=11,fy=20,ms=200"})
    assert facts["settings"]["HEXAPOD_SIM_DAMAGE"] == "leg_r1:removed"
    provenance.write(str(tmp_path), facts)
    page = run_page.run_facts(RunFolder(str(tmp_path)), [])
    assert ("<td>world</td><td><code>flat (+ damage leg_r1:removed, pushes t=11,fy=20,ms=200)</code>" in page), page
    assert ("<td>non-default settings</td><td><code>HEXAPOD_SIM_DAMAGE=leg_r1:removed, "
            "HEXAPOD_SIM_PUSH=t=11,fy=20,ms=200</code>" in page)


@pytest.mark.parametrize("settings, cell", [
    ({"HEXAPOD_SIM_TIMESTEP": "0.002"}, "<td>flat (+ timestep 0.002)</td>"),
    ({"HEXAPOD_SIM_GPS_VELOCITY": "0.1,0,0"}, "<td>flat (+ GPS velocity 0.1,0,0)</td>"),
    ({}, "<td>flat</td>"),
], ids=["a timestep", "a GPS velocity", "none"])
def test_the_sweep_page_shows_the_sweeps_settings_with_each_world(tmp_path, settings, cell):
    out = str(tmp_path)
    world = World("flat", "flat", None)
    run = Run(out, 60, world)
    run.result = Result()
    run.result.runs, run.result.speeds = 1, [0.1, 0.12]
    table.write_csv(os.path.join(out, "sweep.csv"), [run])
    provenance.write_sweep(out, provenance.sweep_record("ab12", ["sweep"], {}, settings=settings))
    page, _, _ = sweep_page.write(out)
    assert cell in open(page, encoding="utf-8").read()


# --- the files a model file pulls in, found as the stand-in finds them ------------------

ROBOT_INCLUDE = '<include file="hexapod_robot.xml"/>'
MODEL_FILES = [
    # (the world's text, the other files, the files pulled in after the world, the one the stand-in is
    # shown to read: made a FIFO, it names it)
    ("a world copied out of the worlds folder", f"<mujoco>{ROBOT_INCLUDE}</mujoco>", {},
     ["WORLDS/hexapod_robot.xml"], None),
    ("an include in a comment", f'<mujoco><!-- <include file="gone.xml"/> -->{ROBOT_INCLUDE}</mujoco>', {},
     ["WORLDS/hexapod_robot.xml"], None),
    ("a nested include, read from the world's folder", '<mujoco><include file="sub/a.xml"/></mujoco>',
     {"sub/a.xml": '<mujoco><include file="b.xml"/></mujoco>', "b.xml": "<mujoco/>"},
     ["sub/a.xml", "b.xml"], ("included file", "b.xml")),
    ("a texture below the compiler's texturedir",
     '<mujoco><compiler texturedir="tex"/><asset><texture name="t" type="2d" file="g.png"/></asset></mujoco>',
     {"tex/g.png": "png"}, ["g.png", "tex/g.png"], ("texture file", "tex/g.png")),
    ("an include by its absolute path", '<mujoco><include file="ABS/other/robot.xml"/></mujoco>',
     {"other/robot.xml": "<mujoco/>"}, ["other/robot.xml"], ("included file", "other/robot.xml")),
]


@needs_controller
@pytest.mark.parametrize("text, others, expected, read", [c[1:] for c in MODEL_FILES],
                         ids=[c[0] for c in MODEL_FILES])
def test_a_model_files_includes_and_textures_are_the_ones_the_stand_in_reads(tmp_path, text, others,
                                                                             expected, read):
    worlds = os.path.dirname(worldfiles.world_files("flat", CONTROLLER)[0])
    for name, content in others.items():
        os.makedirs(os.path.dirname(tmp_path / name), exist_ok=True)
        (tmp_path / name).write_text(content)
    world = tmp_path / "world.xml"
    world.write_text(text.replace("ABS", str(tmp_path)))
    path, hashes = worldfiles.world_files(str(world), CONTROLLER)
    where = {n: n.replace("WORLDS", worlds) if n.startswith("WORLDS") else str(tmp_path / n) for n in expected}
    assert path == str(world) and list(hashes) == [str(world)] + list(where.values())
    for name, found in where.items():
        assert hashes[found] == (provenance.file_sha256(found) if os.path.exists(found) else None), name
    if read is not None:
        what, name = read
        (tmp_path / name).unlink()
        os.mkfifo(tmp_path / name)
        done = subprocess.run([CONTROLLER, "60"], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                              env=plain_env(HEXAPOD_SIM_WORLD=str(world), HEXAPOD_SIM_STEPS="1"))
        if "no physics engine" in done.stderr + done.stdout:
            pytest.skip("the build has no physics world")
        assert f"{what} {tmp_path / name}: not a regular file" in done.stdout + done.stderr
