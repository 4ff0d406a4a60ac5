#!/usr/bin/env bash
# Instruction counts (valgrind's callgrind), repeatable on a loaded machine:
#  1. each peer's whole run (10,000 output times) at 60, 120 and 180
#     degrees: instructions per evaluation in all, and the integrator's own,
#     (instructions in the run - instructions in cpg_derivatives) / evaluations;
#     at the default flags, with Boost.Odeint at -mavx2, and at the native
#     flags on both sides (hexapod_peers_native; valgrind cannot decode
#     AVX-512, so count a tree configured with
#     -DHEXAPOD_NATIVE_FLAGS="-O3;-march=native;-mno-avx512f");
#  2. a controller pass without physics, ours and dopri5 + fprintf:
#     instructions per pass, from the difference of runs of 2000 and 1000
#     passes after the warm-up (start-up and warm-up cancel).
#   bench/callgrind.sh [BUILD]      (default build)
set -euo pipefail
build=${1:-build}
peers=$(realpath "$build/bench/hexapod_peers")
# with Boost.Odeint compiled for AVX2 too, where the build and processor have it
peers_avx2=""
if [ -x "$build/bench/hexapod_peers_avx2" ] && grep -qw avx2 /proc/cpuinfo 2>/dev/null; then
  peers_avx2=$(realpath "$build/bench/hexapod_peers_avx2")
fi
peers_native=""
if [ -x "$build/bench/hexapod_peers_native" ]; then
  peers_native=$(realpath "$build/bench/hexapod_peers_native")
  if ! (valgrind --tool=none "$peers_native" --one rkf45 60; exit $?) > /dev/null 2>&1; then
    echo "callgrind.sh: hexapod_peers_native left out: valgrind cannot run it (AVX-512?);" \
      "configure with -DHEXAPOD_NATIVE_FLAGS=\"-O3;-march=native;-mno-avx512f\"" >&2
    peers_native=""
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# inclusive instructions of the first function matching $2 in profile $1
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null > "$1.txt"
  grep -m1 -E "$2" "$1.txt" | awk '{gsub(",", "", $1); print $1}'
}
total() {
  callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}

echo "| phase | integrator | evaluations | instructions per evaluation | of which the integrator's own |"
echo "|---:|---|---:|---:|---:|"
# one row: profile of a run of binary $1 for peer $2 at $3 degrees, named $4
row() {
  local out="$work/$2.$3.$(basename "$1")" line evaluations all f
  line=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='bench::peer_run*' \
    "$1" --one "$2" "$3" 2>/dev/null)
  evaluations=$(echo "$line" | awk '{print $(NF-4)}')
  all=$(total "$out")
  f=$(inclusive "$out" 'cpg/cpg.cpp:cpg_derivatives')
  awk -v d="$3" -v n="$4" -v e="$evaluations" -v a="$all" -v f="$f" \
    'BEGIN { printf "| %s | %s | %d | %.1f | %.1f |\n", d, n, e, a / e, (a - f) / e }'
}
for degrees in 60 120 180; do
  row "$peers" rkf45 "$degrees" R8_RKF45
  row "$peers" dopri5 "$degrees" "odeint dopri5"
  row "$peers" cash_karp54 "$degrees" "odeint cash_karp54"
  if [ -n "$peers_avx2" ]; then
    row "$peers_avx2" dopri5 "$degrees" "odeint dopri5, -mavx2"
    row "$peers_avx2" cash_karp54 "$degrees" "odeint cash_karp54, -mavx2"
  fi
  if [ -n "$peers_native" ]; then
    row "$peers_native" rkf45 "$degrees" "R8_RKF45, native"
    row "$peers_native" dopri5 "$degrees" "odeint dopri5, native"
    row "$peers_native" cash_karp54 "$degrees" "odeint cash_karp54, native"
  fi
done
echo
echo "| controller pass (60 degrees) | instructions per pass |"
echo "|---|---:|"
pass_row() {
  for n in 1000 2000; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$2.$n" "$1" --passes "$2" "$n" 2>/dev/null
  done
  awk -v w="$3" -v a="$(total "$work/$2.1000")" -v b="$(total "$work/$2.2000")" \
    'BEGIN { printf "| %s | %.0f |\n", w, (b - a) / 1000 }'
}
pass_row "$peers" ours ours
pass_row "$peers" dopri5_fprintf "dopri5 + fprintf"
if [ -n "$peers_avx2" ]; then pass_row "$peers_avx2" dopri5_fprintf "dopri5 + fprintf, -mavx2"; fi
