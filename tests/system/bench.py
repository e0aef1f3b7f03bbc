#!/usr/bin/env python3
"""Runs the benchmark images under the emulator's instruction counting
(-icount shift=0: the PMU cycle counter counts retired instructions, the
same in every run; sleep=off: idle time is skipped ahead, not waited out in
real time), prints their figures as one table and compares them with a
stored earlier run.

usage: bench.py --image IMG [--image IMG...] [--baseline FILE] [--save FILE] [--timeout SECONDS]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu_console import ConsoleError, QemuConsole  # noqa: E402

FIGURE = re.compile(r"BENCH: (?P<name>[^:]+): (?P<value>\d+) instructions (?P<what>[^\r\n]*)")
SPREAD = re.compile(r"spread (\d+)")


def figures(lines):
    """The figures of BENCH lines: name -> (instructions, spread, what)."""
    out = {}
    for line in lines:
        m = FIGURE.match(line)
        if m:
            s = SPREAD.search(m.group("what"))
            out[m.group("name")] = (int(m.group("value")), int(s.group(1)) if s else None,
                                    m.group("what"))
    return out


def table(now, before):
    """One row a figure: its value, spread, the earlier value and the change."""
    rows = [("figure", "instructions", "spread", "before", "change")]
    for name, (value, spread, _) in now.items():
        old = before.get(name)
        if old:
            change = f"{(value - old[0]) * 100.0 / old[0]:+.1f}%" if old[0] else "new"
            rows.append((name, str(value), str(spread or 0), str(old[0]), change))
        else:
            rows.append((name, str(value), str(spread or 0), "-", "new"))
    for name in before:
        if name not in now:
            rows.append((name, "-", "-", str(before[name][0]), "gone"))
    widths = [max(len(r[i]) for r in rows) for i in range(5)]
    fmt = lambda r: "  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                              for i, (c, w) in enumerate(zip(r, widths)))
    return "\n".join([fmt(rows[0]), fmt(tuple("-" * w for w in widths))] + [fmt(r) for r in rows[1:]])


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--image", required=True, action="append")
    p.add_argument("--baseline", help="BENCH lines of an earlier run to compare with")
    p.add_argument("--save", help="write this run's BENCH lines here")
    p.add_argument("--timeout", type=float, default=600.0)
    args = p.parse_args(argv)
    lines = []
    for image in args.image:
        try:
            with QemuConsole(image, extra_args=["-icount", "shift=0,sleep=off"],
                             default_timeout=args.timeout) as c:
                c.expect("BENCH: done\n")
                lines += [line for line in re.findall(r"BENCH: [^\r\n]*", c.transcript)
                          if line != "BENCH: done"]
        except ConsoleError as e:
            print(f"FAIL: {e}")
            return 1
    lines.append("BENCH: done")
    print("\n".join(lines))
    before = {}
    if args.baseline and os.path.exists(args.baseline):
        with open(args.baseline) as f:
            before = figures(f.read().splitlines())
    print()
    print(table(figures(lines), before))
    if args.save:
        with open(args.save, "w") as f:
            f.write("\n".join(lines) + "\n")
    return 1 if any("FAIL" in line for line in lines) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
