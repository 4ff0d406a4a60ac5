"""The tools as functions of no arguments, for an installed package's
commands (pyproject.toml's scripts); tools/<name> does the same. Each runs
its hexapod.cli module's main on the command line's arguments."""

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


sweep = _tool(".cli.sweep")
report = _tool(".cli.report")
plot_trace = _tool(".cli.plot_trace", numpy=False)
plot_gait = _tool(".cli.plot_gait")
gait_measures = _tool(".cli.gait_measures")
rerun = _tool(".cli.rerun")
