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

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The benchmark suite in the emulator with instruction counting, compared
# with the stored earlier run; `make bench-save` stores this run instead.
BENCH_BASELINE = tests/system/bench_baseline.txt
.PHONY: bench bench-save
bench: build
	python3 tests/system/bench.py --image $(BUILD)/target/images/bench_ipc.bin --baseline $(BENCH_BASELINE)

bench-save: build
	python3 tests/system/bench.py --image $(BUILD)/target/images/bench_ipc.bin --baseline $(BENCH_BASELINE) --save $(BENCH_BASELINE)

clean:
	rm -rf $(BUILD)
