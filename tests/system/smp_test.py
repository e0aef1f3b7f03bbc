#!/usr/bin/env python3
"""System tests of threads on all CPUs, the FPU, semaphores, IRQs, the
interrupt controller, the scheduler and the log object: boot the images
whose root pager slot holds a test program of tests/target/smp and check
each test's line (and, for the log, the console around them).

usage: smp_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios  # noqa: E402

SCENARIOS = {}

# What ends a scenario early: a failed test, or the kernel stopping.
TROUBLE = r"STEST: [^\n]*: FAIL[^\n]*\n|Panic: [^\n]*|\nAssertion failed at [^\n]*"


def scenario(image, steps):
    """`steps` are test names, whose "ok" lines must follow in order, or
    functions run against the console at that point."""
    def run(c):
        for step in steps:
            if callable(step):
                step(c)
            else:
                expect_ok(c, step)
        names = [s for s in steps if not callable(s)]
        expect_line(c, f"{image}: done, {len(names)} ok, 0 failed", 10)
    SCENARIOS[image.removeprefix("smp_")] = (run, image, False)


def expect_line(c, line, timeout):
    m = c.expect(re.compile(rf"STEST: {re.escape(line)}\n|{TROUBLE}"), timeout)
    if m.group(0) != f"STEST: {line}\n":
        c.fail(f"expected {line!r}, got {m.group(0).strip()!r}")


def expect_ok(c, name, timeout=60):
    expect_line(c, f"{name}: ok", timeout)


def expect_text(text):
    def step(c):
        c.expect(text, 30)
    return step


def no_text(text):
    def step(c):
        if text in c.transcript:
            c.fail(f"unexpected {text!r} on the console")
    return step


# Typed at the boot loader's hand-over: the kernel finds it in the receiver
# when it sets the UART up, and no later key makes it come out.
EARLY_KEYS = "~"


def type_while_starting(c):
    c.expect("  Starting kernel tessel at ")
    c.send(EARLY_KEYS)


def early_keys_read_and_echoed(c):
    m = c.expect(re.compile(r"STEST: early_input: read (.*)\n"), 30)
    if m.group(1) != EARLY_KEYS:
        c.fail(f"read {m.group(1)!r} of the keys {EARLY_KEYS!r}")
    boot = c.transcript.split("Starting kernel tessel", 1)[1].split("STEST: early_input: read", 1)[0]
    echo = "".join(ch for ch in boot if ch in set(EARLY_KEYS))
    if echo != EARLY_KEYS:
        c.fail(f"echoed {echo!r} of the keys {EARLY_KEYS!r}")


def type_line(c):
    expect_line(c, "log_input: type", 30)
    c.send("qk7\r")
    # Echoed as typed: log_modes set the modes, and without the output bit
    # that prints carriage returns as newlines the echo keeps them too.
    c.expect("qk7\r", 10)


scenario("smp_cpus", [
    "setup", "scheduler_info", "ipc_calls", "ipc_ring", "ipc_partner_moves", "ipc_partner_dies",
    "cpu_moves", "run_thread_errors"])

scenario("smp_fpu", ["setup", "fpsid", "fpu_turns", "fpu_moves"])

scenario("smp_sync", [
    "setup", "semaphore_counts", "semaphore_wake_order", "semaphore_delete",
    "irq_collapse", "icu"])

scenario("smp_log", [
    type_while_starting,
    "setup",
    early_keys_read_and_echoed,
    "early_input",
    expect_text("LOGW plain: a\rb\n"),
    expect_text("LOGW cr as newline: a\nb\n"),
    expect_text("LOGW cr dropped: ab\n"),
    "log_modes",
    expect_text("LOGY" + "." * 239 + "\n"),
    "log_limit",
    no_text("LOGX"),
    type_line,
    "log_input"])


def reset_scenario(image, steps):
    """The setup case, then `steps` against the console, which end with the
    board's reset."""
    def run(c):
        expect_ok(c, "setup")
        for step in steps:
            step(c)
        c.expect_exit(20)
    SCENARIOS[image.removeprefix("smp_")] = (run, image, False)


def expect_say(name, text):
    def step(c):
        expect_line(c, f"{name}: {text}", 30)
    return step


def answer_exit_question(c):
    c.expect("Pager0 raised an exception --> HALT", 10)
    # The panic stops in the debugger first; leaving it goes on to the exit.
    c.expect("kmon: ", 10)
    c.send("g")
    c.expect('\nReturn reboots, "k" enters Qk kernel debugger...\n', 10)
    c.expect_running(0.5)
    c.send("\r")
    c.expect("\x1b[1mRebooting...\x1b[0m\n", 10)


reset_scenario("smp_reset_icu", [expect_say("platform_reset", "resetting")])

reset_scenario("smp_reset_exit", [expect_say("pager0_exception", "raising"), answer_exit_question])


def main(argv):
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
