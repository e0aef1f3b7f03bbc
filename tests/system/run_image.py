#!/usr/bin/env python3
"""Boots a board image in the emulator and runs console steps in order.

usage: run_image.py --image IMG [--timeout SECONDS] STEP...
  --expect TEXT    wait for TEXT in the console output
  --send TEXT      type TEXT
  --expect-exit    wait for the board to reset (the emulator exits)
In TEXT, \\r, \\n, \\e and \\\\ stand for carriage return, newline, escape and
a backslash. Exits 0 when every step passed; else prints "FAIL: ..." with the
whole console transcript and exits 1.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu_console import ConsoleError, QemuConsole  # noqa: E402

ESCAPES = {"r": "\r", "n": "\n", "e": "\x1b", "\\": "\\"}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in ESCAPES:
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Step(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        namespace.steps.append((self.dest, values))


def main(argv):
    p = argparse.ArgumentParser(description="Boot an image and run console steps.")
    p.add_argument("--image", required=True)
    p.add_argument("--timeout", type=float, default=30.0, help="seconds per step")
    p.set_defaults(steps=[])
    p.add_argument("--expect", action=Step, metavar="TEXT")
    p.add_argument("--send", action=Step, metavar="TEXT")
    p.add_argument("--expect-exit", action=Step, nargs=0, dest="expect_exit")
    args = p.parse_args(argv)
    if not args.steps:
        p.error("no steps given")

    try:
        with QemuConsole(args.image, default_timeout=args.timeout) as console:
            for kind, value in args.steps:
                if kind == "expect":
                    console.expect(unescape(value))
                elif kind == "send":
                    console.send(unescape(value))
                else:
                    console.expect_exit()
    except ConsoleError as e:
        print(f"FAIL: {e}")
        return 1
    print(f"PASS: {len(args.steps)} steps")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
