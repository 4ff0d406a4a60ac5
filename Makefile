# Two commands for a fresh Debian 12 machine:
#   make run    install what is missing, build the controller, walk the robot
#               for a short run (quiet: one line per stage, logs in out/)
#   make test   build and run the whole test suite (also under ASan + UBSan,
#               and the bounded fuzzing runs when clang is installed)
# Longer checks: make soak (two simulated hours, memory and leaks), make fuzz
# (FUZZ_SECONDS of open-ended fuzzing per target).
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_CC    ?= clang
FUZZ_CXX   ?= clang++
SOAK_SECONDS ?= 7200
FUZZ_SECONDS ?= 600
JOBS       ?= $(shell nproc)
PHASE      ?= 60
RUN_SECONDS ?= 20
RUN_DIR    ?= out/run
LOG_DIR    ?= out
VIDEO      ?= 1
# the run's world and seed (HEXAPOD_SIM_WORLD, HEXAPOD_SIM_SEED); empty: the stand-in's default
WORLD      ?=
SEED       ?=
# a setting is taken as written, on make's command line or in the
# environment: make expands no $ in it (RUN_DIR='$(shell ...)' is a folder
# of that name, not a command make runs)
RAW_SETTINGS := BUILD ASAN_BUILD FUZZ_BUILD FUZZ_CC FUZZ_CXX SOAK_SECONDS FUZZ_SECONDS JOBS PHASE \
  RUN_SECONDS RUN_DIR LOG_DIR VIDEO WORLD SEED
$(foreach v,$(RAW_SETTINGS),$(if $(filter-out file default,$(origin $v)),$(eval override $v := $$(value $v))))

.PHONY: all setup configure build run run-check run-setup run-build test test-fast test-asan test-fuzz fuzz-build soak fuzz bench clean

all: build

setup:
	@bash tools/setup

# (BUILD is no rule's name: make would read a ; or : in it as its own)
configure: setup
	@[ -f "$$BUILD/CMakeCache.txt" ] || { printf '%s\n' "cmake -S . -B $$BUILD -DCMAKE_BUILD_TYPE=RelWithDebInfo"; \
	  cmake -S . -B "$$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo; }

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# make run: each stage says one line when it does something, and keeps its
# own output in a log shown (its end and its path) only when the stage fails.
# The run recipes read every setting from the environment, never as shell
# text, and make expands none (see RAW_SETTINGS): RUN_DIR='my runs/a' is one
# folder, and no quote, backtick, $(...), ; or newline in a setting is ever
# run (BUILD and LOG_DIR too; only the test and build targets, whose file
# names make itself handles, need a BUILD without spaces).
RUN_SETTINGS := BUILD JOBS PHASE RUN_SECONDS RUN_DIR LOG_DIR VIDEO WORLD SEED
$(foreach v,$(RUN_SETTINGS),$(eval configure run-check run-setup run-build run: export $v := $$($v)))

# the numbers are checked before anything is installed or built: the
# controller reads any other phase as 0 degrees, and the stand-in any other
# seconds as its default
run-check:
	@number='([0-9]+[.]?[0-9]*|[.][0-9]+)'; \
	printf '%s' "$$PHASE" | LC_ALL=C grep -Ezqx "[+-]?$$number" || { \
	  printf "[run] PHASE=%s: expected the phase lag in degrees, a decimal number such as 60 or -22.5\n" "$$PHASE"; exit 1; }; \
	printf '%s' "$$RUN_SECONDS" | LC_ALL=C grep -Ezqx "$$number" && printf '%s' "$$RUN_SECONDS" | grep -q '[1-9]' || { \
	  printf "[run] RUN_SECONDS=%s: expected the simulated seconds, a decimal number above 0 such as 20 or 12.5\n" "$$RUN_SECONDS"; exit 1; }; \
	case "$$VIDEO" in 0|1) ;; *) \
	  printf "[run] VIDEO=%s: expected 0 or 1 (1: the run records video.mp4)\n" "$$VIDEO"; exit 1 ;; esac; \
	case "$$JOBS" in ''|*[!0-9]*) false ;; *) [ "$$JOBS" -gt 0 ] 2>/dev/null ;; esac || { \
	  printf "[run] JOBS=%s: expected the number of build jobs, a whole number above 0\n" "$$JOBS"; exit 1; }; \
	for setting in "RUN_DIR=$$RUN_DIR" "LOG_DIR=$$LOG_DIR" "BUILD=$$BUILD"; do \
	  case "$$setting" in *=) printf "[run] %s: expected a folder\n" "$$setting"; exit 1 ;; esac; \
	done

run-setup: run-check
	@mkdir -p -- "$$LOG_DIR"
	@if ! bash tools/setup --check >/dev/null 2>&1; then \
	  printf '%s\n' "[setup] installing the missing Debian packages (log: $$LOG_DIR/setup.log)"; \
	  bash tools/setup > "$$LOG_DIR/setup.log" 2>&1 || { \
	    tail -n 5 "$$LOG_DIR/setup.log"; \
	    printf '%s\n' "[setup] failed; the whole log: $$LOG_DIR/setup.log"; exit 1; }; \
	fi

# only the controller, not the tests, benchmarks or peers; the build's own
# make is not handed make run's settings (in MAKEFLAGS it would expand them)
run-build: run-setup
	@unset MAKEFLAGS MFLAGS; binary="$$BUILD/controller/hexapod_controller"; \
	before=$$(stat -c %y -- "$$binary" 2>/dev/null); \
	{ { [ -f "$$BUILD/CMakeCache.txt" ] || cmake -S . -B "$$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo; } && \
	  cmake --build "$$BUILD" -j "$$JOBS" --target hexapod_controller; } > "$$LOG_DIR/build.log" 2>&1 || { \
	  tail -n 20 "$$LOG_DIR/build.log"; \
	  printf '%s\n' "[build] failed; the whole log: $$LOG_DIR/build.log"; exit 1; }; \
	[ "$$before" = "$$(stat -c %y -- "$$binary" 2>/dev/null)" ] || \
	  printf '%s\n' "[build] built $$binary (log: $$LOG_DIR/build.log)"

# the run leaves its run.json (what made it: hexapod/provenance.py), trace
# script, run summary, state log and (unless VIDEO=0) video in RUN_DIR, then
# tools/report makes the page that shows them; an earlier run's video, state
# log and page go first (VIDEO=0 makes no video).
# A promised video or state log the run did not leave whole is one [run] line
# (the stand-in's [sim] line above it says why); a run too short for gait
# measures is a note, and its page says what it leaves out.
# The whole run is one shell holding RUN_DIR's lock (hexapod/runlock.py),
# taken before anything in it is removed: a second make run into the folder,
# or a sweep, is one [run] line and removes nothing. Its cd goes to that
# folder and no other (no CDPATH, no folder name read as cd's -). The script is handed
# to that shell as written: each $ in it is the shell's.
define run_stages
unset RUN_STAGES CDPATH
# cd reads a folder named - as the last one, and -P or -L as its options
case $RUN_DIR in -*) RUN_DIR=./$RUN_DIR ;; esac
top=$PWD
case "$BUILD" in /*) controller=$BUILD ;; *) controller=$top/$BUILD ;; esac
controller=$controller/controller/hexapod_controller
(cd "$RUN_DIR" && rm -f video.mp4 state.csv state.csv.gz state-log-not-kept.txt report.html run.json) || exit
printf '%s\n' "[run] walking at $PHASE degrees for $RUN_SECONDS s${WORLD:+ in world $WORLD}${SEED:+ with seed $SEED}\
 in $RUN_DIR/ ('WARNING: flag' lines are a normal event)"
(
  cd "$RUN_DIR" || exit
  export HEXAPOD_SIM_STATE=state.csv HEXAPOD_SIM_SECONDS="$RUN_SECONDS"
  [ "$VIDEO" = 0 ] || export HEXAPOD_SIM_VIDEO=video.mp4
  # a relative world file is make's folder's
  world=$WORLD
  case "$world" in /*) ;; */* | *.xml) world=$top/$world ;; esac
  [ -z "$world" ] || export HEXAPOD_SIM_WORLD="$world"
  [ -z "$SEED" ] || export HEXAPOD_SIM_SEED="$SEED"
  PYTHONPATH="$top/tools" python3 -B -m hexapod.provenance . "$controller" "$PHASE" &&
    exec "$controller" "$PHASE"
) || exit
steps=$(awk -v s="$RUN_SECONDS" 'BEGIN { printf "%d", int(s / 0.016 + 0.5) }')
rows=0
[ ! -f "$RUN_DIR/state.csv" ] || rows=$(($(wc -l < "$RUN_DIR/state.csv") - 2))
[ "$rows" -ge "$steps" ] ||
  printf '%s\n' "[run] the state log $RUN_DIR/state.csv holds $rows of the run's $steps steps (see the [sim] line above)"
[ "$VIDEO" = 0 ] || [ -f "$RUN_DIR/video.mp4" ] ||
  printf '%s\n' "[run] no video: the stand-in could not record $RUN_DIR/video.mp4 (see the [sim] line above)"
# the controller walks only after its warm-up: a run of at most this many
# seconds has no walk to measure
warm_up_seconds=10
short=$(awk -v s="$RUN_SECONDS" -v w=$warm_up_seconds 'BEGIN { print (int(s / 0.016 + 0.5) * 0.016 <= w + 1e-9) }')
[ "$short" = 0 ] ||
  printf '%s\n' "[run] note: the run ends within the controller's $warm_up_seconds s warm-up, too short for gait measures; the page shows the rest"
set -- --expect-state
[ "$VIDEO" = 0 ] || set -- "$@" --expect-video
tools/report "$RUN_DIR" "$@" > "$LOG_DIR/report.log" 2>&1 || {
  tail -n 5 "$LOG_DIR/report.log"
  printf '%s\n' "[report] the page lacks a part; the whole log: $LOG_DIR/report.log"; exit 1; }
printf '%s\n' "[run] report: $RUN_DIR/report.html (the trace script and run summary beside it)"
endef
run: private export RUN_STAGES = $(value run_stages)
run: run-build
	@unset MAKEFLAGS MFLAGS; mkdir -p -- "$$RUN_DIR" && \
	PYTHONPATH="$$PWD/tools$${PYTHONPATH:+:$$PYTHONPATH}" exec python3 -B -m hexapod.runlock "$$RUN_DIR" sh -c "$$RUN_STAGES"

test-fast: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHEXAPOD_SANITIZE=ON -DHEXAPOD_BUILD_BENCHMARKS=OFF

test-asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

# libFuzzer needs clang; without it the fuzz stage says so and passes (the
# corpus replays still run in both trees above)
$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEXAPOD_FUZZ=ON -DHEXAPOD_SANITIZE=ON \
	  -DHEXAPOD_BUILD_TESTS=OFF -DHEXAPOD_BUILD_BENCHMARKS=OFF

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

test-fuzz: setup
	@if command -v $(FUZZ_CXX) >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory fuzz-build && \
	  ctest --test-dir $(FUZZ_BUILD) -j $(JOBS) --output-on-failure; \
	else \
	  echo "[fuzz] skipped: $(FUZZ_CXX) not found (tools/setup installs clang and libclang-rt-14-dev)"; \
	fi

test: test-fast test-asan test-fuzz

# two simulated hours in both trees: memory at the start, middle and end,
# LeakSanitizer and valgrind, one trace row per pass
soak: build $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target long_run_test hexapod_controller
	HEXAPOD_LONG_RUN_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/long_run_test
	HEXAPOD_LONG_RUN_SECONDS=$(SOAK_SECONDS) $(ASAN_BUILD)/tests/long_run_test

# open-ended fuzzing, FUZZ_SECONDS per target, corpora kept in $(FUZZ_BUILD)/fuzz/long/
fuzz: fuzz-build
	@for t in format argument rkf45; do \
	  mkdir -p $(FUZZ_BUILD)/fuzz/long/$$t && \
	  echo "[fuzz] fuzz_$$t for $(FUZZ_SECONDS) s" && \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=512 -timeout=20 \
	    -rss_limit_mb=4096 -artifact_prefix=$(FUZZ_BUILD)/fuzz/long/$$t- \
	    $$( [ $$t = argument ] && echo -dict=fuzz/argument.dict ) \
	    $(FUZZ_BUILD)/fuzz/long/$$t fuzz/corpus/$$t || exit 1; \
	done

bench: build
	$(BUILD)/bench/hexapod_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
