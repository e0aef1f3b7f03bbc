#!/usr/bin/env python3
"""System tests of the user-level runtime: boot the images whose root pager
and root task slots hold the test programs of tests/target/user and check
each test's line.

usage: user_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

SCENARIOS = {}

# What ends a scenario early: a failed test, or the kernel stopping.
TROUBLE = r"UTEST: [^\n]*: FAIL[^\n]*\n|Panic: [^\n]*|\nAssertion failed at [^\n]*"


def scenario(image, program, steps):
    """The test pager's own checks, then `program`'s tests in order and its
    summary with no failures. `steps` are test names, whose "ok" lines must
    follow in order, or functions run against the console at that point."""
    def run(c):
        expect_ok(c, "pager0_start")
        expect_summary(c, "utest_pager0", 1)
        for step in steps:
            if callable(step):
                step(c)
            else:
                expect_ok(c, step)
        expect_summary(c, program, len([s for s in steps if not callable(s)]))
    SCENARIOS[image.removeprefix("user_")] = (run, image, False)


def expect_line(c, line, timeout):
    m = c.expect(re.compile(rf"UTEST: {re.escape(line)}\n|{TROUBLE}"), timeout)
    if m.group(0) != f"UTEST: {line}\n":
        c.fail(f"expected {line!r}, got {m.group(0).strip()!r}")


def expect_ok(c, name, timeout=30):
    expect_line(c, f"{name}: ok", timeout)


def expect_summary(c, program, count):
    expect_line(c, f"{program}: done, {count} ok, 0 failed", 10)


scenario("user_ipc", "utest_ipc", [
    "setup", "syscall_routines", "void_capabilities", "call_words", "items",
    "task_thread", "sender_priority", "timeouts", "kill_receiver"])

scenario("user_objects", "utest_objects", [
    "setup", "factory_quota", "gate_labels", "deletion_irq", "task_map_unmap"])

def refused_user_access(c):
    # The refused read and the refused write, each skipped with a warning.
    expect_line(c, "user_access: refused", 30)
    for _ in range(2):
        c.expect("\x1b[31mKERNEL\x1b[m: Warning: Unresolved memory access, skipping", 10)


scenario("user_faults", "utest_faults", [
    "setup", "pager_retry", "exceptions", refused_user_access, "user_access", "atomics",
    "time_slices"])

scenario("user_vcpu", "utest_vcpu", [
    "setup", "vcpu_faults", "vcpu_message", "vcpu_irq",
    "vcpu_faults_same_cpu", "vcpu_message_same_cpu", "vcpu_irq_same_cpu"])

scenario("user_kills", "utest_kills",
         ["setup", "grace_period", "kill_in_page_fault", "kill_in_exception", "restart_killed",
          "start_unbound", "unbound_thread", "send_before_placing",
          "delete_unplaced_receiver"])


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
