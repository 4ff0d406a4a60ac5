#!/usr/bin/env bash
# Instruction counts (valgrind's callgrind), repeatable on a loaded machine:
#  1. each peer's whole run (10,000 output times) at 60, 120 and 180
#     degrees: instructions per evaluation in all, and the integrator's own,
#     (instructions in the run - instructions in cpg_derivatives) / evaluations;
#  2. a controller pass without physics, ours and dopri5 + fprintf:
#     instructions per pass, from the difference of runs of 2000 and 1000
#     passes after the warm-up (start-up and warm-up cancel).
#   bench/callgrind.sh [BUILD]      (default build)
set -euo pipefail
build=${1:-build}
peers=$(realpath "$build/bench/hexapod_peers")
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
for degrees in 60 120 180; do
  for peer in rkf45 dopri5 cash_karp54; do
    out="$work/$peer.$degrees"
    line=$(valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='bench::peer_run*' \
      "$peers" --one "$peer" "$degrees" 2>/dev/null)
    evaluations=$(echo "$line" | awk '{print $(NF-4)}')
    all=$(total "$out")
    f=$(inclusive "$out" 'cpg/cpg.cpp:cpg_derivatives')
    name=$(echo "$line" | sed 's/ [0-9.]*:.*//')
    awk -v d="$degrees" -v n="$name" -v e="$evaluations" -v a="$all" -v f="$f" \
      'BEGIN { printf "| %s | %s | %d | %.1f | %.1f |\n", d, n, e, a / e, (a - f) / e }'
  done
done

echo
echo "| controller pass (60 degrees) | instructions per pass |"
echo "|---|---:|"
for way in ours dopri5_fprintf; do
  for n in 1000 2000; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$way.$n" "$peers" --passes "$way" "$n" 2>/dev/null
  done
  awk -v w="$way" -v a="$(total "$work/$way.1000")" -v b="$(total "$work/$way.2000")" \
    'BEGIN { printf "| %s | %.0f |\n", w, (b - a) / 1000 }'
done
