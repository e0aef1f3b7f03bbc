#!/usr/bin/env python3
"""System tests of the root task's memory and name objects: boot the root
task with the client that stands in for the program loader and check its
reports and the region map's warnings.

usage: kado_objs_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402
from kado_test import expect_lines  # noqa: E402

SCENARIOS = {}


def scenario(image):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, image, False)
        return fn
    return register


@scenario("kado_objs")
def kado_objs(c):
    expect_lines(c, [
        "KADO: Hello world\n",
        re.compile(r"KADO: rom name space cap -> \[C:[0-9a-f]+\]\n"),
        re.compile(r"KADO: rwfs name space cap -> \[C:[0-9a-f]+\]\n"),
        re.compile(r"  BOOTFS: \[[0-9a-f]+-[0-9a-f]+\] \[C:[0-9a-f]+\] hello.cfg\n"),
        re.compile(r"  BOOTFS: \[[0-9a-f]+-[0-9a-f]+\] \[C:[0-9a-f]+\] hello\n"),
        "KADOTEST: rom_queries: ok\n",
        # A program in a task of its own, paged by a region map: it faults
        # its way through rom and its dataspaces, then reads where nothing is
        # attached; its second thread writes to a read-only region.
        "KADOTEST: attach_and_detach: ok\n",
        "KADOTEST: faults_in_a_region_map: ok\n",
        re.compile(r"KADO\[rm\]: unhandled read page fault at 0x40000000 pc=0x[0-9a-f]+\n"),
        re.compile(r"KADO\[rm\]: write page fault in readonly region at 0x20000000 pc=0x[0-9a-f]+\n"),
        "KADOTEST: program: ok\n",
        "KADOTEST: kado_objs: done, 4 ok, 0 failed\n",
    ])


@scenario("kado_bad")
def kado_bad(c):
    tests = ["skeleton", "dataspaces", "region_map", "name_spaces", "allocators"]
    expect_lines(c, [f"KADOTEST: {t}: ok\n" for t in tests], timeout=60)
    expect_lines(c, [
        # An exception through a root-pager gate: reported (its line may be
        # broken up by the root task's output), not answered.
        'Assertion "!tag.is_exception()" failed',
        "KADOTEST: pager0: ok\n",
        f"KADOTEST: kado_bad: done, {len(tests) + 1} ok, 0 failed\n",
    ])


if __name__ == "__main__":
    sys.exit(scenarios.main(sys.argv[1:], __doc__.splitlines()[0], SCENARIOS))
