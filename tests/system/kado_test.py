#!/usr/bin/env python3
"""System tests of the root task: boot it on the root pager and check its
start-up, its command line and, through the client that stands in for the
program loader, its root objects.

usage: kado_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

SCENARIOS = {}

# What ends a scenario early: a failed test, the root task's end, or the
# kernel stopping.
TROUBLE = (r"KADOTEST: [^\n]*: FAIL[^\n]*\n|KADO: is terminating[^\n]*\n|FATAL[^\n]*\n"
           r"|Panic: [^\n]*|\nAssertion failed at [^\n]*|Assertion [^\n]* failed[^\n]*")


def scenario(image):
    def register(fn):
        SCENARIOS[fn.__name__] = (fn, image, False)
        return fn
    return register


def expect_lines(c, lines, timeout=30):
    """Each line in order, each a text or a compiled pattern."""
    for line in lines:
        pat = line if isinstance(line, re.Pattern) else re.compile(re.escape(line))
        m = c.expect(re.compile(f"({pat.pattern})|{TROUBLE}"), timeout)
        if not m.group(1):
            c.fail(f"expected {pat.pattern!r}, got {m.group(0).strip()!r}")


def expect_startup(c, cmdline):
    expect_lines(c, [
        "PAGER0: Hello!\n",
        "KADO: Hello world\n",
        re.compile(r"KADO: found \d+ KByte free memory\n"),
        re.compile(r"KADO: found RAM from [0-9a-f]+ to [0-9a-f]+\n"),
        re.compile(r"KADO: allocated \d+ KByte for the page array @0x[0-9a-f]+\n"),
        "KADO: virtual user address space [0-bfffffff]\n",
        f"KADO: cmdline: {cmdline}\n",
    ])


@scenario("default")
def boot(c):
    expect_lines(c, [
        "PAGER0: Hello!\n",
        "KADO: Hello world\n",
        re.compile(r"KADO: found \d+ KByte free memory\n"),
        "KADO: cmdline: kado rom/hello.cfg\n",
        "KADO: Starting: rom/tiller rom/hello.cfg\n",
        "KADO: no application loader: nothing is started\n",
    ])
    c.expect_not(re.compile(TROUBLE), 2)


@scenario("kado_cmdline")
def cmdline(c):
    expect_startup(c, "kado --debug=warn,boot+exc|bogus --debugX - -xy --init=rom/x 'a b' c")
    expect_lines(c, [
        "KADO: ignore unknown argument for --debug: 'bogus'\n",
        "KADO: unknown command-line option '--debugX'\n",
        "KADO: empty command-line option '-'\n",
        "KADO: unknown command-line option 'x'\n",
        "KADO: unknown command-line option 'y'\n",
    ])
    # The mask has no info channel any more: the start is not reported.
    c.expect_not("KADO: Starting:", 3)


@scenario("kado_client")
def client(c):
    expect_startup(c, "kado --debug=info,warn,boot")
    # The root name space in name order: the kernel's objects that exist
    # (no I/O MMU, no secure-monitor call), the root objects, the file systems.
    c.expect("KADO: dump of root name space:\n")
    m = c.expect(re.compile(r"((?:[^\n]*\n)*?)(?=KADOTEST)"))
    names = re.findall(r"^  (\S+) -> ", m.group(1), re.M)
    if names != ["icu", "kip", "kmon", "log", "mem", "pager0", "rom", "rwfs"]:
        c.fail(f"root name space: {names}")
    tests = ["meta_protocol", "server_loop", "allocator_errors", "child_allocators", "dataspaces",
             "dataspace_limits", "other_kinds", "unreferenced_objects"]
    expect_lines(c, [f"KADOTEST: {t}: ok\n" for t in tests])
    expect_lines(c, [f"KADOTEST: kado_client: done, {len(tests)} ok, 0 failed\n"])


@scenario("kado_server")
def server_channel(c):
    obj = r"obj=[0-9a-f]+"
    expect_lines(c, [
        # The first request: the client's meta question to the allocator.
        re.compile(rf"KADO: tag=ffeb0001 \(proto=ffffffeb\) {obj}: object is a N4Kado9AllocatorE\n"),
        "KADO: reply = 1\n",
        re.compile(rf"KADO: tag=ffeb0002 \(proto=ffffffeb\) {obj}: object is a N4Kado9AllocatorE\n"),
        "KADO: reply = 0\n",
        # A thrown error becomes the reply.
        "KADO: reply(exception) = -1001\n",
        re.compile(r"KADO: tag=[0-9a-f]+ \(proto=[0-9a-f]+\) obj=[0-3]: invalid object\n"),
        re.compile(rf"KADO: tag=fffb0001 \(proto=fffffffb\) {obj}\n"),
        "KADO: unhandled exception...\n",
    ])


@scenario("kado_fatal")
def fatal(c):
    expect_startup(c, "kado --init=rom/oom")
    for line in ["KADO: FATAL: Memory exhausted and not handled\n",
                 "FATAL exception in KADO:\n",
                 "Exception: Insufficient memory: : backtrace ...\n",
                 "... terminated\n",
                 # A failed start is not a success.
                 "KADO: is terminating with 1, very bad......\n",
                 # The end blocks the root task's thread: the CPU is free for
                 # the threads below it.
                 "KADOTEST: still running after the end\n"]:
        c.expect(line, 10)


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
