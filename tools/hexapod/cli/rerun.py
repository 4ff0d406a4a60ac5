"""rerun: a run made again from its run.json alone, in a new folder, and
its files held to the run's byte for byte (hexapod.sweeps.rerun says how).

  rerun [--controller PATH] RUN_DIR OUT_DIR

Says each file's verdict on standard error. Exit status 0 when every file
compared holds the run's bytes; 1 when one differs, the re-run failed or
the run is refused; 2 for a bad argument or RUN_DIR no folder.
"""
from pathlib import Path

from ..base import cli
from ..sweeps import rerun

PROG = rerun.PROG


def main(argv):
    parser = cli.Parser(prog="tools/rerun", description="Run a run again from its run.json, in OUT_DIR, and "
                        "compare its files with the run's byte for byte.")
    parser.add_argument("run_dir", metavar="RUN_DIR")
    parser.add_argument("out", metavar="OUT_DIR")
    parser.add_argument("--controller", help="the controller binary (default: this build's, as tools/sweep "
                        "finds it); it must be the build that made the run")
    args = parser.parse_args(argv)
    out, settings, status = rerun.run_again(args.run_dir, args.out, args.controller)
    if status:
        cli.say(PROG, f"the re-run ended with exit status {status} (its console: {Path(out, rerun.CONSOLE)})")
    verdicts = rerun.compare(args.run_dir, out, rerun.compared_files(settings))
    for name, verdict in verdicts:
        cli.say(PROG, f"{name}: {'the same bytes' if verdict is None else verdict}")
    video = settings.get("HEXAPOD_SIM_VIDEO")
    if video:
        cli.say(PROG, f"{video}: re-recorded, not compared" if Path(out, video).is_file()
                else f"{video}: the re-run recorded none")
    differ = [name for name, verdict in verdicts if verdict is not None and not verdict.startswith("not compared")]
    same = sum(verdict is None for _, verdict in verdicts)
    cli.say(PROG, f"{same} of {same + len(differ)} files as the run's"
            + (f"; not: {', '.join(differ)}" if differ else "") + f" ({out})")
    return 1 if differ or status else 0
