"""A sweep's runs and the stand-in they start."""
import os
import subprocess

import pytest

from hexapod.base.worlds import World
from hexapod.io import summary, table
from hexapod.sweeps import runs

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


# --- a run that left the ground -----------------------------------------------------

FELL = "failed: the torso fell below the ground"


@pytest.mark.parametrize("whole, before, status", [
    # on its feet throughout, down in a hollow or on a slope: still above the floor plane
    ({"min_height": 0.081, "below_floor_time": None}, "ok", "ok"),
    # walked off the rough world's height field 75 s in and fell
    ({"min_height": -906.2141, "below_floor_time": 75.264}, "ok", f"{FELL} at 75.3 s (lowest -906.214 m)"),
    # a gait-measures program that does not say when: the lowest height alone tells
    ({"min_height": -0.4}, "ok", f"{FELL} (lowest -0.400 m)"),
    ({"min_height": 0.0}, "ok", "ok"),
    # the run's own failure is the first reason and stays
    ({"min_height": -3.0, "below_floor_time": 40.0}, "ended early: the simulation went unstable",
     "ended early: the simulation went unstable"),
])
def test_a_torso_below_the_floor_plane_fails_the_run(whole, before, status):
    result = table.Result()
    result.status = before
    runs.take_measures(result, *runs.measure_values(
        {"net_speed": 0.12, "cost_of_transport": 4.0, "heading_change": 3.0, "mean_duty_factor": 0.6, **whole}))
    assert result.status == status
    assert result.measures_status == "ok"   # the measures themselves are whole


def test_a_fallen_run_is_neither_fastest_nor_cheapest(tmp_path):
    """a free fall is fast along the heading and cheap: it must count for neither"""
    measures_of = {120: {"net_speed": 0.30, "steady_net_speed": 0.25, "steady_cost_of_transport": 0.5,
                         "min_height": -906.2, "below_floor_time": 75.3},
                   135: {"net_speed": 0.10, "steady_net_speed": 0.10, "steady_cost_of_transport": 4.0,
                         "min_height": 0.08},
                   150: {"net_speed": 0.09, "steady_net_speed": 0.09, "steady_cost_of_transport": 4.5,
                         "min_height": 0.08}}
    world, fallen = World("rough", None, 3), []
    for phase, values in measures_of.items():
        run = runs.Run(str(tmp_path), phase, world)
        run.result = table.Result()
        run.result.speeds = [0.1]
        runs.take_measures(run.result, *runs.measure_values(
            {**values, "cost_of_transport": 4.0, "heading_change": 0.0, "mean_duty_factor": 0.6,
             "path_speed": 0.1, "steady": {"net_speed": values["steady_net_speed"],
                                           "cost_of_transport": values["steady_cost_of_transport"]}}))
        fallen.append(run)
    assert fallen[0].result.status == f"{FELL} at 75.3 s (lowest -906.200 m)"
    lines = summary.verdicts(fallen)
    assert lines[0].startswith("fastest on rough") and "by net speed: phase 135 at 0.100000 m/s" in lines[0], lines
    assert lines[1].startswith("cheapest on rough") and "phase 135 at 4.000000" in lines[1], lines
    assert all("phase 120" not in line for line in lines), lines
