"""A sweep's runs and the stand-in they start."""
import os
import subprocess

import pytest

from hexapod import runs

CONTROLLER = os.environ.get("HEXAPOD_TEST_CONTROLLER")


@pytest.mark.skipif(not CONTROLLER, reason="HEXAPOD_TEST_CONTROLLER not set")
def test_the_sweep_passes_exactly_the_settings_the_stand_in_knows(tmp_path):
    """a setting the stand-in gains but the sweep does not know is dropped from
    every run (or, passed through, refused): the two lists must be one"""
    done = subprocess.run([CONTROLLER, "60"], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "HEXAPOD_SIM_NO_SUCH_SETTING": "1"})
    said = done.stderr.strip().splitlines()[0]
    assert done.returncode == 2, said
    known = said.split("the stand-in's settings are ", 1)[1].split(", ")
    assert sorted(known) == sorted(runs.SIM_SETTINGS)
