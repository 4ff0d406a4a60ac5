"""The hexapod tools as one package.

Each executable in tools/ is a thin entry point into one module here:
sweep (hexapod.sweep), gait-measures (hexapod.measures), plot-gait
(hexapod.plots) and report (hexapod.report). What they share lies below
them: cli (the one-line failure and the argument parser), files (readers of
the controller's and the stand-in's files), safeio (writes that replace a
file whole or not at all), runfolder (reading an untrusted run folder),
processes (children, stop signals and the clean-up after them). The
gait measures' arithmetic is gait (numpy, Debian's python3-numpy: imported
only where a tool measures; needs restarts such a tool under the system's
Python when the one running it has no numpy).

Standard library otherwise; no module writes bytecode beside itself.
"""
