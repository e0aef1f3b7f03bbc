# The two commands: `make run` boots the default image in the emulator with
# the serial console on this terminal; `make test` builds everything and runs
# every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test clean

all: build

setup:
	tools/setup $(abspath $(BUILD))

configure: setup
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	qemu-system-arm -M raspi2b -kernel $(BUILD)/target/images/default.bin \
	  -serial mon:stdio -display none -no-reboot

# A system test that times out on a host loaded by the other emulators
# runs once more; a failure that repeats still fails the run.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --repeat until-pass:2

# The benchmark suite in the emulator with instruction counting, compared
# with the stored earlier run; `make bench-save` stores this run instead.
BENCH_BASELINE = tests/system/bench_baseline.txt
BENCH_IMAGES = --image $(BUILD)/target/images/bench_ipc.bin --image $(BUILD)/target/images/bench_kado.bin
.PHONY: bench bench-save
bench: build
	python3 tests/system/bench.py $(BENCH_IMAGES) --baseline $(BENCH_BASELINE)

bench-save: build
	python3 tests/system/bench.py $(BENCH_IMAGES) --baseline $(BENCH_BASELINE) --save $(BENCH_BASELINE)

# The fuzzer's soak: new seeds from FUZZ_SEED on, on one CPU and on four,
# for FUZZ_HOURS hours in FUZZ_JOBS emulators at once.
FUZZ_SEED ?= 1
FUZZ_HOURS ?= 1
FUZZ_JOBS ?= 4
FUZZ_INVOCATIONS ?= 500000

.PHONY: fuzz
fuzz: build
	python3 tests/system/fuzz.py --image $(BUILD)/target/images/fuzz.bin \
	  --seeds $(FUZZ_SEED) --hours $(FUZZ_HOURS) --jobs $(FUZZ_JOBS) \
	  --invocations $(FUZZ_INVOCATIONS)

clean:
	rm -rf $(BUILD)
