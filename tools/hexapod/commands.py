"""The tools as functions of no arguments, for an installed package's
commands (pyproject.toml's scripts); tools/<name> does the same."""

from .base import cli, needs


def sweep():
    needs.python_with_numpy()
    from .sweeps import sweep as tool
    cli.run(tool.PROG, tool.main)


def report():
    needs.python_with_numpy()
    from .pages import report as tool
    cli.run(tool.PROG, tool.main)


def plot_trace():
    from .figures import trace as tool
    cli.run(tool.PROG, tool.main)


def plot_gait():
    needs.python_with_numpy()
    from .figures import plots as tool
    cli.run(tool.PROG, tool.main)


def gait_measures():
    needs.python_with_numpy()
    from .gait import measures as tool
    cli.run(tool.PROG, tool.main)


def rerun():
    needs.python_with_numpy()
    from .sweeps import rerun as tool
    cli.run(tool.PROG, tool.main)
