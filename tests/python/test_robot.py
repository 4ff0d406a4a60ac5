"""The robot's facts as the tools state them (hexapod.base.robot) are the
model's: every motor, joint, foot, the GPS site and the torso by its name in
sim/worlds/hexapod_robot.xml, each of its kind."""
import json
import os
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import TOOLS
from hexapod.base import robot
from hexapod.gait import measures

MODEL = os.path.join(os.path.dirname(TOOLS), "sim", "worlds", "hexapod_robot.xml")


def named(tag):
    return {e.get("name") for e in ElementTree.parse(MODEL).getroot().iter(tag)}


@pytest.mark.parametrize("tag, names", [
    ("position", robot.MOTORS),
    ("joint", robot.JOINTS),
    ("geom", robot.FEET),
    ("site", (robot.GPS,)),
    ("body", (robot.TORSO,) + tuple(f"leg_{leg}" for leg in robot.LEGS)),
], ids=["motors", "joints", "feet", "gps", "bodies"])
def test_the_facts_name_the_models_parts(tag, names):
    assert set(names) <= named(tag), set(names) - named(tag)



def cxx_facts():
    """what the stand-in's sim/robot.h states, as hexapod_robot_facts prints it"""
    path = os.environ.get("HEXAPOD_TEST_ROBOT_FACTS")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("HEXAPOD_TEST_ROBOT_FACTS names no built hexapod_robot_facts (CTest gives it)")
    return json.loads(subprocess.run([path], check=True, capture_output=True, text=True).stdout)


# catches a leg, joint or motor renamed or reordered on one side only, or a
# step of another length
def test_the_facts_are_the_stand_ins():
    stated = cxx_facts()
    stated.pop("state_log_columns")
    assert robot.facts() == stated


# catches a column the measures read that the state log no longer writes
def test_every_column_the_measures_read_is_one_the_state_log_writes():
    columns = set(cxx_facts()["state_log_columns"])
    read = set(measures.NEEDED + measures.OPTIONAL) - set(measures.EVENTS)
    assert read <= columns, read - columns
    # the push and first-touch columns come with the stand-in's pushes and
    # obstacles: a stand-in that writes one of them writes both, by the names read
    events = set(measures.EVENTS + measures.TEXT)
    assert not (events & columns) or events <= columns, events - columns


# the torso's mass holds the twelve servos (the legs' are their links and
# feet): catches a heavier class chosen without the robot's masses made
# to carry it
def test_the_torso_holds_the_twelve_servos():
    torso = next(g for g in ElementTree.parse(MODEL).getroot().iter("geom") if g.get("name") == robot.TORSO)
    servos = sum(len(robot.LEGS) * robot.SERVOS[kind]["mass_kg"] for kind in robot.JOINT_KINDS)
    assert servos <= float(torso.get("mass")), (servos, torso.get("mass"))
