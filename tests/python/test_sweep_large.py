"""Sweeps of ten thousand runs: the figures stay readable at 100 worlds by
100 phases (the map's rows, tics and cell figures; the curves, at most one
colour each), and --collect takes a run's own measures.json as it is only
where it is that run's and current."""
import re

import pytest

from hexapod.figures import plots
from hexapod.io.table import Result
from hexapod.sweeps import sweep
from hexapod.sweeps.runs import Run


def fake_runs(worlds, phases):
    runs = []
    for w in worlds:
        for p in phases:
            run = Run("out", p, w)
            run.result = Result()
            run.result.speeds = [0.1]
            run.result.measures.update(net_speed=0.1 + p / 1000, steady_mean_duty_factor=0.6,
                                       steady_neighbour_phase=p)
            runs.append(run)
    return runs


def scripts_of(monkeypatch):
    scripts = []
    monkeypatch.setattr(plots, "sweep_gnuplot", lambda path, name, script, data, *rest: scripts.append((script, data)))
    return scripts


def height(script):
    return int(re.search(r"pngcairo size \d+,(\d+)", script).group(1))


def tics(script):
    return re.search(r"set ytics \((.*)\)\n", script).group(1).count('" ')


@pytest.mark.parametrize("worlds, phases, rows_px, labelled, tic_count", [
    ("slope:angle=0:12:4", "30:240:15", 60, True, 4),          # the gait map's size: as before
    ("slope:angle=0:19.8:0.2", "30:228:2", 9, False, 26),     # 100 x 100: colour only, every 4th row named and the top
    ("slope:angle=0:4.6:0.2", "30:240:15", 37, True, 24),     # 24 rows of 15 phases: each cell still fits its figure
    ("slope:angle=0:19.8:0.2", "30:240:15", 9, False, 26),    # rows too low for a figure
], ids=["4x15", "100x100", "24x15", "100x15"])
def test_the_map_keeps_its_cells_readable(monkeypatch, worlds, phases, rows_px, labelled, tic_count):
    scripts = scripts_of(monkeypatch)
    runs = fake_runs(sweep.parse_worlds(worlds, "1"), sweep.parse_phases(phases))
    assert plots.draw_map("map.png", runs, 14.0)
    script, elements = scripts[0]
    rows = len({r.world.index for r in runs})
    assert height(script) == max(300, 120 + rows_px * rows) and height(script) <= 120 + plots.MAP_ROWS_PX
    assert tics(script) == tic_count
    assert any("with labels" in e for _, e, _ in elements) == labelled
    assert ("too many cells to write in" in script) == (not labelled)


@pytest.mark.parametrize("worlds, phases, shown, labelled", [
    ("slope:angle=0:10:2", "30:240:15", 6, True),          # every world, each point named by its phase lag
    ("slope:angle=0:19.8:0.2", "30:228:2", 12, False),     # 12 of 100, evenly spaced; 1200 points unnamed
], ids=["6 worlds", "100 worlds"])
def test_the_curves_draw_at_most_one_colour_a_world(monkeypatch, worlds, phases, shown, labelled):
    scripts = scripts_of(monkeypatch)
    planned = sweep.parse_worlds(worlds, "1")
    runs = fake_runs(planned, sweep.parse_phases(phases))
    assert plots.draw_plot("sweep.png", runs, 14.0)
    assert plots.draw_hildebrand("sweep_hildebrand.png", runs, 14.0)
    for script, elements in scripts:
        titles = re.findall(r'title "(slope:angle=[0-9.]+) seed 1"', " ".join(e for _, e, _ in elements))
        # the first and the last world are among those drawn
        assert len(titles) == shown and titles[0] == planned[0].label and titles[-1] == planned[-1].label
        assert (f"{shown} of {len(planned)} worlds drawn" in script) == (shown < len(planned))
    hildebrand = [e for _, e, _ in scripts[-1][1]]
    assert any("with labels" in e for e in hildebrand) == labelled


def test_evenly_spaced_keeps_the_ends_and_all_of_a_few():
    assert plots.evenly_spaced(list(range(5)), 12) == list(range(5))
    picked = plots.evenly_spaced(list(range(100)), 12)
    assert picked[0] == 0 and picked[-1] == 99 and len(set(picked)) == 12


def test_the_page_reads_each_world_of_the_table_once(tmp_path):
    # every row of a world shares its World, so the page's figures have a row per world
    from hexapod.io import table
    from hexapod.io.runfolder import RunFolder
    from hexapod.pages import sweep_page
    runs = fake_runs(sweep.parse_worlds("slope:angle=0:4:2", "1,2"), [60.0, 120.0])
    table.write_csv(str(tmp_path / "sweep.csv"), runs)
    rows, problems = sweep_page.read_table(RunFolder(str(tmp_path)))
    assert problems == [] and len(rows) == 12
    assert len({r.world.index for r in rows}) == len({id(r.world) for r in rows}) == 6


def measured_run(tmp_path):
    """a run folder of a sweep over worlds: a trace script, a made-up state
    log and the measures.json the sweep's pool wrote of it"""
    import os
    from statelog import synthetic_log
    from hexapod.sweeps import runs as runs_module
    run = Run(str(tmp_path / "out"), 120.0, sweep.parse_worlds("flat", "1")[0])
    os.makedirs(run.folder)
    with open(run.trace, "w") as f:
        f.write("% trace\n")
    synthetic_log(run.state, seconds=16.0)
    return run, runs_module.measure_folder(run.folder)


def later(path, seconds=10):
    import os
    os.utime(path, (os.stat(path).st_mtime + seconds,) * 2)


def rewrite_json(run, change):
    import json
    with open(run.measures) as f:
        values = json.load(f)
    change(values)
    with open(run.measures, "w") as f:
        json.dump(values, f)


def relinked(run):
    import os
    import shutil
    shutil.copy(run.measures, run.measures + ".copy")
    os.remove(run.measures)
    os.symlink(run.measures + ".copy", run.measures)


def relogged(run, **kw):
    from statelog import synthetic_log
    synthetic_log(run.state, **kw)
    later(run.measures)


@pytest.mark.parametrize("spoil, current", [
    (lambda run: None, True),
    (lambda run: later(run.state), False),                       # the log is newer: another walk's
    (lambda run: later(run.trace), False),
    (lambda run: relogged(run, seconds=15.0), False),             # a newer file of a log of other rows
    (lambda run: relogged(run, seconds=16.0, mass="2"), False),   # or of another robot's mass
    (lambda run: rewrite_json(run, lambda v: v["units"].update(net_speed="km/h")), False),   # not this code's form
    (lambda run: rewrite_json(run, lambda v: v.update(net_speed="fast")), False),
    (relinked, False),
], ids=["current", "older than the log", "older than the trace", "other rows", "other mass", "other units",
        "not a measure", "a link"])
def test_collect_takes_a_measures_json_as_it_is_only_where_it_is_the_runs(tmp_path, spoil, current):
    run, measured = measured_run(tmp_path)
    spoil(run)
    taken = sweep.current_measures(run)
    assert (taken == measured) if current else taken is None
