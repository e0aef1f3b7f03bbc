#!/usr/bin/env python3
"""Runs the IPC benchmark image under the emulator's instruction counting
(-icount shift=0: the PMU cycle counter counts retired instructions, the
same in every run) and prints its results.

usage: bench.py --image IMG [--timeout SECONDS]
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu_console import ConsoleError, QemuConsole  # noqa: E402


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--image", required=True)
    p.add_argument("--timeout", type=float, default=300.0)
    args = p.parse_args(argv)
    try:
        with QemuConsole(args.image, extra_args=["-icount", "shift=0"],
                         default_timeout=args.timeout) as c:
            c.expect("BENCH: done\n")
            lines = re.findall(r"BENCH: [^\r\n]*", c.transcript)
    except ConsoleError as e:
        print(f"FAIL: {e}")
        return 1
    print("\n".join(lines))
    return 1 if any("FAIL" in line for line in lines) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
