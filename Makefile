# Two commands for a fresh Debian 12 machine:
#   make run    install what is missing, build, walk the robot for a short run
#   make test   build and run the whole test suite (also under ASan + UBSan)
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PHASE      ?= 60
RUN_SECONDS ?= 20
RUN_DIR    ?= out/run

.PHONY: all setup configure build run test test-fast test-asan bench clean

all: build

setup:
	@bash tools/setup

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: setup $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@mkdir -p $(RUN_DIR)
	@echo "[run] hexapod_controller $(PHASE) for $(RUN_SECONDS) simulated seconds in $(RUN_DIR)/"
	cd $(RUN_DIR) && HEXAPOD_SIM_SECONDS=$(RUN_SECONDS) $(CURDIR)/$(BUILD)/controller/hexapod_controller $(PHASE)
	@echo "[run] trace script: $(RUN_DIR)/Robot_hexapod.m"
	@echo "[run] run summary:  $(RUN_DIR)/hexapod.txt"

test-fast: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DHEXAPOD_SANITIZE=ON -DHEXAPOD_BUILD_BENCHMARKS=OFF

test-asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

test: test-fast test-asan

bench: build
	$(BUILD)/bench/hexapod_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
