"""The tools as functions of no arguments, for an installed package's
commands (pyproject.toml's scripts); tools/<name> does the same."""

import importlib

from .base import cli, needs


def _tool(module, numpy=True):
    """the command that runs module's main (imported only when it runs, after
    restarting under a Python with numpy where the tool measures)"""
    def command():
        if numpy:
            needs.python_with_numpy()
        tool = importlib.import_module(module, __package__)
        cli.run(tool.PROG, tool.main)
    return command


sweep = _tool(".sweeps.sweep")
report = _tool(".pages.report")
plot_trace = _tool(".figures.trace", numpy=False)
plot_gait = _tool(".figures.plots")
gait_measures = _tool(".gait.measures")
rerun = _tool(".sweeps.rerun")
