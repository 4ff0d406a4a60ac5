"""The hexapod tools as one package, in layers; each imports only its own
layer and those below it (tests/python/test_layers.py holds them to it):

  base     the robot's facts (robot), the errors every tool reports
           (errors), the command-line plumbing (cli), children and stops
           (processes), the sweep's world names (worlds)
  io       readers of the controller's and the stand-in's files (files),
           untrusted run folders (runfolder), writes that replace a file
           whole or not at all (safeio), run.json (provenance), the replay,
           the sweep's table and its verdicts (table, summary)
  gait     the gait measures: their arithmetic (numpy) and the
           gait-measures tool (measures)
  figures  the sweep's and a walk's figures (plots, plot-gait) and a trace
           script's (trace, plot-trace)
  pages    a run's page and a sweep's, from their templates (html)
  sweeps   the sweep (sweep), its runs, pool, local and Slurm runs, and
           a run made again (rerun)
  cli      each tool's command line: its arguments, messages and exit
           status, over work functions callable without an argv

Above them, api is the tools for a notebook (load_run, run, load_sweep,
named here too; docs/guide-notebook.md), commands runs each tool's cli
module (tools/<name> and the installed commands), and provenance and
runlock are make run's python3 -m entry points (theirs too). numpy
(Debian's python3-numpy) is imported only where a tool measures;
base.needs restarts such a tool under the system's Python when the one
running it has no numpy. Standard library otherwise; no module
writes bytecode beside itself.
"""

# the notebook's tools (hexapod.api), imported when first named: a tool's
# command line never loads them
API = ("Run", "load_run", "load_sweep", "run")


def __getattr__(name):
    if name in API:
        from . import api
        return getattr(api, name)
    raise AttributeError(f"module 'hexapod' has no attribute {name!r}")
