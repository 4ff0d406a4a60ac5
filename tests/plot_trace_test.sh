#!/usr/bin/env bash
# tools/plot-trace against real trace scripts of the controller on the
# physics-free stand-in.
#   plot_trace_test.sh errors  CONTROLLER PLOT_TRACE   refusals, no Octave needed
#   plot_trace_test.sh octave  CONTROLLER PLOT_TRACE   end to end through Octave
# Exit status 77 (a CTest skip) where octave-cli is absent.
set -uo pipefail

mode=$1
controller=$(realpath -- "$2")
plot_trace=$(realpath -- "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/plot_trace_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# a run of PASSES passes in folder $1, robot name hexapod
run_controller() {
  mkdir -p "$1"
  (cd "$1" && HEXAPOD_SIM_WORLD=none HEXAPOD_SIM_STEPS=$2 HEXAPOD_SIM_ROBOT=hexapod \
    HEXAPOD_SIM_GPS_VELOCITY=0.1,0,0 "$controller" 60 >console.txt 2>&1) ||
    { echo "the controller failed in $1" >&2; exit 1; }
}

# expect_refusal NAME STATUS MESSAGE ARGS...: plot-trace exits with STATUS
# and says MESSAGE (a fixed string) on standard error, writing no PNG
expect_refusal() {
  local name=$1 want_status=$2 want_message=$3
  shift 3
  local err status
  err=$("$plot_trace" "$@" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq $want_status ]] || fail "$name: exit status $status, expected $want_status"
  [[ "$err" == *"$want_message"* ]] || fail "$name: said '$err', expected '$want_message'"
  [[ $(printf '%s\n' "$err" | wc -l) -eq 1 ]] || fail "$name: more than one line: $err"
  compgen -G "$work/*/*.png" >/dev/null && fail "$name: wrote a PNG file"
  return 0
}

# a PNG file: the eight-byte signature and some drawing in it
is_png() {
  [[ -s "$1" ]] && [[ $(head -c 8 -- "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] &&
    [[ $(stat -c %s -- "$1") -gt 5000 ]]
}

case "$mode" in
errors)
  run_controller "$work/whole" 300
  run_controller "$work/empty" 0
  # a run killed mid-way: its buffered rows end anywhere, the footer never comes
  head -c 20000 "$work/whole/Robot_hexapod.m" >"$work/whole/Robot_killed.m"
  # the body of a trace without its header
  tail -n +3 "$work/whole/Robot_hexapod.m" >"$work/whole/Robot_headless.m"

  expect_refusal "no arguments" 2 "usage: tools/plot-trace Robot_<name>.m [outdir]"
  expect_refusal "three arguments" 2 "usage:" a b c
  expect_refusal "missing file" 1 "plot-trace: $work/nothere/Robot_x.m: no such file" \
    "$work/nothere/Robot_x.m"
  expect_refusal "a folder" 1 "is a folder, not a trace script" "$work/whole"
  expect_refusal "killed run" 1 "has no footer, so its matrix A is never closed" \
    "$work/whole/Robot_killed.m"
  expect_refusal "no header" 1 "not a controller trace script" "$work/whole/Robot_headless.m"
  expect_refusal "no passes" 1 "A has no rows (the run ended before its first pass)" \
    "$work/empty/Robot_hexapod.m"
  expect_refusal "output folder is a file" 1 "cannot create the output folder" \
    "$work/whole/Robot_hexapod.m" "$work/whole/console.txt/sub"
  ;;

octave)
  if ! command -v octave-cli >/dev/null 2>&1 || ! command -v gnuplot >/dev/null 2>&1; then
    echo "SKIP: octave-cli or gnuplot is not installed (bash tools/setup installs them)"
    exit 77
  fi
  passes=300
  run_controller "$work/run" $passes

  # default outdir: the script's folder; A holds one row of 13 columns per pass
  out=$("$plot_trace" "$work/run/Robot_hexapod.m" 2>"$work/stderr")
  status=$?
  [[ $status -eq 0 ]] || fail "plot-trace exited $status: $(cat "$work/stderr")"
  [[ "$out" == *"A: $passes rows of 13 columns, thresh = 0.866025"* ]] ||
    fail "Octave did not report A as $passes x 13: $out"
  for n in 1 2 3 4; do
    is_png "$work/run/hexapod_figure$n.png" || fail "figure $n: no PNG at $work/run/hexapod_figure$n.png"
  done
  [[ -s "$work/stderr" ]] && fail "plot-trace said on standard error: $(cat "$work/stderr")"

  # a file name full of quotes, \$( ) and a sed separator is data, never code,
  # and the named output folder is created
  odd="$work/run/Robot_q'\"\$(touch PWNED)|e;.m"
  cp "$work/run/Robot_hexapod.m" "$odd"
  (cd "$work" && "$plot_trace" "$odd" "$work/out dir/x\"y" >/dev/null 2>"$work/stderr") ||
    fail "plot-trace refused an odd file name: $(cat "$work/stderr")"
  [[ -e "$work/PWNED" || -e "$work/run/PWNED" ]] && fail "the file name ran as a command"
  for n in 1 2 3 4; do
    is_png "$work/out dir/x\"y/q'\"\$(touch PWNED)|e;_figure$n.png" || fail "odd name: no figure $n"
  done

  # a trace whose matrix has a short row: refused before Octave, naming the line
  { sed -n 1,50p "$work/run/Robot_hexapod.m"; echo "1.000000 2.000000 3.000000"; sed -n '51,$p' "$work/run/Robot_hexapod.m"; } \
    >"$work/run/Robot_ragged.m"
  err=$("$plot_trace" "$work/run/Robot_ragged.m" "$work/ragged" 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 1 ]] || fail "ragged matrix: exit status $status, expected 1"
  [[ "$err" == "plot-trace: $work/run/Robot_ragged.m:51: not a row of 13 numbers"* ]] ||
    fail "ragged matrix: said '$err'"
  compgen -G "$work/ragged/*.png" >/dev/null && fail "ragged matrix: wrote a PNG file"
  ;;

*)
  echo "usage: plot_trace_test.sh errors|octave CONTROLLER PLOT_TRACE" >&2
  exit 2
  ;;
esac

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "plot-trace $mode: all checks passed"
