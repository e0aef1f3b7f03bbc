#!/usr/bin/env python3
"""System tests of the kernel: boot images that carry the kernel and check
its start-up on every CPU, its options, its fatal paths and its clock.

usage: kernel_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

KIP_CLOCK = 0x20a0      # physical address of the KIP's clock field
CPUS = 4

SCENARIOS = {}


def scenario(image, monitor=False):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, image, monitor)
        return fn
    return register


def expect_kernel_entry(c):
    c.expect("  Starting kernel tessel at 00001230\n")


def expect_stage2(c):
    c.expect("Hello from Startup::stage2\n")
    c.expect(re.compile(r"FPU0: Subarch: \d+, Part: [0-9a-f]+, Rev: \d+, Var: \d+, Impl: [0-9a-f]+\n"))
    c.expect(re.compile(r"ARM generic timer: freq=62500000 interval=62500 cnt=\d+\n"))


def expect_banner(c):
    c.expect("\x1b[1;32mWelcome to Qk/Tessel!\n")
    c.expect("\x1b[0;32mQk/Tessel microkernel on arm\n")
    c.expect(re.compile(r"Rev: unknown compiled with .* for RPi3 \(Broadcom 2837\)    \[\]\n"))
    c.expect(re.compile(r"Build: #1 .*\n"))


def expect_other_cpus_and_calibration(c):
    # Each application CPU prints its lines as it comes up, while the next
    # one is started: the order between CPUs may vary.
    c.expect("Calibrating timer loop... ")
    c.expect("done.\n")
    # The boot workload roots the mapping database in the root pager's space.
    c.expect("MDB: use page size: 20\n")
    c.expect("MDB: use page size: 12\n")
    text = c.transcript.replace("\r\n", "\n")
    for cpu in range(1, CPUS):
        if not re.search(rf"FPU{cpu}: Subarch: ", text):
            c.fail(f"no FPU line of CPU {cpu}")
    if text.count("Cache config: ON\n") != CPUS - 1:
        c.fail("expected one cache line for each application CPU")
    if text.count("ID_MMFR[04]: ") != CPUS - 1:
        c.fail("expected the identification registers of each application CPU")


@scenario("default")
def boot(c):
    expect_kernel_entry(c)
    expect_stage2(c)
    c.expect("SERIAL ESC: allocated IRQ 57 for serial uart\n")
    c.expect("Not using serial hack in slow timer handler.\n")
    expect_banner(c)
    expect_other_cpus_and_calibration(c)
    kernel_output = c.transcript.split("Starting kernel tessel at 00001230", 1)[1]
    if re.search(r"(?<!\r)\n", kernel_output.split("\n", 1)[1]):
        c.fail("the kernel sent a line feed without carriage return")
    if "KERNEL\x1b[m: Warning" in kernel_output:
        c.fail("warning on a normal boot")


@scenario("default", monitor=True)
def kip_clock(c):
    expect_kernel_entry(c)
    c.expect("done.\n")

    def clock():
        lo, hi = c.read_words(KIP_CLOCK, 2)
        return hi << 32 | lo

    first = clock()
    start = time.monotonic()
    time.sleep(2)
    second = clock()
    elapsed_us = (time.monotonic() - start) * 1e6
    advance = second - first
    # Loosely: the emulator's time runs roughly as the host's.
    if not elapsed_us * 0.25 < advance < elapsed_us * 4:
        c.fail(f"KIP clock advanced {advance} us in {elapsed_us:.0f} us")


@scenario("default")
def serial_escape(c):
    c.expect("Not using serial hack in slow timer handler.\n")
    c.expect("done.\n")
    c.send("a")
    c.expect_not("kmon: ", within=0.5)
    c.send("\x1b")
    c.expect(re.compile(r"\n    CPU 0 \[[0-9a-f]{8}\]: IRQ ENTRY\n"))
    c.expect("kmon: ")


@scenario("test_kernel_esc")
def tick_escape(c):
    # "-esc" alone: no receive interrupt, the tick polls for the key.
    c.expect("done.\n")
    if "SERIAL ESC" in c.transcript:
        c.fail("serial escape set up without -serial_esc")
    c.send("\x1b")
    c.expect(re.compile(r"\n    CPU 0 \[[0-9a-f]{8}\]: SERIAL_ESC\n"))
    c.expect("kmon: ")


@scenario("test_kernel_nokmon")
def nokmon_escape(c):
    c.expect("done.\n")
    c.send("\x1b")
    c.expect_not("kmon: ", within=1.0)


@scenario("test_kernel_noserial")
def noserial(c):
    expect_kernel_entry(c)
    c.expect_not(re.compile(r"\S"), within=3.0)
    c.expect_running(0.5)


@scenario("test_kernel_nokmon")
def nokmon(c):
    expect_kernel_entry(c)
    expect_stage2(c)
    expect_banner(c)
    c.expect("done.\n")
    if "SERIAL ESC" in c.transcript:
        c.fail("serial escape set up despite -nokmon")


@scenario("test_kernel_panic")
def panic(c):
    expect_kernel_entry(c)
    c.expect("\x1b[1mPanic: probe: stopping the kernel on purpose\x1b[m\n")
    # The debugger stops first; leaving it goes on to the exit.
    c.expect(re.compile(r"\n    CPU 0 \[[0-9a-f]{8}\]: abort\n"))
    c.expect("kmon: ")
    c.send("g")
    c.expect("\nPress any key to reboot.\n")
    c.expect_running(1.0)
    c.send("x")
    c.expect("Rebooting.")
    c.expect_exit()


@scenario("test_kernel_assert")
def assertion(c):
    expect_kernel_entry(c)
    c.expect(re.compile(
        r"\nAssertion failed at \S*assert_probe\.cc:\d+:0x[0-9a-f]+: probe_value == 0\n"))
    c.expect("kmon: ")
    c.send("g")
    c.expect("\nPress any key to reboot.\n")
    c.send("\r")
    c.expect("Rebooting.")
    c.expect_exit()


@scenario("test_kernel_prefetch")
def kernel_prefetch_abort(c):
    # The dump of the abort's own frame: class 0x21, the address jumped to.
    expect_kernel_entry(c)
    c.expect("EXCEPTION: (21) prefetch abt (kernel) pfa=e0000000, error=84000005 ")
    c.expect(re.compile(r"R\[0\]: .*\nR\[8\]: .* e0000000\n"))
    # The debugger stops for the trap, then for the panic that follows.
    c.expect(re.compile(r"\n    CPU 0 \[[0-9a-f]{8}\]: Kernel prefetch abort\n"))
    c.expect("kmon: ")
    c.send("g")
    c.expect("Panic: Kernel prefetch abort")
    c.expect(re.compile(r"\n    CPU 0 \[[0-9a-f]{8}\]: abort\n"))
    c.expect("kmon: ")
    c.send("g")
    c.expect("\nPress any key to reboot.\n")
    if "Nested trap" in c.transcript:
        c.fail("the trap found no debugger")


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
