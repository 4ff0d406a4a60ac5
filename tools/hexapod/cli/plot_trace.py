"""plot-trace: the four figures of a controller's trace script, drawn by
Octave (hexapod.figures.trace says how).

Usage: tools/plot-trace Robot_<name>.m [outdir]

Exit status 0, 1 for a script that is refused or a failed plot, 2 for bad
arguments.
"""
import sys

from ..figures import trace

PROG = trace.PROG
USAGE = "usage: tools/plot-trace Robot_<name>.m [outdir]"
HELP = (USAGE + "\nRuns the trace script in octave-cli and saves its four figures as\n"
        "<name>_figure1.png ... <name>_figure4.png in outdir (default: the script's folder).")


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(HELP)
        return 0
    if not 1 <= len(argv) <= 2 or not argv[0]:
        print(USAGE, file=sys.stderr)
        return 2

    def say(line, stream):
        print(f"{PROG}: {line}", file=stream, flush=True)
    for target in trace.plot(argv[0], argv[1] if len(argv) == 2 else None, say):
        print(f"{PROG}: wrote {target}")
    return 0
