"""The command line shared by the scenario scripts: list the scenarios, or
boot one scenario's image and run it against the console."""

import argparse
import os

from qemu_console import ConsoleError, QemuConsole


def main(argv, description, scenarios):
    """`scenarios` maps a name to (function, image name, monitor wanted)."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--images", help="directory of the board images")
    p.add_argument("--list", action="store_true", help="list the scenarios")
    p.add_argument("scenario", nargs="?", choices=sorted(scenarios))
    args = p.parse_args(argv)
    if args.list:
        print("\n".join(scenarios))
        return 0
    if not args.images or not args.scenario:
        p.error("--images and a scenario are needed")

    fn, image, monitor = scenarios[args.scenario]
    try:
        with QemuConsole(os.path.join(args.images, image + ".bin"), monitor=monitor) as console:
            fn(console)
    except ConsoleError as e:
        print(f"FAIL: {args.scenario}: {e}")
        return 1
    print(f"PASS: {args.scenario}")
    return 0
