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
  pages    a run's page, a sweep's and the report tool (report)
  sweeps   the sweep tool (sweep), its runs, pool, local and Slurm runs

Above them, commands runs each tool (tools/<name> and the installed
commands), and provenance and runlock are make run's python3 -m entry
points. numpy (Debian's python3-numpy) is imported only where a tool
measures; base.needs restarts such a tool under the system's Python when
the one running it has no numpy. Standard library otherwise; no module
writes bytecode beside itself.
"""
