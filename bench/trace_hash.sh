#!/usr/bin/env bash
# The bytes of runs, as hashes: for each phase lag, a 60 s run of the given
# hexapod_controller on the stand-in without physics, and the SHA-256 of its
# trace script, console output, run summary and call log; then the same of a
# 20 s run in the default physics world (phase "world"). Two builds
# (optimisation levels, before and after a change) agree when they print the
# same lines.
#   bench/trace_hash.sh build/controller/hexapod_controller [PHASE...]
# bench/trace_hashes.txt holds the lines of the default phases, for
#   bench/trace_hash.sh build/controller/hexapod_controller | diff bench/trace_hashes.txt -
set -euo pipefail
controller=$(realpath "${1:?usage: trace_hash.sh HEXAPOD_CONTROLLER [PHASE...]}")
shift
if [ $# -gt 0 ]; then phases=("$@"); else phases=(60 120 180); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for phase in "${phases[@]}"; do
  mkdir "$work/$phase"
  (cd "$work/$phase" && HEXAPOD_SIM_WORLD=none HEXAPOD_SIM_SECONDS=60 HEXAPOD_SIM_LOG=calls.csv \
    "$controller" "$phase" > console.txt)
  (cd "$work/$phase" && sha256sum Robot_hexapod.m console.txt hexapod.txt calls.csv | sed "s/^/$phase /")
done
# the physics world, where the build has one
mkdir "$work/world"
if (cd "$work/world" && HEXAPOD_SIM_SECONDS=20 HEXAPOD_SIM_LOG=calls.csv "$controller" 120 \
      > console.txt 2> stderr.txt) && ! grep -q 'no physics engine' "$work/world/stderr.txt"; then
  (cd "$work/world" && sha256sum Robot_hexapod.m console.txt hexapod.txt calls.csv | sed "s/^/world-120 /")
fi
