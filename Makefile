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

# The IPC benchmark in the emulator with instruction counting.
.PHONY: bench
bench: build
	python3 tests/system/bench.py --image $(BUILD)/target/images/bench_ipc.bin

clean:
	rm -rf $(BUILD)
