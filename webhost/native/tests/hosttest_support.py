"""Helpers of the program and browser tests: a host program installed with an add-in
library beside it, a live exchange with a running host, a private X server, ZXingReader."""

import base64
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import time

import nmhost_client

BINARY_MARKER = "6B765706-BAA6-4262-9A0D-985DB1774C92"

BUILD_DIR = os.environ.get("TESSARY_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))

# The platform word of the build under test: Lin64 (x86-64) or Lin32 (i386).
LIN = os.environ.get("TESSARY_LIN", "Lin64")
GENERATION_HOST = "StribbonChr" + LIN
GENERATION_COMPONENT = "libStribbonNative" + LIN + "_10_0_2_4.so"
RECOGNITION_HOST = "LectorinChr" + LIN
RECOGNITION_COMPONENT = "libLectorin" + LIN + "_2_1_0_4.so"


def build_path(*parts):
    return os.path.abspath(os.path.join(BUILD_DIR, *parts))


def install_host(root, program, library, component):
    """Copies the program into a folder of root whose path holds a blank and the program's own
    name, and the library beside it under the component's name; answers the program's path."""
    folder = os.path.join(root, "host dir", program + ".d", program)
    os.makedirs(folder)
    target = os.path.join(folder, program)
    # The ELF class byte: 1 for the i386 build, 2 for x86-64.
    with open(build_path("bin", program), "rb") as f:
        if f.read(5)[4] != (1 if LIN == "Lin32" else 2):
            raise AssertionError("%s is not a %s program" % (program, LIN))
    shutil.copy2(build_path("bin", program), target)
    shutil.copy2(library, os.path.join(folder, component))
    return target


def decode_binary(text):
    """The bytes of a binary value as the host writes it: the marker, then Base64 in lines."""
    if not isinstance(text, str) or not text.startswith(BINARY_MARKER):
        raise ValueError("not a binary value: %r" % (text[:80] if isinstance(text, str) else text))
    return base64.b64decode(text[len(BINARY_MARKER):].replace("\r", "").replace("\n", ""), validate=True)


def zxing_read(path):
    """(format, text) as ZXingReader reads the picture, or None."""
    out = subprocess.run(["ZXingReader", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60).stdout
    fields = {}
    for line in out.decode("utf-8", "replace").splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            fields.setdefault(key.strip(), value.strip())
    if "Text" not in fields:
        return None
    text = fields["Text"]
    if text.startswith('"') and text.endswith('"'):
        text = text[1:-1]
    return fields.get("Format"), text


class LiveHost:
    """A running host: messages go in one by one and replies are read as they come."""

    def __init__(self, program, env=None, args=("chrome-extension://probe/",)):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env)
        self.buffer = b""
        self.frames = []
        self.seen = 0

    def send(self, message):
        self.proc.stdin.write(nmhost_client.frame(message))
        self.proc.stdin.flush()

    def _read_frames(self, deadline):
        fd = self.proc.stdout.fileno()
        while True:
            while len(self.buffer) >= 4:
                (length,) = struct.unpack_from("=I", self.buffer, 0)
                if len(self.buffer) < 4 + length:
                    break
                self.frames.append(self.buffer[4:4 + length])
                self.buffer = self.buffer[4 + length:]
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return False
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                return False
            self.buffer += chunk

    def until(self, predicate, timeout=30):
        """Reads until a message not seen by an earlier call satisfies the predicate; answers
        the new messages up to that one."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                messages = nmhost_client.join_chunks(self.frames)
            except ValueError:
                messages = []  # a chunk run still open
            for index in range(self.seen, len(messages)):
                if predicate(messages[index]):
                    new = messages[self.seen:index + 1]
                    self.seen = index + 1
                    return new
            if not self._read_frames(deadline):
                raise TimeoutError("no such message; so far: %r" % (messages[self.seen:],))

    def close(self, timeout=30):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        rest = self.proc.stdout.read()
        self.buffer += rest
        while self._read_frames(time.monotonic()):
            pass
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


# Seconds a dialog may take to appear (WINDOW_WAIT_SECONDS overrides).
WINDOW_WAIT = int(os.environ.get("WINDOW_WAIT_SECONDS", "180"))

_font_cache_ready = False


def prepare_font_cache():
    """Builds the font cache once, before the first window is timed: on a fresh machine the
    toolkit's first start otherwise builds it inside the wait."""
    global _font_cache_ready
    if _font_cache_ready or not shutil.which("fc-cache"):
        return
    subprocess.run(["fc-cache"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    _font_cache_ready = True


class Xvfb:
    """A private X server without network listeners on a display number it picks itself,
    stopped by close."""

    def __init__(self):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets each time its last client leaves, and every
        # xdotool poll of wait_window is such a client; a program that connects during a reset
        # can be refused, and then shows no dialog at all.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen",
                                      "0", "1024x768x24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.close()
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def xdotool(self, *args, timeout=20):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=timeout)

    def wait_window(self, pid, process=None, timeout=WINDOW_WAIT):
        """The id of the first visible window of the process. A cold machine under full load
        (the toolkit's first start, the whole suite in parallel) can take well over 20 s, so the
        wait is long; a process that ends first fails the wait at once."""
        started = time.monotonic()
        deadline = started + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--pid", str(pid))
            ids = found.stdout.decode().split()
            if ids:
                return ids[0]
            if process is not None and process.poll() is not None:
                raise AssertionError("the program ended with code %d before showing a window" % process.returncode)
            time.sleep(0.1)
        raise TimeoutError("no window of process %d appeared within %d s (display %s); the program is running "
                           "but shows no dialog" % (pid, timeout, self.display))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
