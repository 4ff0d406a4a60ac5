"""Sweeps over a world's parameter: --worlds with worlds by parameter and a
range of one parameter, their refusals (the sweep's own and the stand-in's),
the run folders' names read back by --collect, the map's axis for a sweep of
one parameter, and run.json in every run folder of a sweep."""
import csv
import decimal
import gzip
import json
import os
import re
import subprocess

import pytest

import hexapod
from hexapod.base import ranges
from hexapod.base.errors import UsageError
from hexapod.figures import plots
from hexapod.io import worldfiles
from hexapod.io.table import Result
from hexapod.sweeps import sweep
from hexapod.sweeps.runs import Run

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "sweep")
CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")
needs_controller = pytest.mark.skipif(not CONTROLLER, reason="HEXAPOD_TEST_CONTROLLER not set")
RUN_KEYS = {"phase", "world", "world_parameters", "seed", "seconds", "video_size", "controller_version",
            "standin_version", "build_type", "host", "started", "command", "settings", "sweep_command",
            "sweep_id", "non_default", "cwd", "controller_sha256", "world_file", "world_files"}


@pytest.fixture(autouse=True)
def no_seed_of_the_environment(monkeypatch):
    monkeypatch.delenv("HEXAPOD_SIM_SEED", raising=False)


# crossed with one seed: every world without a seed of its own in <folder>_seed1
@pytest.mark.parametrize("text, worlds", [
    ("flat,slope5,rough", [("flat", "flat_seed1"), ("slope5", "slope5_seed1"), ("rough", "rough_seed1")]),
    ("slope:angle=0:12:4", [(f"slope:angle={a}", f"slope+angle_{a}_seed1") for a in (0, 4, 8, 12)]),
    # counted in decimal: 0.03 is reached, not lost to 0.030000000000000002
    ("rough:height=0.01:0.03:0.01", [(f"rough:height=0.0{i}", f"rough+height_0.0{i}_seed1") for i in (1, 2, 3)]),
    # a KEY=VALUE after a comma belongs to the parameter world before it; ';' also separates
    ("flat,rough:height=0.03,seed=4,ice", [("flat", "flat_seed1"),
                                            ("rough:height=0.03,seed=4", "rough+height_0.03+seed_4"),
                                            ("ice", "ice_seed1")]),
    ("slope:angle=-5;payload:mass=0:1:0.5,steps:height=0.01",
     [("slope:angle=-5", "slope+angle_-5_seed1"), ("payload:mass=0", "payload+mass_0_seed1"),
      ("payload:mass=0.5", "payload+mass_0.5_seed1"), ("payload:mass=1", "payload+mass_1_seed1"),
      ("steps:height=0.01", "steps+height_0.01_seed1")]),
    # the keys every world takes, on a world by name too: named as the stand-in's label names them, the
    # family's keys first, then the others not at their defaults in their own order
    ("flat:cone=elliptic;flat:cone=pyramidal", [("flat:cone=elliptic", "flat+cone_elliptic_seed1"),
                                                ("flat:cone=pyramidal", "flat+cone_pyramidal_seed1")]),
    ("slope5:torque_scale=1.50,robot=servo,friction=.8,cone=elliptic",
     [("slope5:cone=elliptic,friction=0.8,torque_scale=1.5", "slope5+cone_elliptic+friction_0.8+torque_scale_1.5_seed1")]),
    ("payload:robot=ideal,mass=0.25", [("payload:mass=0.25,robot=ideal", "payload+mass_0.25+robot_ideal_seed1")]),
    # ice's friction is its own key, before the others
    ("ice:cone=elliptic,friction=0.30", [("ice:friction=0.3,cone=elliptic", "ice+friction_0.3+cone_elliptic_seed1")]),
    # a range through a default: that world is the world itself
    ("flat:damping_scale=0.5:1.5:0.5", [("flat:damping_scale=0.5", "flat+damping_scale_0.5_seed1"), ("flat", "flat_seed1"),
                                        ("flat:damping_scale=1.5", "flat+damping_scale_1.5_seed1")]),
])
def test_worlds_and_ranges_expand_with_safe_folder_names(text, worlds):
    found = sweep.parse_worlds(text, "1")
    assert [(w.label, w.folder) for w in found] == worlds
    for w in found:
        assert w.setting == w.label and not set(w.folder) & set(":=,;/ ")


# every world is crossed with the seeds, a world with its own seed= keeps
# that one; none: each world once, unseeded; no --seeds: the default seeds,
# or the environment's one
@pytest.mark.parametrize("seeds, environment, crossed", [
    ("1:2", None, [1, 2]),
    ("none", None, [None]),
    (None, None, list(sweep.DEFAULT_SEEDS)),
    (None, "7", [7]),
], ids=["list", "none", "default", "environment"])
def test_seeds_cross_every_world_but_one_with_its_own_seed(monkeypatch, seeds, environment, crossed):
    if environment is not None:
        monkeypatch.setenv("HEXAPOD_SIM_SEED", environment)
    found = sweep.parse_worlds("flat;rough:height=0.03;rough:height=0.02,seed=9;model.xml", seeds)
    assert [(w.label, w.seed) for w in found] == (
        [("flat", s) for s in crossed] + [("rough:height=0.03", s) for s in crossed]
        + [("rough:height=0.02,seed=9", 9)] + [("model", s) for s in crossed])
    assert [w.folder for w in found if w.label == "flat"] == [
        "flat" if s is None else f"flat_seed{s}" for s in crossed]


@pytest.mark.parametrize("text, message", [
    ("seed=4,flat", "'seed=4' follows no world NAME:KEY=VALUE"),
    ("slope:angle=1:2:3:4", "is neither a value nor START:STOP:STEP"),
    ("slope:angle=0:x:2", "'x' in angle=0:x:2 is not a decimal number"),
    ("slope:angle=0:10:0", "the step of angle=0:10:0 must be above 0"),
    ("slope:angle=10:0:2", "the range angle=10:0:2 runs backwards"),
    ("slope:angle=0:1:0.00001", "has more than"),
    ("rough:height=0:0.02:0.01,seed=1:3:1", "has two ranges"),
    ("slope:angle=1,angle=2", "angle is given twice"),
    ("slope:angle", "'angle' in slope:angle is not KEY=VALUE"),
    # two model files of one name would share a folder
    ("a/hill.xml,b/hill.xml", "world hill is listed twice"),
])
def test_bad_worlds_are_refused_by_the_sweep(text, message):
    with pytest.raises(UsageError, match=message.replace("(", r"\(")):
        sweep.parse_worlds(text, None)


@pytest.mark.parametrize("text, worlds, note", [
    # a number is named as a range names its values: one world, one folder
    ("slope:angle=5,slope:angle=5.0,slope:angle=05", [("slope:angle=5", "slope+angle_5")],
     "slope:angle=5 (again in slope:angle=5.0, slope:angle=05)"),
    ("slope:angle=+7.50;slope:angle=0:4:2,slope:angle=4.", [
        ("slope:angle=7.5", "slope+angle_7.5"), ("slope:angle=0", "slope+angle_0"),
        ("slope:angle=2", "slope+angle_2"), ("slope:angle=4", "slope+angle_4")],
     "slope:angle=4 (again in slope:angle=4.)"),
    ("rough:height=0.030,seed=04;rough:seed=4,height=.03", [("rough:height=0.03,seed=4", "rough+height_0.03+seed_4")],
     "rough:height=0.03,seed=4 (again in rough:seed=4,height=.03)"),
    ("slope:angle=0:2:1,slope:angle=1:3:1", [(f"slope:angle={a}", f"slope+angle_{a}") for a in (0, 1, 2, 3)],
     "slope:angle=1 (again in slope:angle=1:3:1); slope:angle=2 (again in slope:angle=1:3:1)"),
    ("flat,ice,flat", [("flat", "flat"), ("ice", "ice")], "flat"),
    # every key at its default: the world itself
    ("flat,flat:robot=servo,torque_scale=1.0", [("flat", "flat")], "flat (again in flat:robot=servo,torque_scale=1.0)"),
    ("flat:cone=elliptic,robot=ideal;flat:robot=ideal,cone=elliptic", [("flat:robot=ideal,cone=elliptic",
                                                                        "flat+robot_ideal+cone_elliptic")],
     "flat:robot=ideal,cone=elliptic"),
    # already canonical: named as before, and nothing said
    ("slope:angle=-0.5,payload:mass=10",
     [("slope:angle=-0.5", "slope+angle_-0.5"), ("payload:mass=10", "payload+mass_10")],
     None),
])
def test_a_world_is_named_canonically_and_listed_again_is_swept_once(capsys, text, worlds, note):
    found = sweep.parse_worlds(text, "none")
    assert [(w.label, w.folder) for w in found] == worlds
    assert all(w.setting == w.label for w in found if ":" in w.label)
    err = capsys.readouterr().err
    if note is None:
        assert err == ""
    else:
        assert err == f"sweep: --worlds: listed again, swept once: {note}\n"


@needs_controller
@pytest.mark.parametrize("text, said", [
    ("slope:angle=0:30:10", "[sim] HEXAPOD_SIM_WORLD=slope:angle=30: angle=30: out of range"),
    ("ice:grip=1", "[sim] HEXAPOD_SIM_WORLD=ice:grip=1: unknown key grip"),
    ("flat,nowhere", "[sim] HEXAPOD_SIM_WORLD=nowhere: no world named nowhere"),
    ("flat:cone=round", "[sim] HEXAPOD_SIM_WORLD=flat:cone=round: cone=round: expected pyramidal or elliptic"),
])
def test_worlds_the_stand_in_refuses_stop_the_sweep_before_any_run(tmp_path, text, said):
    out = tmp_path / "out"
    done = subprocess.run([SWEEP, "--worlds", text, "--phases", "60", "--seconds", "14", "--out", str(out),
                           "--controller", CONTROLLER], capture_output=True, text=True)
    assert done.returncode == 2
    assert said in done.stderr and len(done.stderr.splitlines()) == 1
    assert os.listdir(out) == [".sweep.lock"]


def fake_runs(worlds, phases=(60.0, 120.0)):
    runs = []
    for w in worlds:
        for p in phases:
            run = Run("out", p, w)
            run.result = Result()
            run.result.measures["net_speed"] = 0.1 + p / 1000
            runs.append(run)
    return runs


@pytest.mark.parametrize("text, seeds, ylabel, tics", [
    ("slope:angle=0:12:4", "none", "slope angle (deg)", ['"0" 0', '"4" 1', '"8" 2', '"12" 3']),
    ("rough:height=0.01:0.02:0.01", "3:4", "rough height (m)",
     ['"0.01 seed 3" 0', '"0.01 seed 4" 1', '"0.02 seed 3" 2', '"0.02 seed 4" 3']),
    ("ice:friction=0.2:0.4:0.2", "none", "ice friction", ['"0.2" 0', '"0.4" 1']),
    # a range through the default: the world that leaves the key out has its default on the axis
    ("flat:torque_scale=0.5:1.5:0.5", "none", "flat torque_scale", ['"0.5" 0', '"1" 1', '"1.5" 2']),
    # not one parameter of one family: the worlds by name
    ("flat,slope:angle=2", "none", "world", ['"flat" 0', '"slope:angle=2" 1']),
    ("slope:angle=2,ice:friction=0.2", "none", "world", ['"slope:angle=2" 0', '"ice:friction=0.2" 1']),
])
def test_the_map_of_one_parameter_has_it_with_its_unit_on_its_axis(monkeypatch, text, seeds, ylabel, tics):
    scripts = []
    monkeypatch.setattr(plots, "sweep_gnuplot", lambda path, name, script, *rest: scripts.append(script))
    assert plots.draw_map("map.png", fake_runs(sweep.parse_worlds(text, seeds)), 20.0)
    script = scripts[0]
    assert f'set ylabel "{ylabel}"\n' in script
    assert f"set ytics ({', '.join(tics)})\n" in script
    # a parameter's values rise up the map; worlds by name read downwards in --worlds' order
    assert ("set yrange [-0.5:" in script) == (ylabel != "world")


def read_csv(path):
    with open(path, newline="") as f:
        return [(r["world"], r["seed"], r["phase"], r["status"]) for r in csv.DictReader(f)]


@needs_controller
def test_a_sweep_over_parameters_is_collected_back_and_each_run_says_what_made_it(tmp_path):
    out = tmp_path / "out"
    worlds = "slope:angle=0:4:4;rough:height=0.01,seed=2"
    base = [SWEEP, "--worlds", worlds, "--seeds", "none", "--phases", "60", "--out", str(out)]
    done = subprocess.run(base + ["--seconds", "14", "--controller", CONTROLLER], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    table = read_csv(out / "sweep.csv")
    assert table == [("slope:angle=0", "", "60", "ok"), ("slope:angle=4", "", "60", "ok"),
                     ("rough:height=0.01,seed=2", "2", "60", "ok")]
    assert sorted(n for n in os.listdir(out) if (out / n).is_dir()) == [
        ".replay_viewer", "rough+height_0.01+seed_2", "slope+angle_0", "slope+angle_4"]   # the run pages' viewer

    with open(out / "rough+height_0.01+seed_2" / "phase_60" / "run.json") as f:
        facts = json.load(f)
    assert set(facts) == RUN_KEYS
    assert (facts["phase"], facts["world"], facts["world_parameters"], facts["seed"], facts["seconds"],
            facts["video_size"]) == (60.0, "rough:height=0.01,seed=2", {"height": 0.01, "seed": 2.0}, 2, 14.0, None)
    assert facts["command"] == [CONTROLLER, "60"] and facts["sweep_command"][1:3] == ["--worlds", worlds]
    assert facts["build_type"] and facts["controller_version"] == facts["standin_version"]
    assert facts["started"].endswith("Z") and facts["host"]
    # the sweep records each world's files as its runs do: a world by parameter's text and the robot
    with open(out / "sweep.json") as f:
        worlds = json.load(f)["worlds"]
    assert worlds["rough:height=0.01,seed=2"] == {"world_file": facts["world_file"],
                                                  "world_files": facts["world_files"]}
    assert [p.rsplit("/", 1)[-1] for p in facts["world_files"]] == ["rough.xml", "hexapod_robot.xml"]
    assert list(facts["world_files"])[0].startswith("text:")
    assert worlds["slope:angle=0"]["world_files"] != worlds["slope:angle=4"]["world_files"]

    os.remove(out / "sweep.csv")
    done = subprocess.run(base + ["--collect"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert read_csv(out / "sweep.csv") == table


@pytest.mark.parametrize("start, stop, step, count", [
    (30.0, 240.0, 15.0, 15),
    (0.0, 0.3, 0.1, 4),              # 0.3 / 0.1 is 2.9999999999999996 in floats: the end is kept
    (decimal.Decimal("0"), decimal.Decimal("0.3"), decimal.Decimal("0.1"), 4),
    (decimal.Decimal("0"), decimal.Decimal("0.29"), decimal.Decimal("0.1"), 3),
    (1, 4294967295, 1, 4294967295),  # seeds: whole numbers, exactly
], ids=["phases", "float-end-kept", "decimal-exact", "decimal-short-of-the-end", "seeds"])
def test_a_range_counts_its_values_in_its_own_arithmetic(start, stop, step, count):
    assert ranges.count("--x", "T", "I", start, stop, step) == count


@pytest.mark.parametrize("stop, step, said", [(0, 1, "the range I runs backwards"), (5, 0, "the step of I must be above 0")],
                         ids=["backwards", "no-step"])
def test_a_bad_range_is_one_usage_line_naming_option_text_and_item(stop, step, said):
    with pytest.raises(UsageError, match=f"^--x 'T': {said}$"):
        ranges.count("--x", "T", "I", 1, stop, step)


def walked(folder, **settings):
    """the call log (every GPS reading) and trace script of a 20 s walk at
    120 degrees with settings"""
    folder.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("HEXAPOD_")}
    env.update(HEXAPOD_SIM_SECONDS="20", HEXAPOD_SIM_LOG="calls.csv", **settings)
    done = subprocess.run([CONTROLLER, "120"], cwd=folder, env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    if "no physics engine" in done.stderr:
        pytest.skip("the build has no physics world")
    return (folder / "calls.csv").read_bytes() + (folder / "Robot_hexapod.m").read_bytes()


# the text a world by parameter is recorded by is the one its run loads:
# written out as a model file, it walks the robot to the same bytes (catches
# a text mangled on its way from hexapod_world_files, or made otherwise than
# the run makes it); 20 s reach the first step
@needs_controller
@pytest.mark.parametrize("world, seed", [
    ("slope:angle=-4.5", None), ("rough:height=0.01,seed=2", "2"), ("steps:height=0.03", None),
    ("ice:friction=0.3", None), ("payload:mass=0.2", None),
], ids=["slope", "rough", "steps", "ice", "payload"])
def test_a_world_by_parameter_is_recorded_by_the_text_its_run_loads(tmp_path, world, seed):
    answer = worldfiles.loaded(world, CONTROLLER)
    path, hashes = worldfiles.world_files(world, CONTROLLER)
    assert answer["world_file"] == path and list(hashes)[0] == "text:" + path
    model = tmp_path / "world.xml"
    model.write_text(answer["text"])
    by_file = {"HEXAPOD_SIM_WORLD": str(model), **({"HEXAPOD_SIM_SEED": seed} if seed else {})}
    assert walked(tmp_path / "named", HEXAPOD_SIM_WORLD=world) == walked(tmp_path / "file", **by_file)


@needs_controller
def test_a_sweep_over_the_keys_every_world_takes_names_its_folders_and_records_as_the_stand_in(tmp_path):
    """the stand-in checks the worlds before the sweep runs them; the state
    log names each world as the table does, and load_sweep gives a word key
    as its word, a number as a number, and a key a world leaves out at its
    default"""
    out = tmp_path / "out"
    done = subprocess.run([SWEEP, "--worlds", "flat:cone=elliptic;flat:damping_scale=1.5,cone=pyramidal",
                           "--phases", "60", "--seconds", "14", "--seeds", "none", "--out", str(out),
                           "--controller", CONTROLLER],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    labels = ["flat:cone=elliptic", "flat:cone=pyramidal,damping_scale=1.5"]
    assert [w for w, *_ in read_csv(out / "sweep.csv")] == labels
    for label, folder in zip(labels, ["flat+cone_elliptic", "flat+cone_pyramidal+damping_scale_1.5"]):
        with gzip.open(out / folder / "phase_60" / "state.csv.gz", "rt") as f:
            assert f.readline().rstrip("\n").endswith(f" world={label}")
    records = hexapod.load_sweep(str(out))
    assert [(r["world"], r["family"], r["cone"], r["damping_scale"]) for r in records] == [
        ("flat:cone=elliptic", "flat", "elliptic", 1.0), ("flat:cone=pyramidal,damping_scale=1.5", "flat",
                                                          "pyramidal", 1.5)]


WORLDS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "sim", "worlds")


def contacts(text):
    """a world text's pairs and custom numerics, as the model compiles them"""
    return re.findall(r"<(?:pair|numeric) [^>]*/>", text)


@needs_controller
@pytest.mark.parametrize("world, file, ideal", [
    ("steps:height=0.015", "steps.xml", False),
    ("steps:robot=ideal", "steps.xml", True),
    ("ice:friction=0.4,cone=elliptic", "ice.xml", False),
], ids=["steps", "steps-ideal", "ice"])
def test_a_familys_text_has_its_files_pairs_and_numerics_the_ideal_robot_no_thigh_or_shank_pairs(world, file, ideal):
    with open(os.path.join(WORLDS, file)) as f:
        expected = contacts(re.sub(r"<!--.*?-->", "", f.read(), flags=re.S))
    if ideal:
        expected = [c for c in expected if "thigh_" not in c and "shank_" not in c]
    found = contacts(worldfiles.loaded(world, CONTROLLER)["text"])
    # the servo robot's named worlds end with the floor's pairs with its
    # thighs and shanks, as the file loads too (the stand-in adds them)
    floor = [] if ideal else [c for c in found if re.search(r'geom1="floor" geom2="(thigh|shank)_', c)]
    assert len(floor) == (0 if ideal else 12)
    assert found == expected + floor and found


@needs_controller
@pytest.mark.parametrize("world, same_as", [
    # a world of the worlds folder with keys is its file
    ("flat:cone=elliptic", "flat"),
    ("slope5:robot=ideal,friction=1", "slope5"),
    # a family's text holds no key but the robot's
    ("steps:cone=elliptic,damping_scale=2", "steps:height=0.015"),
    ("rough:seed=3,impratio=4", "rough:height=0.02"),
], ids=["named", "named-two-keys", "family", "family-seed"])
def test_a_worlds_keys_leave_its_files_as_they_are(tmp_path, world, same_as):
    controller = CONTROLLER
    assert worldfiles.world_files(world, controller) == worldfiles.world_files(same_as, controller)
    assert worldfiles.world_files(world, controller)[1]


@needs_controller
@pytest.mark.parametrize("world", ["flat:cone=round", "flat:grip=1", "ice:friction=x", "steps:robot=Servo"])
def test_a_world_the_stand_in_refuses_has_no_files(tmp_path, world):
    assert worldfiles.world_files(world, CONTROLLER)[1] == {}
