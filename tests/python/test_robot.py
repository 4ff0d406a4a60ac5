"""The robot's facts as the tools state them (hexapod.base.robot) are the
model's: every motor, joint, foot, the GPS site and the torso by its name in
sim/worlds/hexapod_robot.xml, each of its kind."""
import os
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import TOOLS
from hexapod.base import robot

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

