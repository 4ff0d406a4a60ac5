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
    assert lines[0].startswith("fastest on rough"), lines
    assert "by steady-window net speed: phase 135 at 0.100000 m/s" in lines[0], lines
    assert lines[1].startswith("cheapest on rough") and "phase 135 at 4.000000" in lines[1], lines
    assert all("phase 120" not in line for line in lines), lines


def seen(**facts):
    """the RunFiles of a run in order, but for facts"""
    result = table.Result()
    result.speeds = facts.pop("speeds", [0.1, 0.12])
    base = dict(result=result, summary_found=True, summary_problem=None, cannot_write=None, trace_complete=True,
                sim_stopped=False, sim_unstable=False, state_problem=None, cannot_write_state=None)
    return runs.RunFiles(**dict(base, **facts))


@pytest.mark.parametrize("ended, facts, status", [
    ({}, {}, None),
    ({"interrupted": True}, {"cannot_write": "hexapod_controller: cannot write x"}, "interrupted"),
    ({"exit_status": 1}, {"cannot_write": "hexapod_controller: cannot write x: No space"},
     "failed: cannot write x: No space"),
    ({"exit_status": -9}, {}, "failed: killed by SIGKILL"),
    ({}, {"trace_complete": False, "sim_unstable": True},
     "failed: the trace script has no footer (the run did not end in order)"),
    ({}, {"sim_stopped": True, "sim_unstable": True}, "interrupted"),
    ({}, {"state_problem": "state.csv holds 3 of the run's 9 steps",
          "cannot_write_state": "[sim] cannot write state log state.csv: File too large"},
     "failed: cannot write state log state.csv: File too large; state.csv holds 3 of the run's 9 steps"),
    ({}, {"speeds": []}, "no speed: fewer than two averages"),
    ({}, {"speeds": [0.1, float("nan")]}, "failed: a speed that is not a finite number"),
], ids=["in-order", "interrupted-first", "a-failed-write-before-the-exit-status", "killed", "no-footer-before-the-sim",
        "stopped-before-unstable", "a-cut-state-log-names-the-write", "no-speed", "not-finite"])
def test_a_runs_verdict_is_the_first_reason_that_holds(ended, facts, status):
    run = runs.Run("/nonexistent", 120, World("flat", "flat"))
    run.exit_status = 0
    for key, value in ended.items():
        setattr(run, key, value)
    said, state_problem = runs.verdict(run, seen(**facts))
    assert said == status
    assert state_problem == (facts.get("state_problem") if status and "state.csv holds" in status else None)


# --- gzip state logs, and the logs a sweep does not keep ------------------------

def test_a_cut_gzip_state_log_counts_the_rows_before_the_cut(tmp_path):
    import gzip
    import zlib
    from hexapod.io.runfolder import RunFolder
    text = "# hexapod state log: step_s=0.016\npass,t_s\n" + "".join(f"{k},{0.016 * k:.17g}\n" for k in range(1, 3001))
    whole = gzip.compress(text.encode(), mtime=0)
    (tmp_path / "state.csv").write_text(text)
    (tmp_path / "state.csv.gz").write_bytes(whole)
    folder = RunFolder(tmp_path)
    assert runs.state_rows(folder, "state.csv") == runs.state_rows(folder, "state.csv.gz") == 3000
    # a log whose writing failed: its rows up to the cut count, none after it
    (tmp_path / "state.csv.gz").write_bytes(whole[:len(whole) // 2])
    held = zlib.decompressobj(wbits=31).decompress(whole[:len(whole) // 2])
    assert runs.state_rows(folder, "state.csv.gz") == held.count(b"\n") - 2 > 0


@pytest.mark.parametrize("rule, folder, kept", [
    ("all", "phase_60", True),
    ("none", "phase_60", False),
    ("60,120", "phase_60", True),
    ("60.0,120", "phase_120", True),   # the phase as the sweep names its folder
    ("60,120", "phase_90", False),
    ("60,120", "phase_7.5", False),
], ids=["all", "none", "listed", "listed_as_a_decimal", "not_listed", "not_listed_decimal"])
def test_which_state_logs_a_sweep_keeps(rule, folder, kept):
    assert runs.keeps_state_log(runs.parse_keep_state_logs(rule), f"/out/flat/{folder}") is kept


@pytest.mark.parametrize("rule", ["some", "60,,90", "nan", ""])
def test_a_keep_rule_that_is_none_is_one_usage_line(rule):
    with pytest.raises(runs.cli.UsageError, match=f"--keep-state-logs {rule}: expected all, none or phase lags"):
        runs.parse_keep_state_logs(rule)


def test_a_run_whose_log_was_not_kept_is_said_so_by_every_later_tool(tmp_path):
    """the sweep removes a log only once its measures are taken and its page
    made; after that the measures come from measures.json, and the page, the
    notebook and a re-run say that the log was not kept"""
    import json
    import hexapod
    from hexapod.base import cli
    from hexapod.io.runfolder import RunFolder
    from hexapod.pages import run_page
    from hexapod.sweeps import rerun
    folder = tmp_path / "flat" / "phase_60"
    folder.mkdir(parents=True)
    (folder / "state.csv.gz").write_bytes(b"not read")
    keep = runs.parse_keep_state_logs("120")
    pages = []
    # no measures taken: the log stays, it is what says why
    runs.finish_run_folder(pages.append, keep, str(folder))
    assert (folder / "state.csv.gz").exists() and pages == [str(folder)]
    values = {"net_speed": 0.1, "cost_of_transport": 2.0, "heading_change": 1.0, "mean_duty_factor": 0.5}
    (folder / "measures.json").write_text(json.dumps(values))
    runs.finish_run_folder(None, keep, str(folder))
    assert not (folder / "state.csv.gz").exists()
    said = (folder / "state-log-not-kept.txt").read_text().strip()
    assert said.startswith("the sweep kept no state log of this run (--keep-state-logs)")

    run = runs.Run(str(tmp_path), 60, World("flat", "flat"))
    assert runs.measures_refused(run) is None
    taken, status = runs.measure_folder(run.folder)
    assert taken["net_speed"] == 0.1
    with pytest.raises(runs.files.BadFile, match="no such file: the sweep kept no state log of this run"):
        hexapod.load_run(str(folder))
    assert dict(rerun.compare(str(folder), str(tmp_path), [("state.csv.gz", "whole")])) == {
        "state.csv.gz": f"not compared: {said}"}
    (folder / "Robot_sweep_60.m").write_text("")
    (folder / "report.html").write_text("the sweep's page")
    with pytest.raises(cli.Failure, match="the sweep kept no state log .*its page report.html stays"):
        run_page.run_page(str(folder))
    assert (folder / "report.html").read_text() == "the sweep's page"
    assert runs.files.state_log_not_kept(RunFolder(folder)) == said
