#!/usr/bin/env python3
"""System tests of the boot loader: boot the test images (tests/target) in
the emulator and check the console and what the test kernel reports about
the hand-over.

usage: bootstrap_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

KEY_PRESS_REBOOTS = "\n\x1b[1mKey press reboots...\x1b[m"
RAM_END = 0x3bffffff            # the emulator's RAM as the firmware reports it

# The standard module set of the test images, in record order:
# (kind, command line, size or None for ELF programs).
MODULES = [
    (1, "tessel -serial_esc", None),
    (2, "pager0", None),
    (3, "kado rom/hello.cfg", None),
    (0, "hello.cfg", len("-- test script\nstart hello\n")),
    (0, "hello", len("Hello from a boot module.\n")),
]
PAGER0_ENTRY = 0x00200000
ROOT_ENTRY = 0x00300000
MOD_ADDR = 0x01100000

SCENARIOS = {}


def scenario(fn):
    SCENARIOS[fn.__name__] = fn
    return fn


def check(cond, console, message):
    if not cond:
        console.fail(message)


def expect_boot_loader_start(c):
    c.expect("\nQk Bootstrapper\n")
    c.expect("  Build: #")
    c.expect(re.compile(r"  Raspberry Pi Model .+, Rev 1\.\d+, \d+MB, SoC \S+ \[[0-9a-f]+\]\n"))


def expect_kernel_report(c, ram_end=RAM_END, started=False):
    """The test kernel's report of a good hand-over, up to the reset."""
    if not started:
        c.expect("test kernel: started\n")
    c.expect("test kernel: options version 3 flags 0x00700002\n")
    c.expect("test kernel: uart variant 1 access 2 shift 0 base 0x3f201000 irq 57 baud 115200")

    descs = []
    while True:
        m = c.expect(re.compile(r"test kernel: (mem (0x[0-9a-f]{8})-(0x[0-9a-f]{8}) type (\d+) sub (\d+)|user_ptr (0x[0-9a-f]{8}))\n"))
        if m.group(6):
            user_ptr = int(m.group(6), 16)
            break
        descs.append(tuple(int(m.group(i), 0) for i in (2, 3, 4, 5)))
    check((0, ram_end, 1, 0) in descs, c, f"no RAM descriptor [0, {ram_end:#x}] in {descs}")
    check(any(t == 2 and s <= 0x1230 <= e for s, e, t, _ in descs), c,
          "no Reserved descriptor over the kernel")
    check(any(t == 3 and s <= PAGER0_ENTRY <= e for s, e, t, _ in descs), c,
          "no Dedicated descriptor over pager0")
    check(any(t == 14 and sub == 7 and s <= user_ptr <= e for s, e, t, sub in descs), c,
          "no Bootloader descriptor (sub type 7) over the module information")
    check(user_ptr != 0 and user_ptr % 4096 == 0, c, f"bad user_ptr {user_ptr:#x}")

    c.expect(f"test kernel: pager0_eip {PAGER0_ENTRY:#010x} root_eip {ROOT_ENTRY:#010x}\n")
    c.expect("test kernel: platform rpi\n")
    c.expect(f"test kernel: modules {len(MODULES)}\n")
    prev_end = MOD_ADDR
    for i, (kind, cmdline, size) in enumerate(MODULES):
        m = c.expect(re.compile(
            rf"test kernel: module {i} (0x[0-9a-f]{{8}})-(0x[0-9a-f]{{8}}) flags {kind} cmdline '{re.escape(cmdline)}'\n"))
        start, end = int(m.group(1), 16), int(m.group(2), 16)
        check(start % 4096 == 0 and start >= MOD_ADDR, c, f"module {i} at {start:#x}")
        check(size is None or end - start == size, c, f"module {i} has {end - start} bytes")
        if i >= 3:
            # The data modules follow the programs packed in address order.
            check(start >= prev_end, c, f"module {i} overlaps its predecessor")
            prev_end = end
    c.expect("test kernel: done\n")
    c.expect_exit()


def expect_fatal(c, message):
    c.expect(message)
    c.expect(KEY_PRESS_REBOOTS)
    c.send("x")
    c.expect("Rebooting.\n")
    c.expect_exit()


@scenario
def default(c):
    expect_boot_loader_start(c)
    c.expect("  Scanning tessel -serial_esc\n")
    c.expect("  Scanning pager0\n")
    c.expect("  Scanning kado rom/hello.cfg\n")
    c.expect(f"  Moving up to {len(MODULES)} modules behind {MOD_ADDR:x}\n")
    c.expect("  Loading tessel\n")
    c.expect(re.compile(r"  found kernel info page \(via ELF\) at 2000\n"))
    c.expect("  Loading pager0\n")
    c.expect("  Loading kado\n")
    c.expect("Regions of list 'regions'\n")
    c.expect(re.compile(r"  found kernel options \(via ELF\) at 3000\n"))
    c.expect(f"  Pager0 config    ip:{PAGER0_ENTRY:08x} sp:00000000\n")
    c.expect(f"  Roottask config  ip:{ROOT_ENTRY:08x} sp:00000000\n")
    c.expect("  Starting kernel tessel at 00001230\n")
    expect_kernel_report(c)


@scenario
def mem64(c):
    c.expect("\nQk Bootstrapper\n")
    c.expect("  RAM: 0000000000000000 - 0000000003ffffff: 65536kB\n")
    c.expect("  Total RAM: 64MB\n")
    expect_kernel_report(c, ram_end=0x3ffffff)


@scenario
def maxmem(c):
    c.expect("\nQk Bootstrapper\n")
    c.expect(re.compile(r"  Limiting 'RAM' region .* due to 512 MB size limit\n"))
    c.expect("  RAM: 0000000000000000 - 000000001fffffff: 524288kB\n")
    c.expect("  Total RAM: 512MB\n")
    expect_kernel_report(c, ram_end=0x1fffffff)


@scenario
def wait(c):
    c.expect("\nQk Bootstrapper is waiting for key input to continue...")
    c.expect_not("\nQk Bootstrapper\n", within=1.0)
    c.send("x")
    c.expect("    ...going on.\n")
    c.expect("\nQk Bootstrapper\n")
    expect_kernel_report(c)


@scenario
def bogus_modaddr(c):
    c.expect("\nQk Bootstrapper\n")
    expect_fatal(c, "Bogus '-modaddr 0xffffffff' parameter\n")


@scenario
def noserial(c):
    # The boot completes silently: the test kernel resets the board.
    c.expect_exit()
    check(c.transcript == "", c, "output despite -noserial")


@scenario
def presetmem(c):
    c.expect("\nQk Bootstrapper\n")
    c.expect("Regions of list 'regions'\n")
    reserved = []
    region = re.compile(r" +\[ *([0-9a-f]+), *([0-9a-f]+)\] \{ *[0-9a-f]+\} \S+ +\S*\n")
    line = re.compile(r"  found kernel options|" + region.pattern)
    while (m := c.expect(line)).group(1):
        reserved.append((int(m.group(1), 16), int(m.group(2), 16)))
    stretches = []
    preset = re.compile(r"Presetting memory +([0-9a-f]+) - +([0-9a-f]+) to '0x5a'\n|test kernel: started\n")
    while (m := c.expect(preset)).group(1):
        stretches.append((int(m.group(1), 16), int(m.group(2), 16)))
    check(stretches, c, "no memory preset")
    for b, e in stretches:
        check(b <= e <= RAM_END, c, f"bad preset range {b:#x}-{e:#x}")
        for rb, re_ in reserved:
            check(e < rb or b > re_, c,
                  f"preset {b:#x}-{e:#x} overlaps reserved {rb:#x}-{re_:#x}")
    # ... and together with the reserved regions they cover all RAM.
    covered = 0
    for b, e in sorted(stretches + reserved):
        check(b <= covered, c, f"RAM {covered:#x}-{b - 1:#x} neither preset nor reserved")
        covered = max(covered, e + 1)
    check(covered > RAM_END, c, f"RAM from {covered:#x} not preset")
    # The module information survived the filling.
    expect_kernel_report(c, started=True)


@scenario
def no_kernel(c):
    c.expect("\nQk Bootstrapper\n")
    expect_fatal(c, "No kernel module available\n")


@scenario
def kernel_not_elf(c):
    c.expect("  Scanning tessel -serial_esc\n")
    expect_fatal(c, "\nCould not gather load section infos (no ELF executable)\n")


@scenario
def options_v2(c):
    c.expect("  Loading tessel\n")
    expect_fatal(c, "Cannot boot kernel with incompatible options version: 2, need 3\n")


@scenario
def empty_module(c):
    c.expect("\nQk Bootstrapper\n")
    expect_fatal(c, f"Module {len(MODULES)} 'empty.dat' empty, modules must not have zero size.\n")


@scenario
def too_many_modules(c):
    c.expect(re.compile(
        r"\S*startup\.cc:\d+: startup: Assertion `mbi->mods_count <= 128' failed\.\n"))
    expect_fatal(c, "Assertion\n")


@scenario
def overlap(c):
    c.expect("  Scanning pager0\n")
    c.expect("  New region for list pager0:\t")
    c.expect("  overlaps with:         \t")
    c.expect(re.compile(r"Boot +bootstrap\n"))
    expect_fatal(c, "region overlap\n")


@scenario
def reset(c):
    # A fatal stop waits for the key before it resets the board.
    c.expect(KEY_PRESS_REBOOTS)
    c.expect_running(2.0)
    c.send("\r")
    c.expect("Rebooting.\n")
    c.expect_exit()


IMAGES = {
    "default": "test_handover",
    "mem64": "test_mem64",
    "maxmem": "test_maxmem",
    "wait": "test_wait",
    "bogus_modaddr": "test_bogus_modaddr",
    "noserial": "test_noserial",
    "presetmem": "test_presetmem",
    "no_kernel": "test_no_kernel",
    "kernel_not_elf": "test_kernel_not_elf",
    "options_v2": "test_options_v2",
    "empty_module": "test_empty_module",
    "too_many_modules": "test_too_many_modules",
    "overlap": "test_overlap",
    "reset": "test_no_kernel",
}


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0],
                          {name: (fn, IMAGES[name], False) for name, fn in SCENARIOS.items()})


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
