#!/usr/bin/env bash
# An installed tree works on its own: installed into a temporary prefix, the
# controller walks in the installed physics world from a folder outside the
# source tree, the installed sweep runs the installed controller, the
# installed plot tool reads a trace script, and the documentation is there.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=$(realpath -- "$1")
source_dir=$(realpath -- "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
prefix=$work/prefix
failures=0
# nothing of the caller's may point the installed tree back at the sources
for name in $(compgen -e | grep '^HEXAPOD_SIM_'); do unset "$name"; done
unset HEXAPOD_CONTROLLER

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi

# catches a missing install rule: every piece the tree needs is in place
for f in bin/hexapod_controller bin/hexapod-plot-trace bin/hexapod-sweep \
  share/hexapod/worlds/hexapod.xml share/hexapod/worlds/hexapod_robot.xml \
  share/doc/hexapod/README.md; do
  [[ -e "$prefix/$f" ]] || fail "not installed: $f"
done
# catches a tool or a docs page left out of the globs
for f in "$source_dir"/tools/*; do
  name=$(basename -- "$f")
  [[ $name == setup || ! -f $f ]] && continue
  [[ -x "$prefix/share/hexapod/tools/$name" ]] || fail "tool not installed: $name"
done
for f in "$source_dir"/docs/*; do
  [[ -f "$prefix/share/doc/hexapod/docs/$(basename -- "$f")" ]] || fail "docs not installed: $(basename -- "$f")"
done

# catches a controller that finds no world of its own: a short walk with no
# HEXAPOD_SIM_WORLD, in a folder outside the source tree, in the physics
# world (the torso's centre stands about 0.1 m up; the physics-free GPS
# stays at 0)
mkdir -p "$work/walk"
(cd "$work/walk" && HEXAPOD_SIM_SECONDS=3 HEXAPOD_SIM_LOG=calls.csv \
  "$prefix/bin/hexapod_controller" 120 >console.txt 2>err.txt)
status=$?
[[ $status -eq 0 ]] || fail "walk: exit status $status: $(cat "$work/walk/err.txt")"
[[ $(grep -c '^[0-9]' "$work/walk/Robot_hexapod.m" 2>/dev/null) -eq 188 ]] ||
  fail "walk: the trace script does not hold 188 rows"
height=$(awk -F, '$2 == "wb_gps_get_values" { split($4, v, ";"); y = v[2] } END { print y + 0 }' \
  "$work/walk/calls.csv")
awk -v y="$height" 'BEGIN { exit !(y > 0.05) }' ||
  fail "walk: the torso's centre ends at $height m: not the physics world"

# catches the installed controller reading the source tree's world: a
# broken installed world must be the one that is refused
cp -- "$prefix/share/hexapod/worlds/hexapod.xml" "$work/hexapod.xml.good"
echo '<mujoco>' >"$prefix/share/hexapod/worlds/hexapod.xml"
(cd "$work/walk" && HEXAPOD_SIM_SECONDS=1 "$prefix/bin/hexapod_controller" 120 >/dev/null 2>err.txt)
status=$?
[[ $status -eq 2 ]] && grep -q "^\[sim\] cannot load world $prefix/.*share/hexapod/worlds/hexapod.xml: " "$work/walk/err.txt" ||
  fail "broken installed world: status $status, $(cat "$work/walk/err.txt")"
cp -- "$work/hexapod.xml.good" "$prefix/share/hexapod/worlds/hexapod.xml"

# catches a sweep that runs the source tree's controller, or none: a 2-gait
# sweep from outside the source tree through the bin/ link
(cd "$work" && "$prefix/bin/hexapod-sweep" --print-commands --phases 60,120 --out sw) >"$work/commands.txt" 2>&1
grep -q -- "$prefix/bin/hexapod_controller" "$work/commands.txt" ||
  fail "sweep: does not run the installed controller: $(head -1 "$work/commands.txt")"
(cd "$work" && "$prefix/bin/hexapod-sweep" --phases 60,120 --seconds 14 --jobs 2 --out sw) 2>"$work/sweep.err"
status=$?
[[ $status -eq 0 ]] || fail "sweep: exit status $status: $(cat "$work/sweep.err")"
rows=$(grep -c ',ok$' "$work/sw/sweep.csv" 2>/dev/null)
[[ $rows -eq 2 ]] || fail "sweep: $rows ok rows in sweep.csv: $(cat "$work/sw/sweep.csv" 2>/dev/null)"

# catches a plot tool that cannot run installed: it refuses a file that is
# not a trace script, and plots the walk's where Octave is installed
echo 'x = 1;' >"$work/not_a_trace.m"
"$prefix/bin/hexapod-plot-trace" "$work/not_a_trace.m" >/dev/null 2>"$work/plot.err"
status=$?
[[ $status -eq 1 ]] || fail "plot-trace refusal: exit status $status: $(cat "$work/plot.err")"
if command -v octave-cli >/dev/null 2>&1; then
  "$prefix/bin/hexapod-plot-trace" "$work/walk/Robot_hexapod.m" >/dev/null 2>"$work/plot.err" ||
    fail "plot-trace: $(cat "$work/plot.err")"
  for i in 1 2 3 4; do
    [[ -s "$work/walk/hexapod_figure$i.png" ]] || fail "plot-trace: no hexapod_figure$i.png"
  done
else
  echo "note: octave-cli not found, the installed plot tool only checked on a refusal"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "installed tree in $prefix: walk, sweep, plot and docs ok"
