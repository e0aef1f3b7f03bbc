#!/usr/bin/env python3
"""System tests of the root pager: its start-up in the default image, and a
client of its protocol in the root task's slot.

usage: pager0_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

SCENARIOS = {}

# What ends a scenario early: a failed test, the kernel stopping or warning.
TROUBLE = (r"UTEST: [^\n]*: FAIL[^\n]*\n|Panic: [^\n]*\n|\nAssertion failed at [^\n]*\n"
           r"|KERNEL\x1b\[m: Warning[^\n]*\n")
# The same, where the kernel is run out of memory on purpose.
TROUBLE_BUT_OOM = TROUBLE.replace(r"Warning[", r"Warning(?!: Out of memory requesting)[")


def scenario(image):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, image, False)
        return fn
    return register


def expect(c, what, timeout=30, trouble=TROUBLE):
    """Waits for `what` (a text or a compiled expression); trouble first
    fails the scenario."""
    pattern = what if isinstance(what, re.Pattern) else re.compile(re.escape(what))
    m = c.expect(re.compile(f"(?:{pattern.pattern})|(?P<trouble>{trouble})"), timeout)
    if m.group("trouble"):
        c.fail(f"expected {pattern.pattern!r}, got {m.group('trouble').strip()!r}")
    return m


def expect_startup(c):
    expect(c, "PAGER0: Hello!\n")
    expect(c, re.compile(r"  KIP @ [0-9a-f]+\n"))
    expect(c, "  allocated 4KB for maintenance structures\n")
    expect(c, "PAGER0: Dump of all resource maps\nRAM:------------------------\n")
    # The root task's image is its own; the kernel's memory is nobody's.
    expect(c, re.compile(r"\[4:RWX:[0-9a-f]+;[0-9a-f]+\]\n"))
    expect(c, re.compile(r"\[0:RWX:[0-9a-f]+;3affffff\]\nIOMEM:-{22}\n"
                         r"\[0:RW-:0;fff\]\n\[0:RW-:3c000000;ffffffff\]\n"))


@scenario("default")
def startup(c):
    expect_startup(c)
    c.expect_not(re.compile(TROUBLE + r"|PAGER0: could not"), within=1.0)


def expect_ok(c, name):
    expect(c, f"UTEST: {name}: ok\n")


@scenario("pager0_client")
def client(c):
    expect_startup(c)
    expect_ok(c, "setup")
    expect_ok(c, "page_faults")
    expect(c, "PAGER0: Memory usage: a total of 4096 bytes are in the memory pool\n")
    expect(c, re.compile(r"  allocated \d+ of 169 objects\n  these are \d+ of 4056 bytes\n"))
    expect(c, "[4:RWX:900000;900fff]\n")
    expect_ok(c, "ops")
    # Owner 12: the first gate's, for the page it took and the one it faulted in.
    expect(c, "[12:RWX:a00000;a01fff]\n")
    expect_ok(c, "gates")
    expect_ok(c, "meta")
    # The 170th map node takes the highest free RAM page into the pool.
    expect(c, "PAGER0: morecore: total=8kB avail=4kB: added [2:RWX:3afff000;3affffff]\n")
    expect_ok(c, "many_regions")
    expect(c, 'pager0/server/src/memmap:324: Assertion "!tag.is_exception()" failed.\n')
    expect_ok(c, "exception_through_gate")
    # The kernel runs out of memory on purpose here, and says so; the gate
    # after the refused one is slot 14's.
    expect(c, "[14:RWX:b00000;b00fff]\n", trouble=TROUBLE_BUT_OOM)
    expect_ok(c, "gate_on_failed_factory")
    expect_ok(c, "gate_slots")
    expect(c, "UTEST: pager0_client: done, 9 ok, 0 failed\n")


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
