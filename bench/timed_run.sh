#!/usr/bin/env bash
# The whole run's multiple of real time: hexapod_controller walking 60
# simulated seconds at phase 60 in the stand-in's default MuJoCo world (or
# WORLD=none for the physics-free robot), RUNS times in a scratch folder;
# prints each wall time and the median's multiple of real time.
#   bench/timed_run.sh [BUILD]     (default build; RUNS=7, WORLD=, SECONDS_SIMULATED=60)
set -euo pipefail
controller=$(realpath "${1:-build}/controller/hexapod_controller")
runs=${RUNS:-7}
seconds=${SECONDS_SIMULATED:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  if [ -n "${WORLD:-}" ]; then
    HEXAPOD_SIM_WORLD=$WORLD HEXAPOD_SIM_SECONDS=$seconds "$controller" 60 > /dev/null
  else
    HEXAPOD_SIM_SECONDS=$seconds "$controller" 60 > /dev/null
  fi
  end=$(date +%s%N)
  times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')")
done
printf '%s\n' "${times[@]}" | sort -g | awk -v s="$seconds" '
  { t[NR] = $1; printf "run: %.3f s\n", $1 }
  END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "median %.3f s for %g simulated s: %.0fx real time\n", m, s, s / m }'
