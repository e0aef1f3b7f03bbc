#!/usr/bin/env python3
"""System tests of the kernel debugger: entry on every CPU, the command
language, leaving and entering again, entries from the kernel's fatal paths.

usage: kmon_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

SCENARIOS = {}
PROMPT = "kmon: "
LONG_PROMPT = "kmon# "


def scenario(image):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, image, False)
        return fn
    return register


def booted(c):
    c.expect("Calibrating timer loop... ")
    c.expect("done.\n")


def enter(c):
    """The escape key stops every CPU; the headline lists them."""
    c.send("\x1b")
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: IRQ ENTRY\n"))
    c.expect("    CPU(s) 0-3 entered KMON\n")
    c.expect(PROMPT)


@scenario("default")
def escape_entry_and_go(c):
    booted(c)
    enter(c)
    # Only CPU 0 has a reason of its own; the others came by stop request.
    head = c.transcript.replace("\r\n", "\n").rsplit("IRQ ENTRY", 1)[1]
    if "IPI ENTRY" in head.split("CPU(s)")[0]:
        c.fail("a CPU stopped by request is listed with its entry")
    c.send("g")
    c.expect_not(PROMPT, within=1.0)
    enter(c)
    c.send("g")
    c.expect_running(0.5)


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
