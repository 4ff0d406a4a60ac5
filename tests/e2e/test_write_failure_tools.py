"""tools/plot-trace and tools/sweep on runs that could not write their files
(controller exit status 3): each names the file and the reason the
controller gave, rather than calling the run killed or its trace
footerless."""
import resource

from conftest import clean_env, executable, run, tool

GPS = {"HEXAPOD_SIM_GPS_VELOCITY": "0.3,0,0.4"}


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))  # ulimit -f 64


# a trace script cut at the file size limit (64 KiB), its console beside it
# as a sweep keeps it
def test_plot_trace_names_the_cut_file(controller, tmp_path):
    folder = tmp_path / "limit"
    folder.mkdir()
    with open(folder / "console.txt", "w") as console:
        r = run([controller, "60"], cwd=folder, stdout=console, stderr=console, preexec_fn=limit_file_size,
                env=clean_env(**GPS, HEXAPOD_SIM_WORLD="none", HEXAPOD_SIM_SECONDS="60"))
    assert r.returncode == 3, "a run past the file size limit"
    trace = folder / "Robot_hexapod.m"
    r = run([tool("plot-trace"), trace])
    assert r.returncode == 1, r.stderr
    assert r.stderr.rstrip("\n") == (f"plot-trace: {trace}: the run failed: cannot write Robot_hexapod.m:"
                                     " File too large; nothing to plot")


# a run whose trace script is /dev/full (a controller wrapper plants the link
# once the sweep has emptied the run's folder), one clean run; gathered again
# later, without the exit status, the console still tells
def test_sweep_names_the_file_and_reason(controller, tmp_path):
    wrapper = executable(tmp_path / "full_trace_controller", f"""#!/usr/bin/env bash
[[ "$1" == 60 ]] && ln -s /dev/full "Robot_$HEXAPOD_SIM_ROBOT.m"
exec "{controller}" "$@"
""")
    out = tmp_path / "sweep"
    r = run([tool("sweep"), "--phases", "60,90", "--seconds", "14", "--jobs", "2", "--world", "none",
             "--out", out, "--controller", wrapper], env=clean_env(**GPS))
    assert r.returncode == 1, r.stderr
    reason = "failed: cannot write Robot_sweep_60.m: No space left on device"
    table = (out / "sweep.csv").read_text()
    assert "," + reason in table, "sweep.csv does not give the reason: " + table
    assert f"phase 60 NOT OK: {reason};" in r.stderr, "the progress does not give the reason: " + r.stderr
    assert any(line.startswith("90,") and line.endswith(",ok") for line in table.splitlines()), table
    run([tool("sweep"), "--collect", "--out", out], env=clean_env(**GPS))
    table = (out / "sweep.csv").read_text()
    assert "," + reason in table, "--collect does not give the reason: " + table
