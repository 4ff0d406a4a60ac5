#!/usr/bin/env bash
# The bytes of physics-free runs, as hashes: for each phase lag, a 60 s run
# of the given hexapod_controller on the stand-in without physics, and the
# SHA-256 of its trace script, console output and run summary. Two builds
# (optimisation levels, before and after a change) agree when they print the
# same lines.
#   bench/trace_hash.sh build/controller/hexapod_controller [PHASE...]
set -euo pipefail
controller=$(realpath "${1:?usage: trace_hash.sh HEXAPOD_CONTROLLER [PHASE...]}")
shift
if [ $# -gt 0 ]; then phases=("$@"); else phases=(60 120 180); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for phase in "${phases[@]}"; do
  mkdir "$work/$phase"
  (cd "$work/$phase" && HEXAPOD_SIM_WORLD=none HEXAPOD_SIM_SECONDS=60 "$controller" "$phase" > console.txt)
  (cd "$work/$phase" && sha256sum Robot_hexapod.m console.txt hexapod.txt | sed "s/^/$phase /")
done
