#!/usr/bin/env bash
# make run against what a user (or a script quoting one) may hand it:
#   make_run_guard_test.sh SOURCE_DIR BUILD_DIR settings
#     no quote, backtick, $(...), ;, newline or make function in a setting
#     is ever run; a PHASE, RUN_SECONDS, VIDEO or JOBS that is no such
#     value is one [run] line, before anything is made; the run is in
#     the folder RUN_DIR names, whatever CDPATH says or cd makes of a -
#   make_run_guard_test.sh SOURCE_DIR BUILD_DIR one_run_per_folder
#     a second make run into a folder a run is using is one [run] line and
#     removes nothing; a lock file planted as a link is refused, unfollowed
# Exit 77 (skipped) when Debian packages are missing: make run would
# install them.
set -uo pipefail

source_dir=$(realpath -- "$1")
build=$(realpath -- "$2")
mode=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/make_run_guard.XXXXXX")
first=
cleanup() {
  [[ -z $first ]] || kill -TERM -- "-$first" 2>/dev/null
  rm -rf -- "$work"
}
trap cleanup EXIT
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

# the command every hostile value tries to run: it leaves ran.NAME in $work
mkdir -p "$work/bin"
printf '#!/bin/sh\ntouch "%s/ran.$1"\n' "$work" >"$work/bin/hexapod_mark"
chmod +x "$work/bin/hexapod_mark"
export PATH="$work/bin:$PATH"

make_run() {
  (cd "$source_dir" && make run "$@")
}

# values that each try to run "hexapod_mark NAME" (NAME written as @) from
# one quoting or another: the shell's, or make's own $(shell)
payloads=(
  '1`hexapod_mark @`'
  '1$(hexapod_mark @)'
  "1'; hexapod_mark @; '"
  '1"; hexapod_mark @; "'
  '1; hexapod_mark @'
  $'1\nhexapod_mark @'
  '1$(shell hexapod_mark @)'
)

# each marker NAME the last case left, as a failure of that case
no_command_ran() {
  local case=$1 marker
  for marker in "$work"/ran.*; do
    [[ -e $marker ]] || continue
    fail "$case: ${marker##*/ran.}'s value ran a command"
    rm -f -- "$marker"
  done
}

settings() {
  local p value n=0
  for p in "${payloads[@]}"; do
    n=$((n + 1))
    # paths: a folder of that name, one each, and the run in it whole
    local dir="$work/runs/$n/${p//@/RUN_DIR}" logs="$work/logs/$n/${p//@/LOG_DIR}"
    local tree="$work/trees/$n/${p//@/BUILD}"
    mkdir -p -- "$(dirname -- "$tree")" && ln -s -- "$build" "$tree"
    make_run BUILD="$tree" RUN_DIR="$dir" LOG_DIR="$logs" RUN_SECONDS=1 VIDEO=0 \
      >"$work/out.txt" 2>"$work/err.txt" ||
      fail "paths holding ${p@Q}: exit status $?: $(tail -n 3 "$work/err.txt" "$work/out.txt")"
    no_command_ran "paths holding ${p@Q}"
    [[ -f $dir/run.json && -f $dir/report.html ]] || fail "RUN_DIR=${dir@Q}: no run.json or page in it"
    [[ -f $logs/report.log ]] || fail "LOG_DIR=${logs@Q}: no report.log in it"

    # a world and a seed the stand-in refuses, having run nothing
    make_run BUILD="$build" RUN_DIR="$work/world/$n" LOG_DIR="$work/world_logs" RUN_SECONDS=1 VIDEO=0 \
      WORLD="${p//@/WORLD}" SEED="${p//@/SEED}" >/dev/null 2>&1 && fail "WORLD=${p@Q}: exit status 0"
    no_command_ran "WORLD and SEED ${p@Q}"

    # the numbers make run checks itself: refused before anything is made
    local name
    for name in PHASE RUN_SECONDS VIDEO JOBS; do
      value=${p//@/$name}
      make_run BUILD="$build" RUN_DIR="$work/refused" LOG_DIR="$work/refused_logs" "$name=$value" \
        >"$work/out.txt" 2>/dev/null && fail "$name=${value@Q}: exit status 0"
      no_command_ran "$name=${value@Q}"
      [[ $(head -n 1 "$work/out.txt") == "[run] $name="* ]] ||
        fail "$name=${value@Q}: said $(head -n 3 "$work/out.txt")"
      [[ $value == *$'\n'* || $(wc -l <"$work/out.txt") -eq 1 ]] ||
        fail "$name=${value@Q}: not one line: $(cat "$work/out.txt")"
      [[ -e $work/refused || -e $work/refused_logs ]] && fail "$name=${value@Q}: went on past its check"
      rm -rf -- "$work/refused" "$work/refused_logs"
    done
  done

  # values that are no number of seconds, no 0 or 1, no count of jobs:
  # each one line naming the variable
  local cases=(
    "RUN_SECONDS=0|expected the simulated seconds" "RUN_SECONDS=0.0|expected the simulated seconds"
    "RUN_SECONDS=-5|expected the simulated seconds" "RUN_SECONDS=+5|expected the simulated seconds"
    "RUN_SECONDS=1e3|expected the simulated seconds" "RUN_SECONDS=20s|expected the simulated seconds"
    "RUN_SECONDS=|expected the simulated seconds"
    "RUN_SECONDS=.|expected the simulated seconds" "RUN_SECONDS=nan|expected the simulated seconds"
    "VIDEO=2|expected 0 or 1" "VIDEO=yes|expected 0 or 1" "VIDEO=|expected 0 or 1" "VIDEO=01|expected 0 or 1"
    "JOBS=0|expected the number of build jobs" "JOBS=-1|expected the number of build jobs"
    "JOBS=|expected the number of build jobs"
    "RUN_DIR=|expected a folder" "LOG_DIR=|expected a folder" "BUILD=|expected a folder"
  )
  local c setting said
  for c in "${cases[@]}"; do
    setting=${c%%|*}
    make_run BUILD="$build" RUN_DIR="$work/refused" LOG_DIR="$work/refused_logs" "$setting" \
      >"$work/out.txt" 2>/dev/null && fail "$setting: exit status 0"
    said=$(cat "$work/out.txt")
    [[ $said == "[run] ${setting%%=*}=${setting#*=}: ${c#*|}"* && $said != *$'\n'* ]] ||
      fail "$setting: said $said"
    [[ -e $work/refused || -e $work/refused_logs ]] && fail "$setting: went on past its check"
    rm -rf -- "$work/refused" "$work/refused_logs"
  done
}

# a folder named relative to make's, as the user means it: a CDPATH naming
# another folder of that name, a name cd reads as "the last folder": the
# run is in the folder named and no other, and nothing elsewhere is removed
folder_named_alone() {
  local name="make_run_guard.$$" away="$work/away"
  mkdir -p "$away/cdpath/out/$name" "$away/last"
  echo "the user's own" >"$away/cdpath/out/$name/run.json"
  echo "the user's own" >"$away/last/run.json"
  local dir
  for dir in "out/$name" "-"; do
    (cd "$source_dir" && CDPATH="$away/cdpath" OLDPWD="$away/last" make run BUILD="$build" RUN_DIR="$dir" \
      LOG_DIR="$work/named_logs" RUN_SECONDS=1 VIDEO=0) >"$work/out.txt" 2>&1 ||
      fail "RUN_DIR=$dir: exit status $?: $(tail -n 3 "$work/out.txt")"
    [[ -f $source_dir/$dir/run.json && -f $source_dir/$dir/report.html ]] ||
      fail "RUN_DIR=$dir with a CDPATH: the run is not in $dir"
    rm -rf -- "${source_dir:?}/$dir"
  done
  [[ $(cat "$away/cdpath/out/$name/run.json") == "the user's own" && $(ls "$away/cdpath/out/$name") == run.json ]] ||
    fail "RUN_DIR=out/$name with a CDPATH: the run was in the CDPATH's folder of that name"
  [[ $(cat "$away/last/run.json") == "the user's own" && $(ls "$away/last") == run.json ]] ||
    fail "RUN_DIR=-: the run was in the last folder (OLDPWD)"
}

one_run_per_folder() {
  # a second run while the first walks (its own process group, stopped by
  # its pid): refused at once, the first's run.json and state log untouched
  local busy="$work/busy"
  setsid bash -c 'cd "$1" && exec make run BUILD="$2" RUN_DIR="$3" LOG_DIR="$4" RUN_SECONDS=100000 VIDEO=0' \
    first "$source_dir" "$build" "$busy" "$work/busy_logs" >"$work/first.txt" 2>&1 &
  first=$!
  local i
  for ((i = 0; i < 600; i++)); do
    [[ -f $busy/run.json && -s $busy/state.csv ]] && break
    sleep 0.1
  done
  if [[ ! -s $busy/state.csv ]]; then
    fail "the first run never walked: $(tail -n 3 "$work/first.txt")"
  else
    cp -- "$busy/run.json" "$work/first_run.json"
    local inode
    inode=$(stat -c %i -- "$busy/state.csv")
    make_run BUILD="$build" RUN_DIR="$busy" LOG_DIR="$work/second_logs" RUN_SECONDS=1 VIDEO=0 PHASE=30 \
      >"$work/second.txt" 2>/dev/null && fail "a second run into a busy folder: exit status 0"
    [[ $(cat "$work/second.txt") == "[run] $busy: another run is using this folder; wait for it to end, or name another with RUN_DIR=" ]] ||
      fail "a second run into a busy folder said: $(head -n 5 "$work/second.txt")"
    cmp -s -- "$busy/run.json" "$work/first_run.json" || fail "a second run into a busy folder replaced its run.json"
    [[ $(stat -c %i -- "$busy/state.csv" 2>/dev/null) == "$inode" ]] ||
      fail "a second run into a busy folder removed its state log"
  fi
  kill -TERM -- "-$first" 2>/dev/null
  wait "$first"
  first=

  # two runs started together: one walks and its page is its own, the other
  # is one line and leaves nothing of its own
  local both="$work/both"
  mkdir -p "$both"
  make_run BUILD="$build" RUN_DIR="$both" LOG_DIR="$work/both_logs_30" RUN_SECONDS=30 VIDEO=0 PHASE=30 \
    >"$work/both_30.txt" 2>&1 &
  local p30=$!
  make_run BUILD="$build" RUN_DIR="$both" LOG_DIR="$work/both_logs_45" RUN_SECONDS=30 VIDEO=0 PHASE=45 \
    >"$work/both_45.txt" 2>&1 &
  local p45=$! s30 s45
  wait "$p30"; s30=$?
  wait "$p45"; s45=$?
  local winner loser
  if [[ $s30 -eq 0 && $s45 -ne 0 ]]; then winner=30 loser=45
  elif [[ $s45 -eq 0 && $s30 -ne 0 ]]; then winner=45 loser=30
  else fail "two runs started together: exit statuses $s30 (30 degrees) and $s45 (45 degrees)"
  fi
  if [[ -n ${winner:-} ]]; then
    [[ $(head -n 1 "$work/both_$loser.txt") == "[run] $both: another run is using this folder"* &&
      $(grep -cv '^make: \*\*\*' "$work/both_$loser.txt") -eq 1 ]] ||
      fail "the run refused beside another said: $(head -n 5 "$work/both_$loser.txt")"
    local phase
    phase=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["phase"])' "$both/run.json" 2>&1)
    [[ $phase == "$winner.0" ]] || fail "run.json is not the walking run's ($winner degrees): $phase"
    grep -q "<title>Run of .*phase lag $winner" "$both/report.html" ||
      fail "the page's title is not the walking run's ($winner degrees)"
  fi

  # a lock file planted as a link out of the folder: refused, unfollowed,
  # nothing removed
  local planted="$work/planted"
  mkdir -p "$planted"
  echo "left by an earlier run" >"$planted/report.html"
  ln -s -- "$work/elsewhere" "$planted/.sweep.lock"
  make_run BUILD="$build" RUN_DIR="$planted" LOG_DIR="$work/planted_logs" RUN_SECONDS=1 VIDEO=0 \
    >"$work/planted.txt" 2>/dev/null && fail "a lock file that is a link: exit status 0"
  [[ $(cat "$work/planted.txt") == "[run] $planted/.sweep.lock: is a link: refused" ]] ||
    fail "a lock file that is a link: said $(head -n 3 "$work/planted.txt")"
  [[ -e $work/elsewhere ]] && fail "a lock file that is a link was followed"
  [[ $(cat "$planted/report.html") == "left by an earlier run" ]] ||
    fail "a lock file that is a link: the folder was emptied anyway"
}

case $mode in
  settings) settings; folder_named_alone ;;
  one_run_per_folder) one_run_per_folder ;;
  *) echo "usage: make_run_guard_test.sh SOURCE_DIR BUILD_DIR settings|one_run_per_folder" >&2; exit 2 ;;
esac
if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "make run ($mode): as it should"
