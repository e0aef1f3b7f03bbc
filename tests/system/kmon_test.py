#!/usr/bin/env python3
"""System tests of the kernel debugger: entry on every CPU, the command
language, leaving and entering again, entries from the kernel's fatal paths.

usage: kmon_test.py --images DIR SCENARIO     (--list shows them)
"""

import os
import re
import subprocess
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


@scenario("default")
def many_entries(c):
    booted(c)
    for n in range(25):
        enter(c)
        # Remote calls to every CPU, in some of the entries.
        if n % 5 == 0:
            c.send("bI")
            c.expect('pCPU3: Watchpoints=4 ')
            c.expect(PROMPT)
        c.send("g")
        c.expect("g\n")
        # Keys typed while the debugger is left are dropped.
        c.expect_not(PROMPT, within=0.2)
    enter(c)


@scenario("default")
def help_and_modes(c):
    booted(c)
    enter(c)
    # The listing is longer than a screen: the pager stops after 23 lines.
    c.send("h")
    c.expect("\x1b[1m[GENERAL]\x1b[0m general debugger commands\n")
    c.expect("  g                        leave kernel debugger\n")
    c.expect("  Jc<color>                set the Kmon prompt color, <color> must be:\n")
    c.expect("--- CR: line, SPACE: page, ESC: abort ---")
    text = c.transcript.replace("\r\n", "\n").rsplit("kmon: ", 1)[1]
    if text.count("\n") != 24:  # the echo line's end, 23 lines
        c.fail(f"the pager let {text.count(chr(10)) - 1} lines through, not 23")
    c.send(" ")
    c.expect("\r\x1b[K")
    c.expect("  bI                       show info on hw debugging\n")
    c.expect(PROMPT)
    # "?" is the same listing; ESC at the pager ends it.
    c.send("?")
    c.expect("--- CR: line, SPACE: page, ESC: abort ---")
    c.send("\x1b")
    c.expect("\r\x1b[K\n")
    c.expect(PROMPT)
    if "  bI " in c.transcript.rsplit("?", 1)[1]:
        c.fail("the listing went on after ESC at the pager")
    c.send("*")
    c.expect("\ntoggle mode: now in long command mode (use 'mode' to switch back)\n")
    c.expect(LONG_PROMPT)
    c.send("xyz\r")
    c.expect("unknown command: 'xyz'\n")
    # A line longer than the editor holds keeps its first 255 characters.
    c.send("a" * 300 + "\r")
    c.expect("unknown command: '" + "a" * 255 + "'\n")
    c.expect(LONG_PROMPT)
    # One candidate completes with a blank; the line then runs.
    c.send("he\t")
    c.expect("lp ")
    c.send("\r")
    c.expect("  h                        Show this help screen.\n")
    c.expect("--- CR: line, SPACE: page, ESC: abort ---")
    c.send("\x1b")
    c.expect("\r\x1b[K")
    c.expect(LONG_PROMPT)
    # A prefix alone runs nothing.
    c.send("hel\r")
    c.expect("unknown command: 'hel'\n")
    # The options' long name completes to a name that can be typed.
    c.send("Kmon\t")
    c.expect("_options ")
    c.send("i\r")
    c.expect("\nScreen dimensions: 80x25 Cols: 9\n")
    c.send("mode\r")
    c.expect("now in short command mode (use '*' to switch back)\n")
    c.expect(PROMPT)
    # Keys that name no command are passed over.
    c.send("@~Ji")
    c.expect("\nScreen dimensions: 80x25 Cols: 9\n")
    c.send("g")
    c.expect_running(0.5)


@scenario("default")
def options(c):
    booted(c)
    enter(c)
    for typed, shown in (("Jh24\r", "Screen dimensions: 80x25 "),
                         ("Jh100\r", "Screen dimensions: 80x25 "),
                         ("Jw80\r", "Screen dimensions: 80x25 "),
                         ("Jh0\r", "Screen dimensions: 80x25 "),
                         ("Jw0\r", "Screen dimensions: 80x25 "),
                         ("Jhxyz\r", "Screen dimensions: 80x25 "),
                         ("Jh30\r", "Screen dimensions: 80x30 "),
                         ("Jw100\r", "Screen dimensions: 100x30 Cols: 11\n")):
        c.send(typed)
        c.expect(PROMPT)
        c.send("Ji")
        c.expect(shown)
        c.expect(PROMPT)
    c.send("Jd")
    c.expect("\nDirect console not available\n")
    c.send("Jcx")
    c.expect(" promptcolor=xx - color expected (lLrRgGbByYmMcCwW)!\n")
    c.send("JcR")
    c.expect("\x1b[31;1mkmon: ")
    c.send("Jo")
    c.expect("\nConnected consoles:\n")
    c.expect(re.compile(r"  00000022  .*Push"))
    c.expect(re.compile(r"  0000000b  .*Uart"))
    # Nothing answers the size query here: the size stays, the prompt comes.
    c.send("JS")
    c.expect("JS\x1b[6n")
    c.expect(PROMPT, timeout=5)
    c.send("Ji")
    c.expect("Screen dimensions: 100x30 ")
    # A terminal that answers nonsense leaves the size as it was.
    c.send("JS")
    c.expect("JS\x1b[6n")
    c.send("\x1b[40;x")
    c.expect(PROMPT)
    c.send("Ji")
    c.expect("Screen dimensions: 100x30 ")
    # One that reports no rows and columns gets the smallest usable screen.
    c.send("JS")
    c.expect("JS\x1b[6n")
    c.send("\x1b[5;1R")
    c.expect("\x1b[1;199r\x1b[199;199H\x1b[6n")
    c.send("\x1b[0;0R")
    c.expect("\x1b[1;25r\x1b[5;1H")
    c.expect(PROMPT)
    c.send("Ji")
    c.expect("Screen dimensions: 80x25 ")
    for typed in ("Jb0\r", "Jb-1\r"):
        c.send(typed)
        c.expect("\nKMON: the time must be a positive number of seconds\n")
        c.expect(PROMPT)
    # Input is ignored for a second after leaving.
    c.send("Jb1\r")
    c.expect("\nKMON: Ignoring input for 1 seconds\n")
    c.send("\x1b")
    c.expect_not(PROMPT, within=0.5)
    c.expect_running(1.0)
    enter(c)
    # 4295 s are more microseconds than 32 bits hold: still over an hour.
    c.send("Jb4295\r")
    c.expect("\nKMON: Ignoring input for 4295 seconds\n")
    c.expect_not(PROMPT, within=0.3)
    c.send("\x1b")
    c.expect_not(PROMPT, within=1.0)


@scenario("default")
def debug_unit(c):
    booted(c)
    enter(c)
    c.send("bI")
    for cpu in range(4):
        c.expect(f'pCPU{cpu}: Watchpoints=4 Breakpoints=6 Ctx_cmp=2 "v7.1" variant=0 rev=5\n')
    c.expect(PROMPT)
    c.send("bl")
    c.expect("".join(f"B#{n}: disabled\n" for n in range(6))
             + "".join(f"W#{n}: disabled\n" for n in range(4)))
    c.expect(PROMPT)
    # Lengths of 0 and 9, and bytes across a doubleword, set nothing.
    for typed in ("bw001000040", "bw001000064"):
        c.send(typed)
        c.expect("\nThe bytes to watch must lie in one aligned doubleword.\n")
        c.expect(PROMPT)
    c.send("bw001000009")
    c.expect(PROMPT)
    # A register number beyond the watchpoints changes nothing.
    c.send("b-w07")
    c.expect(PROMPT)
    c.send("bl")
    c.expect("W#0: disabled\nW#1: disabled\nW#2: disabled\nW#3: disabled\n")
    c.send("br001000022")
    c.expect("W#0: addr=00100000 type=rd bas=00001100 ")
    c.send("b-w00")
    c.expect(" nr=00\nW#0: disabled\n")
    c.expect(PROMPT)
    c.send("g")
    c.expect_running(0.5)


@scenario("default")
def exit_reboots(c):
    booted(c)
    enter(c)
    c.send("^")
    c.expect("\nReturn reboots, \"k\" enters Qk kernel debugger...\n")
    c.send("\r")
    c.expect("Rebooting...")
    c.expect_exit()


@scenario("kmon_cmd")
def sequence_runs_and_continues(c):
    booted(c)
    # The sequence sets the prompt colour and ends: no prompt is shown.
    c.expect_not(PROMPT, within=1.0)
    c.send("\x1b")
    c.expect("\x1b[31mkmon: ")


@scenario("kmon_cmd_stop")
def sequence_stops_at_a_key_not_allowed(c):
    booted(c)
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: ENTRY\n"))
    c.expect("\x1b[31mkmon: ")
    c.send("g")
    c.expect_running(0.5)


@scenario("kmon_cmd_long")
def sequence_stays_within_its_keys_in_long_mode(c):
    booted(c)
    c.expect(LONG_PROMPT)
    c.send("mode\r")
    c.expect(PROMPT)


@scenario("kmon_view_cmd")
def sequence_ends_when_a_view_is_left_with_esc(c):
    booted(c)
    # The sequence opened the table view, which waits for a key.
    c.expect_not(PROMPT, within=1.0)
    c.send("\x1b")
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: ENTRY\n"))
    c.expect(PROMPT)
    # The table on the console: at its end the window has scrolled down
    # and right, and the header row and the label column stay.
    c.send("Z")
    c.expect("probe: \x1b[mcell 1.1")
    c.send("L")
    c.expect("probe: \x1b[mcell 39.11")
    text = c.transcript.replace("\r\n", "\n").rsplit("probe: \x1b[mcell 39.11", 1)[0]
    rows = [line.replace("\x1b[K", "") for line in text.rsplit("\x1b[1;1H", 1)[1].split("\n")]
    if not rows[0].startswith("       :col2   col3 ") or not rows[0].rstrip().endswith("col11"):
        c.fail(f"the header row reads {rows[0]!r}")
    if not rows[1].startswith("row17  :17.02 ") or not rows[23].startswith("row39  :39.02 "):
        c.fail(f"the window's rows are {rows[1]!r} to {rows[23]!r}")
    c.send("x")
    c.expect("probe: left with 1\n")
    c.expect(PROMPT)
    c.send("g")
    c.expect_running(0.5)


@scenario("kmon_view_cmd")
def sequence_goes_on_after_a_view_left_by_its_own_key(c):
    booted(c)
    c.expect_not(PROMPT, within=1.0)
    # The view's own key leaves it; the blank ends the sequence, so the
    # system runs on without a prompt.
    c.send("x")
    c.send(" ")
    c.expect_not(PROMPT, within=1.0)
    enter(c)


@scenario("kmon_cmd_nokmon")
def nokmon_hands_over_no_sequence(c):
    booted(c)
    c.expect_not(PROMPT, within=1.0)
    c.send("\x1b")
    c.expect_not(PROMPT, within=0.5)


@scenario("kmon_wait")
def wait_entry(c):
    booted(c)
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: Wait\n"))
    c.expect(PROMPT)
    if "MDB: use page size" in c.transcript:
        c.fail("the boot workload ran before the wait entry")
    c.send("g")
    c.expect("MDB: use page size: 20\n")


@scenario("default")
def console_buffer(c):
    booted(c)
    c.expect("MDB: use page size: 12\n")
    enter(c)
    c.send("B2\r")
    c.expect(re.compile(r"B2\n+MDB: use page size: 20\r?\nMDB: use page size: 12\r?\n\n"))
    c.send("B/page\r")
    c.expect(re.compile(r"\nMDB: use \x1b\[33;1mpage\x1b\[m size: 20\r?\n"
                        r"MDB: use \x1b\[33;1mpage\x1b\[m size: 12\r?\n\n"))
    # The debugger's own output is not recorded.
    c.send("B/kmon\r")
    c.expect(re.compile(r"B/kmon\n\n"))
    c.expect(PROMPT)


@scenario("kmon_trap")
def trap_inside_the_debugger(c):
    booted(c)
    enter(c)
    # The fault returns to the prompt with the trap's report.
    c.send("Xr")
    c.expect(re.compile(r"Trap in KMON: IP:f[0-9a-f]{7} PSR=[0-9a-f]{8} ERR=[0-9a-f]{8}\n"))
    c.expect(PROMPT)
    # The console lock that the fault left held is free: CPU 1 prints.
    c.send("Xp")
    c.expect("probe: CPU1 prints\n")
    c.expect(PROMPT)
    # A fault in a remote call ends that call only; CPU 1 stays parked.
    c.send("Xf")
    c.expect("probe: the call on CPU1 ended\n")
    c.expect(PROMPT)
    c.send("Xp")
    c.expect("probe: CPU1 prints\n")
    leave(c)
    c.expect_not(PROMPT, within=0.5)
    enter(c)
    # A call posted without waiting reaches its CPU, and only that one.
    c.send("Xc")
    leave(c)
    c.expect("probe: CPU1 took the call\n")
    c.expect_not("took the call", within=0.5)
    enter(c)
    # Without trap stacks every CPU enters on the stack it runs on.
    c.send("Xs")
    c.expect("probe: no trap stacks\n")
    leave(c)
    c.expect_running(0.5)
    enter(c)
    c.send("Xr")
    c.expect("Trap in KMON: IP:")
    leave(c)
    c.expect_running(0.5)
    enter(c)


@scenario("default")
def object_list(c):
    booted(c)
    c.expect("KADO: no application loader")
    enter(c)
    c.send("Q")
    c.expect("[Objects]\x1b[K\n")
    kmon = c.expect(re.compile(r"\n +[0-9a-f]+ ([0-9a-f]{8}) \[Kmon   \]\x1b\[K\n")).group(1)
    # The root task named its task and the root pager's.
    c.expect(re.compile(r"\[\x1b\[31mTask\x1b\[m\] \{pager0          \}"))
    c.expect(re.compile(r"\[\x1b\[31mTask\x1b\[m\] \{kado            \}"))
    c.expect("Objs: \x1b[m[ALL] ")
    # Space steps through the views and back to the first.
    c.send(" ")
    c.expect("Objs: \x1b[m[Tasks + Threads] ")
    kinds = {object_type(line) for line in objects_shown(c, "Objs: \x1b[m[Tasks + Threads]")}
    if kinds != {"Task", "Thread"}:
        c.fail(f"the view of tasks and threads shows {sorted(kinds)}")
    c.send(" ")
    c.expect("Objs: \x1b[m[IRQs] ")
    c.send(" ")
    c.expect("Objs: \x1b[m[ALL] ")
    c.send("\x1b")
    c.expect(PROMPT)
    # "K" finds the object at an address inside it.
    c.send(f"K{int(kmon, 16) + 4:08x}")
    c.expect(re.compile(rf"\n +[0-9a-f]+ {kmon} \[Kmon   \]\nKobj w/o handler: \n"))
    c.expect(PROMPT)
    # The pins with an IRQ bound: the console UART's receive interrupt.
    c.send("Rl")
    c.expect("R [l]ist/[a]ttach: l\nIRQ 39/57\n")
    c.expect(PROMPT)
    # A command key leaves the list, and the command runs.
    c.send("Q")
    c.expect("Objs: \x1b[m[ALL] ")
    c.send("g")
    c.expect_running(0.5)
    enter(c)


def object_type(line):
    """The type name in an object line, without its colours."""
    m = re.search(r" \[(?:\x1b\[[0-9;]*m)?([^\x1b\]]*?) *(?:\x1b\[m)?\]", line)
    return m.group(1) if m else line


def objects_shown(c, status):
    """The object lines of the list window drawn last before `status`."""
    text = c.transcript.replace("\r\n", "\n").rsplit(status, 1)[0].rsplit("\x1b[2;1H", 1)[1]
    return [line.replace("\x1b[K", "") for line in text.split("\n")
            if re.match(r" *[0-9a-f]+ [0-9a-f]{8} \[", line)]


@scenario("default")
def object_filter(c):
    booted(c)
    c.expect("KADO: no application loader")
    enter(c)
    c.send("Q")
    c.expect("Objs: \x1b[m[ALL] ")
    # Only the lines the expression matches show.
    c.send("/")
    c.expect("filter: \x1b[mRegexp=")
    c.send("Task.*(pager0|kado)\r")
    status = "Objs: \x1b[m[ALL] (Task.*(pager0|kado)) "
    c.expect(status)
    shown = objects_shown(c, status)
    if len(shown) != 2 or not all("Task" in line for line in shown):
        c.fail(f"the filter shows {shown}")
    # An expression that does not compile is reported and the filter goes.
    c.send("/")
    c.expect("Regexp=Task.*(pager0|kado)")
    c.send("\x7f" * 19 + "(x\r")
    c.expect("search: \x1b[mError in regexp")
    c.send(" ")
    c.expect("Objs: \x1b[m[ALL] ")
    if not {"Task", "Thread", "Gate"} <= {object_type(line) for line in
                                           objects_shown(c, "Objs: \x1b[m[ALL] ")}:
        c.fail("the list is still filtered")
    c.send("\x1b")
    c.expect(PROMPT)
    c.send("g")
    c.expect_running(0.5)


# Names the two tools give the same register.
SAME_REGISTER = {"apsr": "cpsr"}


def insn_tokens(text):
    """An instruction's text as comparable tokens: comments and symbol
    names dropped, every number (decimal, 0x-hex or a bare 8-digit hex
    address) as its value."""
    text = re.sub(r"[@;].*$", "", re.sub(r"<[^>]*>", "", text)).lower()
    tokens = []
    for t in re.findall(r"[0-9a-z_.]+", text):
        if t.startswith("0x"):
            tokens.append(int(t, 16))
        elif t.isdigit():
            tokens.append(int(t))
        elif re.fullmatch(r"[0-9a-f]{8}", t):
            tokens.append(int(t, 16))
        else:
            tokens.append(SAME_REGISTER.get(t, t))
    # Two names of one condition: "cc" is "lo", "cs" is "hs".
    if tokens and isinstance(tokens[0], str) and tokens[0] not in ("svc", "mcr", "mrc"):
        tokens[0] = re.sub(r"cc$", "lo", re.sub(r"cs$", "hs", tokens[0]))
    return tokens


@scenario("default")
def disassembly_agrees_with_objdump(c):
    booted(c)
    c.send("\x1b")
    pc = c.expect(re.compile(r"    CPU 0 \[([0-9a-f]{8})\]: IRQ ENTRY\n")).group(1)
    c.expect(PROMPT)
    # Kernel text, shown in the space the CPU was running in.
    c.send("u" + pc)
    view = c.expect(re.compile(r"((?:[0-9a-f]{8}(?:\x1b\[m)?   [^\n]*\n){24})"
                               r"\x1b\[25;1H\x1b\[32mdis: \x1b\[m<" + pc + "> (kernel|task D:[0-9a-f]+)"))
    lines = re.findall(r"([0-9a-f]{8})(?:\x1b\[m)?   (.*?)\x1b\[K",
                       view.group(1).replace("\x1b[33;1m", ""))
    if len(lines) != 24:
        c.fail(f"expected 24 lines of disassembly, got {len(lines)}")
    elf = os.path.join(IMAGES, "..", "kernel", "tessel.elf")
    start = int(lines[0][0], 16)
    end = int(lines[-1][0], 16) + 4
    dump = subprocess.run(["arm-none-eabi-objdump", "-d", f"--start-address={start:#x}",
                           f"--stop-address={end:#x}", elf],
                          capture_output=True, text=True, check=True).stdout
    reference = {int(a, 16): t for a, t in
                 re.findall(r"^([0-9a-f]{8}):\t[0-9a-f]{8} \t(.*)$", dump, re.M)}
    compared = 0
    for addr, text in lines:
        want = reference.get(int(addr, 16))
        if want is None or want.startswith(".word"):
            continue
        compared += 1
        if insn_tokens(text) != insn_tokens(want):
            c.fail(f"{addr}: the view shows {text!r}, objdump {want!r}")
    if compared < 16:
        c.fail(f"only {compared} instructions compared")
    # Tab decodes the same words as Thumb.
    c.send("\t")
    c.expect(re.compile(r"dis: \x1b\[m<" + pc + "> " + re.escape(view.group(2)) + r"  \[thumb\]"))
    c.send("\t\x1b")
    c.expect(PROMPT)
    # "p" names physical memory: nothing is shown.
    c.send("up")
    c.expect(" [phys-mem] addr=")
    c.send("\r")
    c.expect(PROMPT)
    c.send("g")


def leave(c):
    c.expect(PROMPT)
    c.send("g")
    c.expect("g\n")


@scenario("user_kmon")
def debugger_object(c):
    c.expect("UTEST: setup: ok\n")
    c.expect("KMONOUT:deadbeef456785678678784294967295|abc\n")
    c.expect("UTEST: console_output: ok\n")
    c.expect("UTEST: bad_requests: ok\n")
    c.expect("UTEST: object_names: ok\n")
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: user\n"))
    c.expect(PROMPT)
    c.send("K12\r")
    c.expect("K12\nNot a kobj.\n")
    leave(c)
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: user \"hello kmon\"\n"))
    leave(c)
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: user \"k{74}\n"))
    leave(c)
    c.expect("UTEST: enter_with_text: ok\n")
    # A thread on CPU 2: CPU 0 becomes the master, CPU 2 shows its text.
    c.expect(re.compile(r"    CPU 2 \[[0-9a-f]{8}\]: user \"from cpu2\"\n"))
    c.expect("    CPU(s) 0-3 entered KMON\n")
    c.expect("\x1b[32mkmon: ")
    if re.search(r"CPU 0 \[", c.transcript.rsplit("from cpu2", 1)[0].rsplit("KMON", 1)[1]):
        c.fail("CPU 0, stopped by request, is listed with an entry of its own")
    c.send("g")
    c.expect("g\n")
    # CPU 2's sequence (a magenta prompt) runs without a stop.
    c.expect("UTEST: other_cpu: ok\n")
    if PROMPT in c.transcript.rsplit("from cpu2", 1)[1].split("UTEST: other_cpu")[0].split("g\r\n", 1)[1]:
        c.fail("the sequence from CPU 2 stopped at the prompt")

    # The sequence of a key not allowed stops; the one that runs does not.
    c.expect(re.compile(r"    CPU 0 \[[0-9a-f]{8}\]: ENTRY\n"))
    c.expect("\x1b[35mkmon: ")
    c.send("g")
    c.expect("WEAK\n")
    c.expect("UTEST: sequences: ok\n")
    # A write watchpoint: the hit names the access, the address and the
    # value there before the store, then the watchpoint is off.
    addr = c.expect(re.compile(r"user \"watch ([0-9a-f]{8})\"\n")).group(1)
    c.expect("\x1b[33mkmon: ")
    c.send(f"bw{addr}4")
    # The doubleword's address; the bytes select its upper half.
    c.expect(f"W#0: addr={int(addr, 16) & ~7:08x} type=wr bas=11110000 ")
    leave(c)
    c.expect(re.compile(rf"    CPU 0 \[[0-9a-f]{{8}}\]: Break on wr at {addr.lstrip('0')} \[2222\]\n"))
    c.expect(PROMPT)
    c.send("bl")
    c.expect("W#0: disabled\n")
    leave(c)
    addr = c.expect(re.compile(r"user \"break ([0-9a-f]{8})\"\n")).group(1)
    c.expect(PROMPT)
    # The address input of u: "t" and Enter (no task) keep the current space.
    c.send(f"bit\r{addr}")
    c.expect(f" addr= task= addr={addr}\n")
    c.expect(f"B#0: addr={addr} type=0 LBN=0 mask=0\n")
    leave(c)
    c.expect(re.compile(rf"    CPU 0 \[{addr}\]: Break\n"))
    c.expect(PROMPT)
    c.send("bl")
    c.expect("B#0: disabled\n")
    leave(c)
    c.expect("UTEST: watch_and_break: ok\n")
    c.expect("UTEST: utest_kmon: done, 8 ok, 0 failed\n")


IMAGES = None


def main(argv):
    global IMAGES
    if "--images" in argv:
        IMAGES = argv[argv.index("--images") + 1]
    return scenarios.main(argv, __doc__.splitlines()[0], SCENARIOS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
