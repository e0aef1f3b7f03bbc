#!/usr/bin/env python3
"""Runs the system-call fuzzer (tests/target/fuzz) under the emulator.

Each run boots the fuzz image, types "<seed> <cpus> <invocations>" and
watches the console: a kernel panic or assertion, a failure the fuzzer
reports itself (kernel memory that shrank between rounds), no progress for
--hang seconds, or the emulator stopping ends the run as a failure, which
prints the seed, the console's last lines and the fuzzer's ring of last
operations read from the board's memory. Runs go in parallel emulators.

usage: fuzz.py --image IMG [--seeds 1,2] [--cpus 1,4] [--invocations N]
               [--jobs J] [--hours H]
With --hours, new seeds follow the given ones until the time is up (the
soak); without, every seed runs once on every CPU count. The summary counts
the invocations survived and the failures; the exit status is 1 when a run
failed.
"""

import argparse
import concurrent.futures
import itertools
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu_console import ConsoleError, QemuConsole  # noqa: E402

# A fault in kernel mode stops the kernel in its debugger: as much a
# failure as a panic, and told at once rather than as a hang.
TROUBLE = re.compile(r"Panic: [^\n]*|Assertion failed at [^\n]*|FUZZ: FAIL[^\n]*"
                     r"|EXCEPTION: \(\d+\) [^\n]*\(kernel\)[^\n]*")
PROGRESS = re.compile(r"FUZZ: (?:progress|round \d+ invocations) (\d+)[^\n]*")
ROUND = re.compile(r"FUZZ: round (\d+) invocations (\d+) tasks (\d+) gates (\d+)")
DONE = re.compile(r"FUZZ: done (\d+) invocations, (\d+) rounds")
RING = re.compile(r"ring 0x([0-9a-f]+) (\d+)")
RING_ENTRY = struct.Struct("<I12sIIII")


class Run:
    def __init__(self, seed, cpus, invocations):
        self.seed, self.cpus, self.invocations = seed, cpus, invocations
        self.survived = 0
        self.rounds = []      # (tasks, gates) after each round
        self.failure = None   # the reason, with the evidence
        self.seconds = 0.0

    def name(self):
        return f"seed {self.seed} cpus {self.cpus}"


def read_ring(console, text):
    m = RING.search(text)
    if not m:
        return ["(no ring address printed)"]
    addr, size = int(m.group(1), 16), int(m.group(2))
    try:
        words = console.read_words(addr, size * RING_ENTRY.size // 4)
    except ConsoleError as e:
        return [f"(ring unreadable: {str(e).splitlines()[0]})"]
    raw = struct.pack(f"<{len(words)}I", *words)
    entries = []
    for i in range(size):
        seq, what, thread, a, b, result = RING_ENTRY.unpack_from(raw, i * RING_ENTRY.size)
        if seq:
            entries.append((seq, what.rstrip(b"\0").decode("latin-1"), thread, a, b, result))
    entries.sort()
    return [f"  op {s} t{t} {w} {a:#x} {b:#x} -> {r:#x}" for s, w, t, a, b, r in entries]


def cpu_state(console):
    """Each CPU's pc and psr: where it was when the run failed."""
    try:
        text = console.monitor("info registers -a", re.compile(rb"(?s).*PSR=.*")) \
            .group(0).decode("latin-1")
    except ConsoleError:
        return []
    regs = zip(*(re.findall(rf"{r}=([0-9a-f]+)", text) for r in ("R15", "R14", "R13", "PSR")))
    return [f"CPU {i}: pc {pc} lr {lr} sp {sp} psr {psr}" for i, (pc, lr, sp, psr) in enumerate(regs)]


def run_one(image, run, hang):
    """Boots the image and runs the fuzzer with the run's settings."""
    start = time.monotonic()
    with QemuConsole(image, default_timeout=60, monitor=True) as c:
        try:
            c.expect("FUZZ: ready", 60)
            c.send(f"{run.seed} {run.cpus} {run.invocations}\r")
            pattern = re.compile(f"{TROUBLE.pattern}|{PROGRESS.pattern}|{DONE.pattern}")
            while True:
                try:
                    m = c.expect(pattern, hang)
                except ConsoleError:
                    status = c.exit_status
                    run.failure = (f"no progress for {hang} s" if status is None
                                   else f"the emulator stopped (exit status {status})")
                    break
                text = m.group(0)
                if TROUBLE.fullmatch(text):
                    run.failure = text
                    time.sleep(1)  # the rest of the report
                    break
                r = ROUND.match(text)
                if r:
                    run.rounds.append((int(r.group(3)), int(r.group(4))))
                d = DONE.match(text)
                if d:
                    run.survived = int(d.group(1))
                    break
                if PROGRESS.match(text):
                    run.survived = int(PROGRESS.match(text).group(1))
        except ConsoleError as e:
            run.failure = str(e).splitlines()[0]
        if run.failure:
            transcript = c.transcript.replace("\r\n", "\n")
            lines = [l for l in transcript.splitlines() if not PROGRESS.match(l)]
            run.failure += "\n--- console, last lines ---\n" + "\n".join(lines[-40:])
            if c.stderr_text:
                run.failure += "\n--- emulator stderr ---\n" + c.stderr_text.rstrip()
            if c.exit_status is None:
                run.failure += "\n--- CPUs ---\n" + "\n".join(cpu_state(c))
                run.failure += "\n--- last operations ---\n" + "\n".join(read_ring(c, transcript))
    run.seconds = time.monotonic() - start
    return run


def check_memory(run, slack):
    """Kernel memory must come back between rounds: from the second round
    on (the first one sets up what the fuzzer's own task keeps), the tasks
    that still fit may not stay below that by more than `slack` in the last
    two rounds (one round may end with memory not yet given back)."""
    if run.failure or len(run.rounds) < 4:
        return
    base = run.rounds[1][0]
    last = max(r[0] for r in run.rounds[-2:])
    if last < base - slack:
        run.failure = (f"kernel memory shrank: {base} tasks fitted after round 1, {last} at the "
                       f"end (tasks and gates per round: {run.rounds})")


def report(run):
    rate = run.survived / run.seconds if run.seconds else 0
    memory = ""
    if run.rounds:
        memory = f", tasks {run.rounds[0][0]}->{run.rounds[-1][0]} gates {run.rounds[0][1]}->{run.rounds[-1][1]}"
    head = (f"{'FAIL' if run.failure else 'PASS'}: {run.name()}: {run.survived} invocations in "
            f"{run.seconds:.0f} s ({rate:.0f}/s), {len(run.rounds)} rounds{memory}")
    print(head + (f"\n  {run.failure}" if run.failure else ""), flush=True)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--image", required=True)
    p.add_argument("--seeds", default="1", help="comma-separated seeds")
    p.add_argument("--cpus", default="1,4", help="CPU counts to run each seed on")
    p.add_argument("--invocations", type=int, default=100000, help="per run")
    p.add_argument("--jobs", type=int, default=4, help="emulators at once")
    p.add_argument("--hang", type=float, default=30, help="seconds without progress")
    p.add_argument("--hours", type=float, help="soak: keep starting runs until then")
    p.add_argument("--slack", type=int, default=2,
                   help="tasks by which kernel memory may vary between rounds")
    args = p.parse_args(argv)
    if not os.path.isfile(args.image):
        p.error(f"no image {args.image}")
    seeds = [int(s) for s in args.seeds.split(",")]
    cpus = [int(c) for c in args.cpus.split(",")]
    if any(c not in (1, 4) for c in cpus):
        p.error("--cpus takes 1 and 4")

    if args.hours:
        deadline = time.monotonic() + args.hours * 3600
        more = itertools.count(max(seeds) + 1)
        plan = itertools.chain(seeds, more)
        runs = ((s, c) for s in plan for c in cpus)
    else:
        deadline = None
        runs = iter([(s, c) for s in seeds for c in cpus])

    done = []
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        pending = set()
        while True:
            while len(pending) < args.jobs and (deadline is None or time.monotonic() < deadline):
                nxt = next(runs, None)
                if nxt is None:
                    break
                pending.add(pool.submit(run_one, args.image, Run(*nxt, args.invocations), args.hang))
            if not pending:
                break
            finished, pending = concurrent.futures.wait(
                pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in finished:
                check_memory(f.result(), args.slack)
                report(f.result())
                done.append(f.result())

    failed = [r for r in done if r.failure]
    total = sum(r.survived for r in done)
    elapsed = time.monotonic() - start
    for n in sorted({r.cpus for r in done}):
        part = [r for r in done if r.cpus == n]
        inv = sum(r.survived for r in part)
        secs = sum(r.seconds for r in part)
        print(f"fuzz: {n} CPU{'s' if n > 1 else ''}: {len(part)} runs, {inv} invocations, "
              f"{inv / secs if secs else 0:.0f}/s per emulator, "
              f"{sum(1 for r in part if r.failure)} failed")
    print(f"fuzz: {len(done)} runs (seeds {','.join(str(s) for s in sorted({r.seed for r in done}))}), "
          f"{total} invocations survived in {elapsed:.0f} s, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
