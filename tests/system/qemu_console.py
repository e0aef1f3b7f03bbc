"""The emulated board's serial console for system tests.

QemuConsole boots an image in qemu-system-arm (-M raspi2b) with the console
on the emulator's standard input and output, collects the output on a reader
thread, and lets a test wait for texts, type keys and wait for the board's
reset (under -no-reboot the emulator exits then). Every failure raises
ConsoleError carrying the whole transcript; the emulator is always killed on
close.
"""

import os
import re
import socket
import subprocess
import tempfile
import threading
import time

QEMU = os.environ.get("QK_QEMU", "qemu-system-arm")
BASE_ARGS = ["-M", "raspi2b", "-serial", "stdio", "-display", "none",
             "-monitor", "none", "-no-reboot"]


class ConsoleError(AssertionError):
    pass


def _pattern(what):
    return what if isinstance(what, re.Pattern) else re.compile(re.escape(what))


def _describe(what):
    return f"/{what.pattern}/" if isinstance(what, re.Pattern) else repr(what)


class QemuConsole:
    def __init__(self, image, extra_args=(), default_timeout=30.0, monitor=False):
        """With `monitor`, the emulator's monitor listens on a socket of its
        own, for reading the board's memory (`read_words`)."""
        if not os.path.isfile(image):
            raise ConsoleError(f"no image {image}")
        self.default_timeout = default_timeout
        self._raw = bytearray()
        self._stderr = bytearray()
        self._pos = 0           # search position in the normalised text
        self._cond = threading.Condition()
        args = list(BASE_ARGS)
        self._monitor_dir = None
        self._monitor_socket = None
        if monitor:
            self._monitor_dir = tempfile.TemporaryDirectory()
            self._monitor_path = os.path.join(self._monitor_dir.name, "monitor")
            args[args.index("-monitor") + 1] = f"unix:{self._monitor_path},server,nowait"
        self._proc = subprocess.Popen(
            [QEMU, *args, "-kernel", image, *extra_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, bufsize=0)
        self._readers = [
            threading.Thread(target=self._read, args=(self._proc.stdout, self._raw), daemon=True),
            threading.Thread(target=self._read, args=(self._proc.stderr, self._stderr), daemon=True),
        ]
        for r in self._readers:
            r.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, pipe, buf):
        while True:
            chunk = os.read(pipe.fileno(), 4096)
            with self._cond:
                if not chunk:
                    self._cond.notify_all()
                    return
                buf.extend(chunk)
                self._cond.notify_all()

    @property
    def transcript(self):
        """Everything the board printed so far, as sent."""
        with self._cond:
            return self._raw.decode("latin-1")

    def _text(self):
        # Line ends as the console sends them (CR LF) read as "\n".
        return self._raw.decode("latin-1").replace("\r\n", "\n")

    def fail(self, message):
        time.sleep(0.2)  # let the last output arrive
        report = [message, "--- console transcript ---", self.transcript,
                  "--- end of transcript ---"]
        err = self._stderr.decode("latin-1", "replace")
        if err:
            report += ["--- emulator stderr ---", err]
        raise ConsoleError("\n".join(report))

    def expect(self, what, timeout=None):
        """Waits for a text or a compiled regular expression in the output
        after the previous match; returns the match (a re.Match)."""
        pattern = _pattern(what)
        deadline = time.monotonic() + (self.default_timeout if timeout is None else timeout)
        with self._cond:
            while True:
                m = pattern.search(self._text(), self._pos)
                if m:
                    self._pos = m.end()
                    return m
                left = deadline - time.monotonic()
                if left <= 0 or (self._proc.poll() is not None and not self._readers_alive()):
                    break
                self._cond.wait(min(left, 0.2))
        state = "timed out" if self._proc.poll() is None else f"emulator exited ({self._proc.returncode})"
        self.fail(f"expected {_describe(what)}: {state}")

    def expect_not(self, what, within):
        """Fails when the text or expression shows up within `within` seconds
        after the previous match."""
        pattern = _pattern(what)
        deadline = time.monotonic() + within
        with self._cond:
            while not pattern.search(self._text(), self._pos):
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self._cond.wait(min(left, 0.2))
        self.fail(f"unexpected {_describe(what)}")

    def _readers_alive(self):
        return any(r.is_alive() for r in self._readers)

    def send(self, text):
        """Types `text` on the console."""
        try:
            self._proc.stdin.write(text.encode("latin-1"))
            self._proc.stdin.flush()
        except (BrokenPipeError, OSError):
            self.fail(f"cannot send {text!r}: emulator gone")

    def expect_exit(self, timeout=None):
        """Waits until the emulator exits (the board reset); returns its exit
        status."""
        try:
            code = self._proc.wait(self.default_timeout if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            self.fail("expected the board to reset: emulator still running")
        for r in self._readers:
            r.join(2)
        return code

    @property
    def stderr_text(self):
        """What the emulator wrote to its standard error so far."""
        with self._cond:
            return self._stderr.decode("latin-1", "replace")

    @property
    def exit_status(self):
        """The emulator's exit status, or None while it runs."""
        return self._proc.poll()

    def expect_running(self, seconds):
        """Fails when the emulator exits within `seconds`."""
        try:
            self._proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return
        self.fail(f"emulator exited ({self._proc.returncode}) while it should wait")

    def _monitor_reply(self):
        """Reads the monitor's output up to its next prompt."""
        reply = b""
        while not reply.endswith(b"(qemu) "):
            chunk = self._monitor_socket.recv(4096)
            if not chunk:
                self.fail(f"monitor closed: {reply!r}")
            reply += chunk
        return reply

    def monitor(self, command, reply_pattern):
        """Runs a command on the emulator's monitor; returns the match of
        the compiled bytes expression `reply_pattern` in its reply."""
        if not self._monitor_socket:
            deadline = time.monotonic() + 5
            while not os.path.exists(self._monitor_path):
                if time.monotonic() > deadline:
                    self.fail("monitor socket did not appear")
                time.sleep(0.05)
            # One connection for the whole run: the monitor serves one at a time.
            self._monitor_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._monitor_socket.connect(self._monitor_path)
            self._monitor_socket.settimeout(5)
            self._monitor_reply()  # the greeting
        self._monitor_socket.sendall(f"{command}\n".encode())
        reply = self._monitor_reply()
        m = reply_pattern.search(reply)
        if not m:
            self.fail(f"unexpected monitor reply to {command!r}: {reply!r}")
        return m

    def read_words(self, phys, count=1):
        """Reads 32-bit words of the board's physical memory through the
        monitor."""
        words = []
        while len(words) < count:
            n = min(count - len(words), 256)
            m = self.monitor(f"xp /{n}wx {phys + 4 * len(words):#x}",
                             re.compile(rb"(?:[0-9a-f]+:(?:[ \t]+0x[0-9a-f]+)+\s*)+"))
            for line in m.group(0).decode().splitlines():
                if ":" in line:
                    words += [int(w, 16) for w in line.split(":", 1)[1].split()]
        return words[:count]

    def close(self):
        if self._monitor_socket:
            self._monitor_socket.close()
        if self._monitor_dir:
            self._monitor_dir.cleanup()
        if self._proc.poll() is None:
            self._proc.kill()
        self._proc.wait()
        for pipe in (self._proc.stdin, self._proc.stdout, self._proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass
