#!/usr/bin/env bash
# GNU parallel over tools/sweep --print-commands, then --collect: the same
# sweep.csv as the local sweep, byte for byte, on short runs of the default
# physics world, whose speeds differ from gait to gait. Skipped (77) without
# GNU parallel.
#   parallel_test.sh CONTROLLER SWEEP
set -uo pipefail

controller=$(realpath -- "$1")
sweep=$(realpath -- "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/parallel_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
unset HEXAPOD_SIM_WORLD HEXAPOD_SIM_STEPS HEXAPOD_SIM_SECONDS HEXAPOD_SIM_ROBOT HEXAPOD_CONTROLLER \
  HEXAPOD_SIM_GPS_VELOCITY
# GNU parallel, not moreutils' parallel of the same name
if ! parallel --version 2>/dev/null | grep -q "GNU parallel"; then
  echo "SKIP: GNU parallel not found: install Debian's parallel (bash tools/setup)" >&2
  exit 77
fi

args=(--phases 30,60,90,120 --seconds 14 --controller "$controller")
"$sweep" "${args[@]}" --out "$work/local" 2>"$work/local.err" ||
  { echo "FAIL: local sweep: $(cat "$work/local.err")" >&2; exit 1; }
"$sweep" "${args[@]}" --print-commands --out "$work/parallel" | parallel -j 4 --halt never ||
  { echo "FAIL: a command run by GNU parallel failed" >&2; exit 1; }
"$sweep" --collect --out "$work/parallel" 2>"$work/collect.err" ||
  { echo "FAIL: --collect: $(cat "$work/collect.err")" >&2; exit 1; }
if ! cmp -s "$work/local/sweep.csv" "$work/parallel/sweep.csv"; then
  echo "FAIL: GNU parallel + --collect differ from the local sweep:" >&2
  diff "$work/local/sweep.csv" "$work/parallel/sweep.csv" >&2
  exit 1
fi
[[ $(grep -c ',ok$' "$work/parallel/sweep.csv") -eq 4 ]] ||
  { echo "FAIL: not four good gaits: $(cat "$work/parallel/sweep.csv")" >&2; exit 1; }
echo "parallel: all checks passed"
