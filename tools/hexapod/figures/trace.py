"""The four figures of a controller's trace script, drawn by Octave (plot;
tools/plot-trace is hexapod.cli.plot_trace).

Checks that the script is of the controller's own form (files.read_trace:
its header, rows of numbers and footer exactly as the controller writes
them), then runs the controller's script again, made from the checked
lines in a private temporary folder, in octave-cli with the gnuplot toolkit
and invisible figures, and saves its four figures as <name>_figure1.png ...
<name>_figure4.png in outdir (default: the script's folder), each whole or
not at all. Nothing of the file named is evaluated but its checked numbers.
"""
import os
import shutil
import stat
import sys
import tempfile
from pathlib import Path

from ..base import cli, processes
from ..io import files, runfolder
from .plots import place_all, png_complete

PROG = "plot-trace"
# a run that could not write its files says so on its console (a sweep keeps
# it beside the script, in console.txt)
WRITE_FAILURE = "hexapod_controller: cannot write "

# load the trace, report the shape of A, print the four figures; a failure
# is one line on standard error and exit status 1
OCTAVE_CODE = r"""warning("off", "Octave:gnuplot-graphics");
graphics_toolkit("gnuplot");
set(0, "defaultfigurevisible", "off");
status = 0;
try
  % the script echoes thresh: keep its own output off the console
  evalc("source(getenv('PLOT_TRACE_SCRIPT'));");
  if (! exist("A", "var") || ! exist("thresh", "var"))
    error("the script defines no matrix A and no thresh");
  endif
  printf("A: %d rows of %d columns, thresh = %f\n", rows(A), columns(A), thresh);
  for n = 1:4
    if (! ishghandle(n))
      error("the script drew no figure %d", n);
    endif
  endfor
  % decorations, drawn over the script's own figures: titles, the time axis,
  % legends, and the end of the controller's 10 s warm-up as a dashed line.
  % The gnuplot toolkit lays out legend boxes badly, so each legend is a
  % column of text in its line's colour beside the axes.
  warmup = 10;
  mark = t(end) > warmup;
  red = [0.84 0.15 0.16];
  layouts = {[1 1], [6 1], [3 1], [3 1]};
  labels = {{"LF", "LM", "LR", "RF", "RM", "RR"}, {"leg signal"}, ...
            {"leg signal", "lift signal", "lift threshold"}, {"leg signal", "lift signal", "lift threshold"}};
  titles = {"Leg signals of the oscillator network, all six legs", ...
            "Leg signals, one axis per leg (left legs in rows 1, 3, 5)", ...
            "Left legs: leg signal, lift signal and the lift threshold", ...
            "Right legs: leg signal, lift signal and the lift threshold"};
  for n = 1:4
    set(0, "currentfigure", n);
    cells = prod(layouts{n});
    for k = 1:cells
      if (cells > 1)
        subplot(layouts{n}(1), layouts{n}(2), k);
      endif
      ax = gca();
      hold on;
      names = labels{n};
      if (mark)
        line([warmup warmup], ylim(), "linestyle", "--", "color", red, "linewidth", 1.5);
        names{end + 1} = "end of the warm-up";
      endif
      hold off;
      if (k == cells)
        xlabel("time (s)");
      endif
      if (k == 1)
        title(titles{n});
      endif
      % the legend: the axes' lines in the order they were drawn
      kids = flipud(get(ax, "children"));
      kids = kids(arrayfun(@(h) strcmp(get(h, "type"), "line"), kids));
      pos = get(ax, "position");
      set(ax, "position", [pos(1) pos(2) pos(3) * 0.8 pos(4)]);
      for j = 1:min(numel(names), numel(kids))
        dash = "";
        if (strcmp(get(kids(j), "linestyle"), "--"))
          dash = "- - ";
        endif
        text(1.03, 1 - (j - 0.5) / max(numel(names), 3), [dash names{j}], "units", "normalized", ...
             "color", get(kids(j), "color"), "fontsize", 9, "interpreter", "none");
      endfor
    endfor
  endfor
  for n = 1:4
    print(n, fullfile(getenv("PLOT_TRACE_WORK"), sprintf("figure%d.png", n)), "-dpng", "-S1000,800");
  endfor
  close all;
catch err
  fprintf(stderr, "Octave: %s\n", err.message);
  status = 1;
end_try_catch
exit(status);
"""


def figure_names(script):
    """Robot_<name>.m gives <name>_figure1.png ... <name>_figure4.png"""
    name = Path(script).name
    name = name[:-2] if name.endswith(".m") else name
    name = name[len("Robot_"):] if name.startswith("Robot_") else name
    return [f"{name}_figure{n}.png" for n in range(1, 5)]


def check(script, stream=None):
    """the Trace of script; a refusal names the file (and the line), and a
    footerless script of a run that could not write says why"""
    try:
        return files.read_trace(script, stream)
    except files.BadFile as e:
        if e.what != files.TRACE_KILLED:
            raise
        console = Path(script).parent / "console.txt"
        failure = next((l for l in runfolder.lines_of(console) if l.startswith(WRITE_FAILURE)), None)
        if failure is not None:
            raise files.BadFile(script, f"the run failed: {failure[len('hexapod_controller: '):]}; "
                                "nothing to plot") from None
        raise


def draw(trace, outdir, label, say):
    """the four figures of the checked Trace trace in outdir, named from
    label (the script's path); say(line) gets Octave's own lines. Returns
    the paths written; a failed plot is a cli.Failure."""
    for tool, package in (("octave-cli", "octave"), ("gnuplot", "gnuplot-nox")):
        if shutil.which(tool) is None:
            raise cli.Failure(f"{tool} not found: install Debian's {package} package (bash tools/setup)")
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError:
        raise cli.Failure(f"{outdir}: cannot create the output folder") from None
    if not (os.path.isdir(outdir) and os.access(outdir, os.W_OK)):
        raise cli.Failure(f"{outdir}: not a writable folder")
    names = figure_names(label)
    with tempfile.TemporaryDirectory(prefix="plot-trace.") as work:
        copy = str(Path(work, "Robot_checked.m"))
        with open(copy, "w", encoding="utf-8") as f:
            f.write(trace.script())
        # a UTF-8 locale, whatever the caller's: without one gnuplot warns
        # about every degree sign it cannot convert
        env = dict(os.environ, LC_ALL="C.UTF-8", PLOT_TRACE_SCRIPT=copy, PLOT_TRACE_WORK=work)
        done = processes.run(["octave-cli", "--no-gui", "--no-window-system", "--norc", "--no-history",
                              "--quiet", "--eval", OCTAVE_CODE], cwd=work, env=env)
        # Octave 7 reports a spurious "ignoring const execution_exception" on exit()
        complaints = [l for l in done.stderr.splitlines()
                      if l.strip() and "ignoring const execution_exception" not in l]
        if done.returncode != 0:
            raise cli.Failure(f"{label}: " + (complaints[-1] if complaints else
                                              f"octave-cli exit status {done.returncode}"))
        for line in done.stdout.splitlines():
            say(f"{label}: {line}", sys.stdout)
        for line in complaints:
            say(f"{label}: {line}", sys.stderr)
        figures = [f"figure{n}.png" for n in range(1, 5)]
        for n, figure in enumerate(figures, start=1):
            if not png_complete(Path(work, figure)):
                raise cli.Failure(f"{label}: Octave wrote no whole figure {n}")
        placed = place_all(work, figures, outdir, dict(zip(figures, names)).get)
        return [placed[f] for f in figures]


def plot(script, outdir=None, say=None):
    """the four figures of the trace script script, checked and drawn into
    outdir (default: the script's folder); their paths. say(line, stream):
    Octave's lines as they come (default: none). A script refused is a
    BadFile, a failed plot a cli.Failure"""
    outdir = outdir if outdir is not None else Path(script).parent
    if os.path.isdir(script):
        raise files.BadFile(script, "is a folder, not a trace script")
    if os.path.exists(script) and not stat.S_ISREG(os.stat(script).st_mode):
        raise files.BadFile(script, "not a regular file: refused")
    return draw(check(script), outdir, script, say or (lambda line, stream: None))
