#!/usr/bin/env python3
"""System tests of the kernel debugger's disassembly view: the instructions
it shows for kernel text agree with the toolchain's disassembler on the same
words, unreadable memory shows as dots, and the system runs on after it.

usage: kmon_disasm_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from kmon_test import PROMPT, booted, enter, insn_tokens  # noqa: E402

SCENARIOS = {}
IMAGES = {"dir": None}
ROWS = 24  # a 25-row screen less the status line
OBJDUMP = "arm-none-eabi-objdump"
NM = "arm-none-eabi-nm"

# Kernel functions of different kinds: compiled C++, cache and coprocessor
# operations, the floating-point unit's switch, exclusive loads and stores.
FUNCTIONS = (
    "_ZN4Kmon17print_status_lineEPKcS1_S1_z",
    "_ZN8Mem_unit10inv_icacheEPKvS1_",
    "_ZN3Fpu6enableEv",
    "_ZN9Spin_lockIhE4lockEv",
    "_ZN11Simple_heap6mallocEj",
)


def scenario(image):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, image, False)
        return fn
    return register


def kernel_elf():
    return os.path.join(IMAGES["dir"], os.pardir, "kernel", "tessel.elf")


def symbol_addresses(c, names):
    out = subprocess.run([NM, kernel_elf()], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        # A clone's suffix names the same code.
        if len(parts) == 3 and parts[1] in "tT":
            base = parts[2].split(".")[0]
            if base in names and base not in found:
                found[base] = int(parts[0], 16)
    missing = [n for n in names if n not in found]
    if missing:
        c.fail(f"kernel symbols not found: {missing}")
    return found


LINE = re.compile(r"(?:\x1b\[1;1H)*(?:\x1b\[33;1m)?([0-9a-f]{8})(?:\x1b\[m)?   (.*?)\x1b\[K$")


def read_screen(c, top, mode="", space=None):
    """One drawn screen whose status line shows `top` (and the space, when
    given): {address: text}."""
    m = c.expect(re.compile(
        r"((?:[^\n]*\n){%d})\x1b\[25;1H\x1b\[32mdis: \x1b\[m<%08x> ([^\x1b]*?)\s*\x1b\[25;6H"
        % (ROWS, top)))
    status = m.group(2)
    if space is not None and status.split("  ")[0] != space:
        c.fail(f"status line {status!r} does not name the space {space!r}")
    want = "  " + mode if mode else ""
    if not status.endswith(want) or (not mode and "[thumb]" in status):
        c.fail(f"status line {status!r} does not show the mode {mode!r}")
    lines = {}
    for raw in m.group(1).splitlines():
        lm = LINE.fullmatch(raw)
        if not lm:
            c.fail(f"not a disassembly line: {raw!r}")
        lines[int(lm.group(1), 16)] = lm.group(2)
    if len(lines) != ROWS or min(lines) != top:
        c.fail(f"screen at {top:08x} has {len(lines)} lines from {min(lines):08x}")
    return lines


def kado_elf():
    return os.path.join(IMAGES["dir"], os.pardir, "kado", "server", "src", "kado.elf")


def objdump(start, stop, elf=None):
    """{address: text} of the toolchain's disassembly of the kernel (or of
    elf); data words in the text (literal pools) are left out."""
    args = [OBJDUMP, "-d", "--start-address=%#x" % start, "--stop-address=%#x" % stop]
    out = subprocess.run(args + [elf or kernel_elf()], check=True, capture_output=True,
                         text=True).stdout
    result = {}
    for line in out.splitlines():
        m = re.match(r" *([0-9a-f]+):\t[0-9a-f]{8} \t(.*)$", line)
        if m and not m.group(2).startswith("."):
            # A branch target is a bare hex address, short in a program.
            text = re.sub(r"^(b\S*\t)([0-9a-f]+) <", r"\g<1>0x\2 <", m.group(2))
            result[int(m.group(1), 16)] = text
    return result


def same_notation(text):
    """What the two printers write differently beyond what insn_tokens
    evens out: a coprocessor and its registers (15 and cr7 against p15 and
    c7), signed against unsigned 32-bit immediates, r9 by its other name,
    and the second register of a doubleword pair, which objdump leaves
    implicit."""
    text = re.sub(r"\bsb\b", "r9", re.sub(r"[@;].*$", "", text))
    text = re.sub(r"#-(\d+)", lambda m: "#%#x" % (-int(m.group(1)) & 0xffffffff), text)
    m = re.match(r"(mcrr?2?|mrrc2?|mrc2?|cdp2?|ldc2?l?|stc2?l?)(\S*)\s+(\d+),(.*)$", text)
    if m:
        registers = re.sub(r"cr(\d+)", r"c\1", m.group(4))
        text = f"{m.group(1)}{m.group(2)} p{m.group(3)},{registers}"
    return re.sub(r"^((?:ldr|str)d\S*\s+\w+), \w+, \[", r"\1, [", text)


def compare(c, shown, expected, what, least=ROWS):
    mismatches = []
    compared = 0
    for addr, want in sorted(expected.items()):
        if addr not in shown:
            continue
        compared += 1
        if insn_tokens(same_notation(shown[addr])) != insn_tokens(same_notation(want)):
            mismatches.append(f"  {addr:08x}: shown {shown[addr]!r} objdump {want!r}")
    if mismatches or compared < least:
        c.fail(f"{what}: {len(mismatches)} of {compared} instructions differ from objdump\n"
               + "\n".join(mismatches))


@scenario("default")
def disassembly_matches_objdump(c):
    booted(c)
    enter(c)
    screens = 3
    for name, start in symbol_addresses(c, FUNCTIONS).items():
        c.send("u%08x" % start)
        shown = {}
        top = start
        for page in range(screens):
            shown.update(read_screen(c, top))
            if page + 1 < screens:
                # Page down: 23 words on, one line of overlap.
                c.send("J")
                top += 4 * (ROWS - 1)
        c.send("\x1b")
        c.expect(PROMPT)
        # Every line is a four-byte instruction in ARM mode.
        if sorted(shown) != list(range(start, top + 4 * ROWS, 4)):
            c.fail(f"{name}: the view did not step by words")
        compare(c, shown, objdump(start, top + 4 * ROWS), name)

    # Tab decodes the same words as Thumb: mostly two-byte instructions.
    start = symbol_addresses(c, FUNCTIONS[:1])[FUNCTIONS[0]]
    c.send("u%08x" % start)
    arm = read_screen(c, start)
    c.send("\t")
    thumb = read_screen(c, start, "[thumb]")
    steps = {b - a for a, b in zip(sorted(thumb), sorted(thumb)[1:])}
    if not steps <= {2, 4} or 2 not in steps or thumb == arm:
        c.fail(f"Tab did not decode as Thumb: steps {sorted(steps)}")
    c.send("\t")
    if read_screen(c, start) != arm:
        c.fail("a second Tab did not return to ARM")
    c.send("\x1b")
    c.expect(PROMPT)
    c.send("g")
    c.expect_running(0.5)


@scenario("default")
def unmapped_address_and_go(c):
    booted(c)
    enter(c)
    # Nothing of the kernel lies below its image; a page of dots that step
    # byte by byte, then the kernel goes on.
    top = 0xefff0000
    c.send("u%08x" % top)
    lines = read_screen(c, top)
    if sorted(lines) != list(range(top, top + ROWS)) or set(lines.values()) != {"........"}:
        c.fail(f"unreadable memory shown as {sorted(lines.items())[:3]}")
    c.send("j")
    read_screen(c, top + 4)
    c.send("\x1b")
    c.expect(PROMPT)
    c.send("g")
    c.expect_running(1.0)
    enter(c)
    c.send("g")
    c.expect_running(0.5)


@scenario("default")
def task_code(c):
    booted(c)
    c.expect("KADO: no application loader")
    enter(c)
    c.send("Q")
    kmon = c.expect(re.compile(r"\n +([0-9a-f]+) [0-9a-f]{8} \[Kmon   \]")).group(1)
    kado = c.expect(re.compile(r"([0-9a-f]+) [0-9a-f]{8} \[\x1b\[31mTask\x1b\[m\] \{kado ")).group(1)
    c.expect("Objs: \x1b[m[ALL] ")
    c.send("\x1b")
    c.expect(PROMPT)
    # The root task's first instructions, read through its own page table.
    header = subprocess.run(["arm-none-eabi-readelf", "-h", kado_elf()], check=True,
                            capture_output=True, text=True).stdout
    entry = int(re.search(r"Entry point address:\s+0x([0-9a-f]+)", header).group(1), 16)
    c.send(f"ut{kado}\r%08x" % entry)
    c.expect(f"task={kado} addr=%08x" % entry)
    shown = read_screen(c, entry, space=f"task D:{kado}")
    # Its start holds a few literal words.
    compare(c, shown, objdump(entry, entry + 4 * ROWS, kado_elf()), "the root task", 16)
    c.send("\x1b")
    c.expect(PROMPT)
    # Nothing is mapped at the task's address 0.
    c.send(f"ut{kado}\r00000000")
    lines = read_screen(c, 0, space=f"task D:{kado}")
    if sorted(lines) != list(range(ROWS)) or set(lines.values()) != {"........"}:
        c.fail(f"the task's unmapped page shown as {sorted(lines.items())[:3]}")
    c.send("\x1b")
    c.expect(PROMPT)
    # An object that is not a task ends the command.
    c.send(f"ut{kmon}\r")
    c.expect(f"task={kmon} invalid task\n")
    c.expect(PROMPT)
    c.send("g")
    c.expect_running(0.5)


def main(argv):
    if "--images" in argv:
        IMAGES["dir"] = argv[argv.index("--images") + 1]
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
