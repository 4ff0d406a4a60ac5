#!/usr/bin/env bash
# The HEXAPOD_WEBOTS build links: a throw-away "installation" folder holds
# our stand-in as a shared library under the platform's name and place
# (lib/controller/libController.so); a separate build of the project with the
# option and WEBOTS_HOME pointing there builds hexapod_controller, which then
# runs once against that library.
#   platform_link_test.sh SOURCE_DIR STANDIN_LIBRARY GENERATOR CXX_COMPILER SANITIZE
# Exit status 77 (a CTest skip) in a sanitizer build tree.
set -uo pipefail

source_dir=$1
standin_library=$2
generator=$3
cxx=$4
sanitize=$5
if [[ "$sanitize" == ON ]]; then
  echo "SKIP: the link test runs in the plain build tree only (it builds the controller once more)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/platform_link_test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

install=$work/install
mkdir -p "$install/lib/controller" "$work/not-an-install"
cp "$standin_library" "$install/lib/controller/libController.so"

configure() {
  cmake -S "$source_dir" -B "$1" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DHEXAPOD_WEBOTS=ON -DHEXAPOD_BUILD_TESTS=OFF \
    -DHEXAPOD_BUILD_BENCHMARKS=OFF "${@:2}"
}

# 1. configure refuses without an installation, in one clear error:
# refuse NAME MESSAGE ENV_ASSIGNMENT [CMAKE_ARGS...]
refuse() {
  local name=$1 message=$2 assignment=$3
  shift 3
  local -a envs=()
  [[ -n "$assignment" ]] && envs=("$assignment")
  rm -rf "$work/refused"
  out=$(env -u WEBOTS_HOME "${envs[@]}" cmake -S "$source_dir" -B "$work/refused" -G "$generator" \
    -DHEXAPOD_WEBOTS=ON -DHEXAPOD_BUILD_TESTS=OFF -DHEXAPOD_BUILD_BENCHMARKS=OFF "$@" 2>&1)
  [[ $? -ne 0 ]] || fail "$name: configure succeeded"
  [[ "$(printf '%s' "$out" | tr -s ' \n' ' ')" == *"$message"* ]] ||
    fail "$name: configure said:"$'\n'"$out"
}
missing=$work/not-an-install/lib/controller/libController.so
refuse "no WEBOTS_HOME" "HEXAPOD_WEBOTS=ON needs the simulator's install folder: set WEBOTS_HOME" ""
refuse "no library (environment)" "no controller library $missing" "WEBOTS_HOME=$work/not-an-install"
# the cache variable wins over the environment
refuse "no library (cache)" "no controller library $missing" "WEBOTS_HOME=$install" \
  -DWEBOTS_HOME="$work/not-an-install"

# 2. the switch: WEBOTS_HOME from the environment, only the controller built
if ! WEBOTS_HOME=$install configure "$work/build" >"$work/configure.log" 2>&1; then
  fail "configure with WEBOTS_HOME=$install failed:"$'\n'"$(cat "$work/configure.log")"
elif ! cmake --build "$work/build" --target hexapod_controller -j "$(nproc)" >"$work/build.log" 2>&1; then
  fail "building hexapod_controller failed:"$'\n'"$(tail -30 "$work/build.log")"
else
  controller=$work/build/controller/hexapod_controller
  grep -q "hexapod_controller links against $install/lib/controller/libController.so" "$work/configure.log" ||
    fail "configure did not name the library it links"

  # the binary needs the platform library and holds none of the calls itself
  readelf -d "$controller" | grep -q 'NEEDED.*\[libController.so\]' ||
    fail "hexapod_controller does not need libController.so: $(readelf -d "$controller" | grep NEEDED)"
  defined=$(nm --defined-only "$controller" | grep -c ' T wb_')
  [[ $defined -eq 0 ]] || fail "hexapod_controller defines $defined wb_ calls itself (the stand-in is linked in)"

  # one run with no passes through the library on LD_LIBRARY_PATH
  mkdir -p "$work/run"
  out=$(cd "$work/run" && HEXAPOD_SIM_WORLD=none HEXAPOD_SIM_STEPS=0 \
    LD_LIBRARY_PATH=$install/lib/controller "$controller" 60 2>"$work/run.err")
  status=$?
  [[ $status -eq 0 ]] || fail "the run exited $status: $(cat "$work/run.err")"
  [[ "$out" == $'hexapod.txt\nRoot epsilon: 1.490116e-06\nthresh = 0.866025' ]] ||
    fail "the run's console output:"$'\n'"$out"
  [[ $(tail -n 1 "$work/run/Robot_hexapod.m") == "ylabel('RR and RR_l');" ]] ||
    fail "the run left no whole trace script"

  # and it cannot start without it
  mv "$install/lib/controller/libController.so" "$work/moved.so"
  err=$(cd "$work/run" && env -u LD_LIBRARY_PATH "$controller" 60 2>&1)
  status=$?
  [[ $status -ne 0 && "$err" == *"libController.so"* ]] ||
    fail "without the library the controller still ran (status $status): $err"
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "platform library link: all checks passed"
