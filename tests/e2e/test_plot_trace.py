"""tools/plot-trace against real trace scripts of the controller on the
physics-free stand-in: its refusals (no Octave needed), then end to end
through Octave (skipped where octave-cli or gnuplot is absent)."""
import glob
import os
import shutil

import pytest

from conftest import clean_env, run, tool

PLOT_TRACE = tool("plot-trace")
needs_octave = pytest.mark.skipif(not (shutil.which("octave-cli") and shutil.which("gnuplot")),
                                  reason="octave-cli or gnuplot is not installed (bash tools/setup installs them)")


def run_controller(controller, folder, passes):
    """a run of passes passes in folder, robot name hexapod"""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "console.txt", "w") as console:
        r = run([controller, "60"], cwd=folder, stdout=console, stderr=console,
                env=clean_env(HEXAPOD_SIM_WORLD="none", HEXAPOD_SIM_STEPS=str(passes), HEXAPOD_SIM_ROBOT="hexapod",
                              HEXAPOD_SIM_GPS_VELOCITY="0.1,0,0"))
    assert r.returncode == 0, f"the controller failed in {folder}"


def is_drawn_png(path):
    """a PNG file: the eight-byte signature and some drawing in it"""
    try:
        with open(path, "rb") as f:
            return f.read(8) == b"\x89PNG\r\n\x1a\n" and os.path.getsize(path) > 5000
    except OSError:
        return False


@pytest.fixture(scope="module")
def traces(controller, tmp_path_factory):
    work = tmp_path_factory.mktemp("traces")
    run_controller(controller, work / "whole", 300)
    run_controller(controller, work / "empty", 0)
    whole = (work / "whole" / "Robot_hexapod.m").read_bytes()
    # a run killed mid-way: its buffered rows end anywhere, the footer never comes
    (work / "whole" / "Robot_killed.m").write_bytes(whole[:20000])
    # the body of a trace without its header
    (work / "whole" / "Robot_headless.m").write_bytes(b"".join(whole.splitlines(keepends=True)[2:]))
    return work


REFUSALS = [  # id, status, message ({w}: the traces' folder), arguments
    ("no_arguments", 2, "usage: tools/plot-trace Robot_<name>.m [outdir]", []),
    ("three_arguments", 2, "usage:", ["a", "b", "c"]),
    ("missing_file", 1, "plot-trace: {w}/nothere/Robot_x.m: no such file", ["{w}/nothere/Robot_x.m"]),
    ("a_folder", 1, "is a folder, not a trace script", ["{w}/whole"]),
    ("killed_run", 1, "has no footer, so its matrix A is never closed", ["{w}/whole/Robot_killed.m"]),
    ("no_header", 1, "not a controller trace script", ["{w}/whole/Robot_headless.m"]),
    ("no_passes", 1, "A has no rows (the run ended before its first pass)", ["{w}/empty/Robot_hexapod.m"]),
    ("output_folder_is_a_file", 1, "cannot create the output folder",
     ["{w}/whole/Robot_hexapod.m", "{w}/whole/console.txt/sub"]),
]


# each refusal: its exit status, one line saying why, no PNG written
@pytest.mark.parametrize("status, message, args", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals(traces, status, message, args):
    r = run([PLOT_TRACE, *(a.format(w=traces) for a in args)])
    assert r.returncode == status, r.stderr
    err = r.stderr
    assert message.format(w=traces) in err
    assert len(err.rstrip("\n").split("\n")) == 1, "more than one line: " + err
    assert not glob.glob(str(traces / "*" / "*.png")), "wrote a PNG file"


PASSES = 300


@pytest.fixture(scope="module")
def plotted(controller, tmp_path_factory):
    if not (shutil.which("octave-cli") and shutil.which("gnuplot")):
        pytest.skip("octave-cli or gnuplot is not installed (bash tools/setup installs them)")
    work = tmp_path_factory.mktemp("octave")
    run_controller(controller, work / "run", PASSES)
    return work, run([PLOT_TRACE, work / "run" / "Robot_hexapod.m"])


# default outdir: the script's folder; A holds one row of 13 columns per pass
@needs_octave
def test_octave_plots_a_real_trace(plotted):
    work, r = plotted
    assert r.returncode == 0, r.stderr
    assert f"A: {PASSES} rows of 13 columns, thresh = 0.866025" in r.stdout, r.stdout
    for n in (1, 2, 3, 4):
        assert is_drawn_png(work / "run" / f"hexapod_figure{n}.png"), f"figure {n}"
    assert r.stderr == "", "plot-trace said on standard error: " + r.stderr


# a file name full of quotes, $( ) and a sed separator is data, never code,
# and the named output folder is created
@needs_octave
def test_octave_odd_file_name_is_data(plotted):
    work, _ = plotted
    odd = work / "run" / "Robot_q'\"$(touch PWNED)|e;.m"
    shutil.copy(work / "run" / "Robot_hexapod.m", odd)
    out = work / "out dir" / 'x"y'
    r = run([PLOT_TRACE, odd, out], cwd=work)
    assert r.returncode == 0, "plot-trace refused an odd file name: " + r.stderr
    assert not (work / "PWNED").exists() and not (work / "run" / "PWNED").exists(), "the file name ran as a command"
    for n in (1, 2, 3, 4):
        assert is_drawn_png(out / f"q'\"$(touch PWNED)|e;_figure{n}.png"), f"odd name: no figure {n}"


# a trace whose matrix has a short row: refused before Octave, naming the line
@needs_octave
def test_octave_ragged_matrix_refused(plotted):
    work, _ = plotted
    lines = (work / "run" / "Robot_hexapod.m").read_text().splitlines(keepends=True)
    ragged = work / "run" / "Robot_ragged.m"
    ragged.write_text("".join(lines[:50]) + "1.000000 2.000000 3.000000\n" + "".join(lines[50:]))
    r = run([PLOT_TRACE, ragged, work / "ragged"])
    assert r.returncode == 1, r.stderr
    assert r.stderr.startswith(f"plot-trace: {ragged}:51: not a row of 13 numbers"), r.stderr
    assert not glob.glob(str(work / "ragged" / "*.png")), "wrote a PNG file"
