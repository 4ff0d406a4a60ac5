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

.PHONY: all setup configure build run run-check run-setup run-build test test-fast test-asan test-fuzz fuzz-build soak fuzz bench clean

all: build

setup:
	@bash tools/setup

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# make run: each stage says one line when it does something, and keeps its
# own output in a log shown (its end and its path) only when the stage fails.
# Every path is quoted in the recipes: RUN_DIR='my runs/a' is one folder
# (BUILD and LOG_DIR too; only the test and build targets, whose file names
# make itself handles, need a BUILD without spaces).
# the phase lag is checked before anything is installed or built: the
# controller reads any other text as 0 degrees
run-check:
	@phase='$(subst ','\'',$(PHASE))'; \
	printf '%s' "$$phase" | LC_ALL=C grep -Eqx '[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)' || { \
	  printf "[run] PHASE=%s: expected the phase lag in degrees, a decimal number such as 60 or -22.5\n" "$$phase"; exit 1; }

run-setup: run-check
	@mkdir -p "$(LOG_DIR)"
	@if ! bash tools/setup --check >/dev/null 2>&1; then \
	  echo "[setup] installing the missing Debian packages (log: $(LOG_DIR)/setup.log)"; \
	  bash tools/setup > "$(LOG_DIR)/setup.log" 2>&1 || { \
	    tail -n 5 "$(LOG_DIR)/setup.log"; \
	    echo "[setup] failed; the whole log: $(LOG_DIR)/setup.log"; exit 1; }; \
	fi

# only the controller, not the tests, benchmarks or peers
run-build: run-setup
	@binary="$(BUILD)/controller/hexapod_controller"; \
	before=$$(stat -c %y "$$binary" 2>/dev/null); \
	{ { [ -f "$(BUILD)/CMakeCache.txt" ] || cmake -S . -B "$(BUILD)" -DCMAKE_BUILD_TYPE=RelWithDebInfo; } && \
	  cmake --build "$(BUILD)" -j $(JOBS) --target hexapod_controller; } > "$(LOG_DIR)/build.log" 2>&1 || { \
	  tail -n 20 "$(LOG_DIR)/build.log"; \
	  echo "[build] failed; the whole log: $(LOG_DIR)/build.log"; exit 1; }; \
	[ "$$before" = "$$(stat -c %y "$$binary" 2>/dev/null)" ] || \
	  echo "[build] built $$binary (log: $(LOG_DIR)/build.log)"

# the controller walks only after its warm-up: a run of at most this many
# seconds has no walk to measure
WARM_UP_SECONDS := 10

# the run leaves its run.json (what made it: hexapod/provenance.py), trace
# script, run summary, state log and (unless VIDEO=0) video in RUN_DIR, then tools/report makes the page that shows them; an
# earlier run's video, state log and page go first (VIDEO=0 makes no video).
# A promised video or state log the run did not leave whole is one [run] line
# (the stand-in's [sim] line above it says why); a run too short for gait
# measures is a note, and its page says what it leaves out.
run: run-build
	@mkdir -p "$(RUN_DIR)" && cd "$(RUN_DIR)" && rm -f video.mp4 state.csv report.html run.json
	@echo "[run] walking at $(PHASE) degrees for $(RUN_SECONDS) s$(if $(WORLD), in world $(WORLD))$(if $(SEED), with seed $(SEED)) in $(RUN_DIR)/ ('WARNING: flag' lines are a normal event)"
	@set -- HEXAPOD_SIM_STATE=state.csv; \
	[ "$(VIDEO)" = 0 ] || set -- "$$@" HEXAPOD_SIM_VIDEO=video.mp4; \
	world='$(subst ','\'',$(WORLD))'; \
	case "$$world" in /*) ;; */*|*.xml) world="$$PWD/$$world" ;; esac; \
	[ -z "$$world" ] || set -- "$$@" HEXAPOD_SIM_WORLD="$$world"; \
	[ -z '$(subst ','\'',$(SEED))' ] || set -- "$$@" HEXAPOD_SIM_SEED='$(subst ','\'',$(SEED))'; \
	case "$(BUILD)" in /*) build="$(BUILD)" ;; *) build="$$PWD/$(BUILD)" ;; esac; \
	set -- "$$@" HEXAPOD_SIM_SECONDS=$(RUN_SECONDS); top=$$PWD; \
	cd "$(RUN_DIR)" && \
	env "$$@" PYTHONPATH="$$top/tools" python3 -B -m hexapod.provenance . "$$build/controller/hexapod_controller" $(PHASE) && \
	env "$$@" "$$build/controller/hexapod_controller" $(PHASE)
	@steps=$$(awk -v s="$(RUN_SECONDS)" 'BEGIN { printf "%d", int(s / 0.016 + 0.5) }'); \
	rows=0; [ ! -f "$(RUN_DIR)/state.csv" ] || rows=$$(($$(wc -l < "$(RUN_DIR)/state.csv") - 2)); \
	[ "$$rows" -ge "$$steps" ] || \
	  echo "[run] the state log $(RUN_DIR)/state.csv holds $$rows of the run's $$steps steps (see the [sim] line above)"; \
	[ "$(VIDEO)" = 0 ] || [ -f "$(RUN_DIR)/video.mp4" ] || \
	  echo "[run] no video: the stand-in could not record $(RUN_DIR)/video.mp4 (see the [sim] line above)"
	@short=$$(awk -v s="$(RUN_SECONDS)" -v w=$(WARM_UP_SECONDS) 'BEGIN { print (int(s / 0.016 + 0.5) * 0.016 <= w + 1e-9) }'); \
	[ $$short = 0 ] || \
	  echo "[run] note: the run ends within the controller's $(WARM_UP_SECONDS) s warm-up, too short for gait measures; the page shows the rest"; \
	tools/report "$(RUN_DIR)" --expect-state $(if $(filter 0,$(VIDEO)),,--expect-video) > "$(LOG_DIR)/report.log" 2>&1 || { \
	  tail -n 5 "$(LOG_DIR)/report.log"; \
	  echo "[report] the page lacks a part; the whole log: $(LOG_DIR)/report.log"; exit 1; }
	@echo "[run] report: $(RUN_DIR)/report.html (the trace script and run summary beside it)"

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
