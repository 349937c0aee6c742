"""A small native-messaging client: frames messages into a host program as a browser does
and decodes its replies, joining type-17 chunks back into their message."""

import json
import os
import struct
import subprocess

FRAME_LIMIT = 1024 * 1024  # the browser takes no message from a host above 1 MiB


def frame(message):
    """A message (dict or bytes) with its 4-byte length in the machine's byte order."""
    body = message if isinstance(message, (bytes, bytearray)) else json.dumps(message).encode("utf-8")
    return struct.pack("=I", len(body)) + bytes(body)


def split_frames(data):
    """The frame bodies of a byte stream; raises when a frame is cut short."""
    frames = []
    at = 0
    while at < len(data):
        if at + 4 > len(data):
            raise ValueError("length cut short")
        (length,) = struct.unpack_from("=I", data, at)
        if at + 4 + length > len(data):
            raise ValueError("frame cut short")
        frames.append(bytes(data[at + 4 : at + 4 + length]))
        at += 4 + length
    return frames


def join_chunks(frames):
    """Messages as the page sees them: runs of type-17 chunks become the message they carry.
    A chunk that was itself too long arrives as a run of its own inside its message's run,
    so open runs form a stack. Raises when a run is broken off or out of order."""
    messages = []
    pending = list(frames)
    runs = []
    while pending:
        message = json.loads(pending.pop(0).decode("ascii"))
        if message.get("type") == 17 and "chunk" in message:
            if message["num"] == 1:
                runs.append({"count": message["count"], "parts": []})
            if not runs or message["num"] != len(runs[-1]["parts"]) + 1 or message["count"] != runs[-1]["count"]:
                raise ValueError("chunk out of order")
            runs[-1]["parts"].append(message["chunk"])
            if message["num"] == runs[-1]["count"]:
                # The joined text is read next: a message, or a chunk of the run below.
                pending.insert(0, "".join(runs.pop()["parts"]).encode("ascii"))
            continue
        if runs:
            raise ValueError("a message landed inside a chunk run")
        messages.append(message)
    if runs:
        raise ValueError("a chunk run was not finished")
    return messages


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.frames = split_frames(stdout)

    def messages(self):
        return join_chunks(self.frames)


def run_host(program, inputs=b"", args=("chrome-extension://probe/",), env=None, timeout=60):
    """Starts the host with the given arguments, writes the input and closes the host's
    standard input. The input is a byte stream as it is, or a list of messages (dicts or
    bodies as bytes) that are framed one by one."""
    data = inputs if isinstance(inputs, bytes) else b"".join(frame(item) for item in inputs)
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run([program, *args], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=full_env, timeout=timeout)
    return Result(proc.returncode, proc.stdout, proc.stderr)
