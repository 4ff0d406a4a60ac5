#!/usr/bin/env bash
# make run on a built tree is quiet: the note before the run, the
# controller's own console, the line naming what the run left; nothing from
# the package check, the build or make itself.
#   make_run_test.sh SOURCE_DIR BUILD_DIR CONTROLLER
# Exit 77 (skipped) when Debian packages are missing: make run would
# install them.
set -uo pipefail

source_dir=$(realpath -- "$1")
build=$(realpath -- "$2")
controller=$(realpath -- "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/make_run_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# a newcomer's shell: no settings, and no make above this one (under make
# test, make would print its directory lines for the sub-make it takes
# itself for)
for name in $(compgen -e | grep '^HEXAPOD_SIM_'); do unset "$name"; done
unset MAKELEVEL MAKEFLAGS MFLAGS
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! bash "$source_dir/tools/setup" --check >/dev/null 2>&1; then
  echo "skipped: Debian packages are missing (tools/setup --check), make run would install them"
  exit 77
fi

# what the controller itself prints for the same run
mkdir -p "$work/direct"
(cd "$work/direct" && HEXAPOD_SIM_SECONDS=14 "$controller" 60 >console.txt 2>/dev/null) ||
  fail "the direct run failed"

# an earlier run's video, state log and page, which this run (VIDEO=0) would not replace
mkdir -p "$work/run"
for old in video.mp4 state.csv report.html; do echo "left by an earlier run" >"$work/run/$old"; done

# catches build, package or make output on the screen of a second run
(cd "$source_dir" && make run BUILD="$build" RUN_DIR="$work/run" LOG_DIR="$work/logs" \
  RUN_SECONDS=14 VIDEO=0 >"$work/out.txt" 2>"$work/err.txt")
status=$?
[[ $status -eq 0 ]] || fail "make run: exit status $status: $(tail -n 3 "$work/err.txt")"
[[ -s "$work/err.txt" ]] && fail "make run wrote to standard error: $(head -n 3 "$work/err.txt")"
mapfile -t lines <"$work/out.txt"
first=${lines[0]:-}
last=${lines[${#lines[@]}-1]:-}
[[ $first == "[run] walking at 60 degrees for 14 s in $work/run/ ('WARNING: flag' lines are a normal event)" ]] ||
  fail "first line: $first"
[[ $last == "[run] "*"$work/run/"* ]] || fail "last line: $last"
# between the two, exactly the controller's console
printf '%s\n' "${lines[@]:1:${#lines[@]}-2}" >"$work/between.txt"
cmp -s "$work/between.txt" "$work/direct/console.txt" ||
  fail "the lines between the first and the last are not the controller's console:"$'\n'"$(diff "$work/direct/console.txt" "$work/between.txt" | head -n 10)"
[[ -f "$work/run/Robot_hexapod.m" && -f "$work/run/hexapod.txt" ]] ||
  fail "the run left no trace script or run summary in $work/run"
[[ -e "$work/run/video.mp4" ]] && fail "an earlier run's video.mp4 is left beside this run's page"
# what made the run: run.json, named at the page's top
python3 - "$work/run/run.json" "$controller" <<'PY' || fail "run.json: not the run's facts"
import json, os, sys
facts = json.load(open(sys.argv[1]))
keys = {"phase", "world", "world_parameters", "seed", "seconds", "video_size", "controller_version",
        "standin_version", "build_type", "host", "started", "command", "settings"}
assert set(facts) == keys, sorted(set(facts) ^ keys)
assert (facts["phase"], facts["world"], facts["seconds"], facts["video_size"]) == (60.0, "flat", 14.0, None), facts
assert facts["build_type"] and facts["controller_version"] and facts["started"].endswith("Z")
assert os.path.realpath(facts["command"][0]) == sys.argv[2] and facts["command"][1:] == ["60"], facts
PY
grep -q '<table class="facts">' "$work/run/report.html" 2>/dev/null || fail "the page does not show run.json's facts"
grep -q '<img src="gait_diagram_strides.png"' "$work/run/report.html" 2>/dev/null ||
  fail "the page does not show this run's gait diagram"

# a run shorter than the warm-up, in a folder whose name has spaces, whose
# encoder fails: catches the report's refusal of the short run failing make
# run (exit 2), RUN_DIR split into two folders, and a promised video that
# failed without a word from make run
mkdir -p "$work/bin"
printf '#!/bin/sh\ncat > /dev/null\necho "disk full" >&2\nexit 1\n' >"$work/bin/ffmpeg"
chmod +x "$work/bin/ffmpeg"
short="$work/my runs/short run"
(cd "$source_dir" && PATH="$work/bin:$PATH" make run BUILD="$build" RUN_DIR="$short" LOG_DIR="$work/my logs" \
  RUN_SECONDS=5 >"$work/short_out.txt" 2>"$work/short_err.txt")
status=$?
# the page lacks the promised video: make run says so and fails
[[ $status -ne 0 ]] || fail "make run of 5 s without its video: exit status 0: $(tail -n 3 "$work/short_err.txt")"
[[ -f "$short/Robot_hexapod.m" && -f "$short/report.html" ]] || fail "no trace script or page in '$short'"
[[ -e "$work/my" || -e "$work/runs/short" ]] && fail "RUN_DIR with spaces was split into several folders"
grep -qx "\[sim\] video video.mp4 not written: ffmpeg exited with status 1: disk full" "$work/short_err.txt" ||
  fail "the stand-in's [sim] line did not reach standard error: $(cat "$work/short_err.txt")"
grep -qx "\[run\] no video: the stand-in could not record $short/video.mp4 (see the \[sim\] line above)" \
  "$work/short_out.txt" || fail "make run did not say the video failed"
grep -q "^\[run\] note: the run ends within the controller's 10 s warm-up, too short for gait measures" \
  "$work/short_out.txt" || fail "make run did not note the run was too short for gait measures"
grep -q "^\[report\] the page lacks a part" "$work/short_out.txt" || fail "make run did not say the page lacks the video"
grep -q "state log" "$work/short_out.txt" && fail "a whole state log was reported as failed"

# the same short run without a video: the page is whole but for the gait
# measures, which a run inside the warm-up cannot have, so make run ends 0
(cd "$source_dir" && make run BUILD="$build" RUN_DIR="$short" LOG_DIR="$work/my logs" RUN_SECONDS=5 VIDEO=0 \
  >"$work/short0_out.txt" 2>"$work/short0_err.txt") ||
  fail "make run of 5 s with VIDEO=0: exit status $?: $(tail -n 3 "$work/short0_out.txt")"
grep -q "^\[run\] note: the run ends within the controller's 10 s warm-up" "$work/short0_out.txt" ||
  fail "make run of 5 s with VIDEO=0 did not note the run was too short for gait measures"

# a phase lag that is no number is refused before the package check and the
# build, in one line (the controller would walk it at 0 degrees)
(cd "$source_dir" && make run BUILD="$build" RUN_DIR="$work/sixty" LOG_DIR="$work/sixty_logs" PHASE=sixty \
  >"$work/sixty_out.txt" 2>/dev/null) && fail "make run PHASE=sixty: exit status 0"
[[ "$(cat "$work/sixty_out.txt")" == "[run] PHASE=sixty: expected the phase lag in degrees, a decimal number such as 60 or -22.5" ]] ||
  fail "make run PHASE=sixty said: $(cat "$work/sixty_out.txt")"
[[ -e "$work/sixty" || -e "$work/sixty_logs" ]] && fail "make run PHASE=sixty went on past its check"

# WORLD and SEED reach the stand-in (a relative world file from make's folder):
# the state log's header names them
(cd "$source_dir" && make run BUILD="$build" RUN_DIR="$work/world" LOG_DIR="$work/world_logs" RUN_SECONDS=1 VIDEO=0 \
  WORLD=sim/worlds/rough.xml SEED=4 >"$work/world_out.txt" 2>"$work/world_err.txt") ||
  fail "make run WORLD=sim/worlds/rough.xml SEED=4: exit status $?: $(tail -n 3 "$work/world_err.txt")"
header=$(head -n 1 "$work/world/state.csv" 2>/dev/null)
[[ $header == *" world=$source_dir/sim/worlds/rough.xml seed=4" ]] || fail "WORLD and SEED did not reach the run: $header"
grep -q "^\[run\] walking at 60 degrees for 1 s in world sim/worlds/rough.xml with seed 4 in $work/world/" \
  "$work/world_out.txt" || fail "make run did not name the world: $(head -n 1 "$work/world_out.txt")"

if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s); the screen was:" >&2
  cat "$work/out.txt" "$work/short_out.txt" >&2
  exit 1
fi
echo "make run: ${#lines[@]} lines, the console's $((${#lines[@]} - 2)) and two of its own"
