#!/usr/bin/env bash
# tools/plot-trace and tools/sweep on runs that could not write their files
# (controller exit status 3): each names the file and the reason the
# controller gave, rather than calling the run killed or its trace
# footerless.
#   write_failure_tools_test.sh CONTROLLER PLOT_TRACE SWEEP
set -uo pipefail

controller=$(realpath -- "$1")
plot_trace=$(realpath -- "$2")
sweep=$(realpath -- "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/write_failure_tools_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
export HEXAPOD_SIM_GPS_VELOCITY=0.3,0,0.4
unset HEXAPOD_SIM_WORLD HEXAPOD_SIM_STEPS HEXAPOD_SIM_SECONDS HEXAPOD_SIM_ROBOT HEXAPOD_CONTROLLER

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# 1. plot-trace: a trace script cut at the file size limit (64 KiB), its
# console beside it as a sweep keeps it
mkdir "$work/limit"
(cd "$work/limit" && ulimit -f 64 && HEXAPOD_SIM_WORLD=none HEXAPOD_SIM_SECONDS=60 \
  "$controller" 60 > console.txt 2>&1)
status=$?
[[ $status -eq 3 ]] || fail "a run past the file size limit: exit status $status"
"$plot_trace" "$work/limit/Robot_hexapod.m" 2> "$work/plot.err"
status=$?
want="plot-trace: $work/limit/Robot_hexapod.m: the run failed: cannot write Robot_hexapod.m: File too large; nothing to plot"
[[ $status -eq 1 ]] || fail "plot-trace on a cut trace: exit status $status"
[[ "$(cat "$work/plot.err")" == "$want" ]] ||
  fail "plot-trace on a cut trace says"$'\n'"$(cat "$work/plot.err")"$'\n'"expected"$'\n'"$want"

# 2. sweep: a run whose trace script is /dev/full (a controller wrapper
# plants the link once the sweep has emptied the run's folder), one clean run
cat > "$work/full_trace_controller" <<WRAPPER
#!/usr/bin/env bash
[[ "\$1" == 60 ]] && ln -s /dev/full "Robot_\$HEXAPOD_SIM_ROBOT.m"
exec "$controller" "\$@"
WRAPPER
chmod +x "$work/full_trace_controller"
"$sweep" --phases 60,90 --seconds 14 --jobs 2 --world none --out "$work/sweep" \
  --controller "$work/full_trace_controller" 2> "$work/sweep.err"
status=$?
[[ $status -eq 1 ]] || fail "a sweep with a failed run: exit status $status"
reason="failed: cannot write Robot_sweep_60.m: No space left on device"
grep -q -F ",$reason" "$work/sweep/sweep.csv" ||
  fail "sweep.csv does not give the reason:"$'\n'"$(cat "$work/sweep/sweep.csv")"
grep -q -F "phase 60 NOT OK: $reason;" "$work/sweep.err" ||
  fail "the sweep's progress does not give the reason:"$'\n'"$(cat "$work/sweep.err")"
grep -q '^90,.*,ok$' "$work/sweep/sweep.csv" || fail "the clean run is not ok"
# gathered again later, without the exit status, the console still tells
"$sweep" --collect --out "$work/sweep" 2> /dev/null
grep -q -F ",$reason" "$work/sweep/sweep.csv" ||
  fail "--collect does not give the reason:"$'\n'"$(cat "$work/sweep/sweep.csv")"

[[ $failures -eq 0 ]] && echo "write_failure_tools_test: all cases passed"
exit $((failures > 0))
