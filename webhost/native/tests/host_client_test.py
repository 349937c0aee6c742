"""The host programs driven as a browser drives them: framed messages in, framed replies out.

NMHOST_CORE and NMHOST_CORE_2021 name the two probe host programs (the 2024 and 2021 hosts);
CTest sets them."""

import base64
import json
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import unittest

from nmhost_client import FRAME_LIMIT, frame, join_chunks, run_host, split_frames

HOST = os.environ.get("NMHOST_CORE", "../../../build/bin/nmhost-core")
HOST_2021 = os.environ.get("NMHOST_CORE_2021", "../../../build/bin/nmhost-core-2021")
MARKER = "6B765706-BAA6-4262-9A0D-985DB1774C92"
HELLO = {"type": 0, "version": "8.3.24", "userAgent": "Mozilla/5.0 Chrome/124.0"}


def call(method, params, query_id, **extra):
    message = {"type": 2, "method": method, "params": params, "query_id": query_id}
    message.update(extra)
    return message


class LogDir:
    """A private folder for the host's log file (the probe hosts read NMHOST_CORE_LOG_DIR)."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="nmhost-log-")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def env(self):
        return {"NMHOST_CORE_LOG_DIR": self.path}

    def log(self, name="nmhost-core"):
        return os.path.join(self.path, name + ".txt")


class ArgumentsAndEnd(unittest.TestCase):
    def test_no_argument_gives_exit_1_and_no_output(self):
        for host in (HOST, HOST_2021):
            with self.subTest(host=host):
                result = run_host(host, [HELLO], args=())
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")

    def test_end_of_input_gives_exit_0(self):
        with LogDir() as logs:
            open(logs.log(), "w").close()
            result = run_host(HOST, b"", env=logs.env())
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout, b"")
            with open(logs.log(), "rb") as f:
                self.assertEqual(f.read(), b"Working...\nstdin closed\n")

    def test_end_message(self):
        result = run_host(HOST, [HELLO, {"type": 12}, HELLO])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(len(result.frames), 1)


class Hello(unittest.TestCase):
    def test_hello_bytes_per_generation(self):
        # The hello answer of each generation: the 2024 writer indents with tabs (33 bytes),
        # the 2021 writer is compact (24 bytes).
        cases = [
            (HOST, b'{\n\t"retVal" : true,\n\t"type" : 1\n}'),
            (HOST_2021, b'{"retVal":true,"type":1}'),
        ]
        for host, expected in cases:
            with self.subTest(host=host):
                for hello in (HELLO, {"type": 0}, {"type": 0, "version": [1], "userAgent": {"a": 1}}):
                    result = run_host(host, [hello])
                    self.assertEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, struct.pack("=I", len(expected)) + expected)


class LongMessages(unittest.TestCase):
    def reply_length(self, host, n):
        result = run_host(host, [HELLO, call("repeat", ["y", n], 1)])
        texts = result.frames[1:]
        return result, texts

    def test_threshold_of_one_frame(self):
        # 1048566 bytes go out as one frame, 1048567 as type-17 chunks. The reply to
        # repeat("y", n) is n letters plus a fixed envelope while n keeps its digit count.
        for host in (HOST, HOST_2021):
            with self.subTest(host=host):
                probe, texts = self.reply_length(host, 1000000)
                envelope = len(texts[0]) - 1000000
                for length in (1048566, 1048567):
                    result, texts = self.reply_length(host, length - envelope)
                    if length == 1048566:
                        self.assertEqual(len(texts), 1)
                        self.assertEqual(len(texts[0]), 1048566)
                        continue
                    self.assertGreater(len(texts), 1)
                    chunks = [json.loads(t) for t in texts]
                    self.assertEqual([c["type"] for c in chunks], [17] * len(chunks))
                    self.assertEqual([c["num"] for c in chunks], list(range(1, len(chunks) + 1)))
                    joined = "".join(c["chunk"] for c in chunks)
                    self.assertEqual(len(joined), 1048567)
                    self.assertEqual(json.loads(joined)["retVal"], "y" * (length - envelope))

    def test_three_million_characters(self):
        result = run_host(HOST, [HELLO, call("repeat", ["x", 3000000], 77)])
        self.assertEqual(result.returncode, 0)
        chunks = [json.loads(t) for t in result.frames[1:]]
        # Three chunks: about 3,000,100 escaped characters at a budget of 1038336 per chunk.
        self.assertEqual(len(chunks), 3)
        for c in chunks:
            self.assertEqual((c["type"], c["count"], c["query_id"]), (17, 3, 77))
        for body in result.frames:
            self.assertLessEqual(len(body), FRAME_LIMIT)
        reply = result.messages()[1]
        self.assertEqual(reply["retVal"], "x" * 3000000)
        self.assertEqual(reply["query_id"], 77)

    def test_dense_escaping_still_fits(self):
        # Every quote doubles; control characters take six characters each.
        for text in ('"', "\x01"):
            with self.subTest(text=repr(text)):
                result = run_host(HOST, [HELLO, call("repeat", [text, 1200000], 5)])
                for body in result.frames:
                    self.assertLessEqual(len(body), FRAME_LIMIT)
                self.assertEqual(result.messages()[1]["retVal"], text * 1200000)


    def test_chunk_of_a_chunk(self):
        # Plain text, then text where every character doubles when escaped: the slices are cut
        # at the average rate, so the denser part makes a chunk that is chunked again.
        text = "q" * 1000000 + '"' * 600000
        result = run_host(HOST, [HELLO, call("echo", [text], 6)])
        for body in result.frames:
            self.assertLessEqual(len(body), FRAME_LIMIT)
        counts = {json.loads(body)["count"] for body in result.frames[1:]}
        self.assertGreater(len(counts), 1, "a nested run has a count of its own")
        self.assertEqual(result.messages()[1]["retVal"], [text])


class Robustness(unittest.TestCase):
    def test_bad_messages_get_no_reply_and_the_loop_goes_on(self):
        inputs = [
            HELLO,
            {"type": "2", "method": "echo", "params": [1], "query_id": 1},
            b'{"type":2,"method":"echo","params":[',
            b"not json at all",
            {"method": "echo", "params": [1]},
            {"type": 2, "cls_id": 4294967296, "method": "echo", "params": [], "query_id": 2},
            call("echo", [2], 3),
            b'{"type":2,"method":"echo","params":[3],"query_id":4}\x00{garbage',
            b'{"type":2,"method":"echo",\x00"params":[4],"query_id":5}',
        ]
        result = run_host(HOST, inputs)
        messages = result.messages()
        self.assertEqual([m["type"] for m in messages], [1, 3, 3])
        self.assertEqual([m["query_id"] for m in messages[1:]], [3, 4])

    def test_errors_are_replies(self):
        result = run_host(HOST, [HELLO, call("fail", ["no luck"], 8), {"type": 2, "params": [], "query_id": 9}])
        errors = result.messages()[1:]
        self.assertEqual([(e["type"], e["error_descr"], e["query_id"]) for e in errors],
                         [(11, "no luck", 8), (11, "Invalid arguments", 9)])

    def test_length_beyond_the_cap_ends_the_loop(self):
        with LogDir() as logs:
            open(logs.log(), "w").close()
            stream = frame(HELLO) + b"\xff\xff\xff\xff" + b"{}" * 10
            result = run_host(HOST, stream, env=logs.env(), timeout=20)
            self.assertEqual(result.returncode, 0)
            self.assertEqual(len(result.frames), 1)
            with open(logs.log()) as f:
                self.assertIn("Message too long: 4294967295 bytes", f.read())

    def test_frame_beyond_the_cap_is_answered_and_the_session_goes_on(self):
        # 64 MiB is the cap; one byte more is read past and answered with an error.
        head = json.dumps(call("echo", ["big"], 7)).encode()
        body = head + b" " * (64 * 1024 * 1024 + 1 - len(head))
        for host in (HOST, HOST_2021):
            with self.subTest(host=host):
                result = run_host(host, frame(HELLO) + frame(body) + frame(call("echo", [1], 8)), timeout=120)
                self.assertEqual(result.returncode, 0)
                messages = result.messages()
                self.assertEqual([(m["type"], m.get("query_id")) for m in messages[1:]], [(11, 7), (3, 8)])
                self.assertEqual(messages[1]["error_descr"], "Message too long")

    def test_body_cut_short_is_the_end(self):
        stream = frame(HELLO) + struct.pack("=I", 100) + b'{"type":0}'
        result = run_host(HOST, stream)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(len(result.frames), 1)

    def test_log_file_is_not_followed_or_taken_from_others(self):
        with LogDir() as logs:
            target = os.path.join(logs.path, "precious.txt")
            with open(target, "w") as f:
                f.write("keep me")
            os.symlink(target, logs.log())
            run_host(HOST, [HELLO], env=logs.env())
            with open(target) as f:
                self.assertEqual(f.read(), "keep me")
            os.unlink(logs.log())
            if os.geteuid() == 0:
                with open(logs.log(), "w") as f:
                    f.write("someone else's")
                os.chown(logs.log(), 65534, 65534)
                run_host(HOST, [HELLO], env=logs.env())
                with open(logs.log()) as f:
                    self.assertEqual(f.read(), "someone else's")

    def test_log_holds_messages_in_and_out(self):
        with LogDir() as logs:
            open(logs.log("nmhost-core-2021"), "w").close()
            run_host(HOST_2021, [{"type": 0}, call("echo", [], 1)], env=logs.env())
            with open(logs.log("nmhost-core-2021")) as f:
                lines = f.read().split("\n")
            self.assertEqual(lines[0], "Working...")
            self.assertEqual(lines[1], '{"type": 0}')
            self.assertEqual(lines[2], '{"retVal":true,"type":1}')
            self.assertEqual(json.loads(lines[4])["type"], 3)
            self.assertEqual(lines[-2:], ["stdin closed", ""])


class MemoryPressure(unittest.TestCase):
    """The host in a child whose address space is limited: every request is answered, with
    its reply or with the error "Out of memory", and the session goes on."""

    @staticmethod
    def run_limited(megabytes, inputs, host=HOST, timeout=180):
        limit = megabytes * 1024 * 1024

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        data = b"".join(frame(item) for item in inputs)
        proc = subprocess.run([host, "chrome-extension://probe/"], input=data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=limited, timeout=timeout)
        return proc.returncode, join_chunks(split_frames(proc.stdout))

    def test_every_call_is_answered_under_a_limited_address_space(self):
        code, messages = self.run_limited(500, [HELLO])
        if code != 0 or not messages:
            self.skipTest("the host does not start with 500 MB of address space (a sanitizer build)")
        big = 64 * 1024 * 1024
        answered_with_error = 0
        for host in (HOST, HOST_2021):
            for megabytes in (200, 350, 500, 2000):
                with self.subTest(host=host, megabytes=megabytes):
                    # A 64 MiB reply built from a small request, and a 48 MiB request echoed back.
                    code, messages = self.run_limited(megabytes, [
                        HELLO, call("repeat", ["a", big], 1), call("echo", ["b" * (48 * 1024 * 1024)], 2),
                        call("echo", [3], 3)], host=host)
                    self.assertEqual(code, 0)
                    answers = {m.get("query_id"): m for m in messages[1:]}
                    self.assertEqual(sorted(answers), [1, 2, 3], [(m["type"], m.get("query_id")) for m in messages])
                    for query, length in ((1, big), (2, 48 * 1024 * 1024)):
                        answer = answers[query]
                        if answer["type"] == 11:
                            self.assertEqual(answer["error_descr"], "Out of memory")
                            answered_with_error += 1
                        else:
                            self.assertEqual(answer["type"], 3)
                            value = answer["retVal"] if query == 1 else answer["retVal"][0]
                            self.assertEqual(len(value), length)
                    self.assertEqual(answers[3]["retVal"], [3])
        self.assertGreater(answered_with_error, 0, "no limit was tight enough to test the error path")


class Values(unittest.TestCase):
    def test_round_trip_through_the_host(self):
        date = {"date": {"year": 2024, "month": 12, "day": 31, "hour": 23, "minute": 59, "second": 58}}
        params = [MARKER + "QUJD", MARKER, MARKER + "QU\r\nJD", date, 2147483647, -7, 2.5, True, None, {},
                  18446744073709551615, "текст 𝄞"]
        result = run_host(HOST, [HELLO, call("roundTrip", params, 1)])
        answer = result.messages()[1]["retVal"]
        # QUJD is the Base64 of "ABC"; an unsigned value does not convert and comes back as
        # the empty value {}.
        expected = [MARKER + "QUJD", MARKER, MARKER + "QUJD", date, 2147483647, -7, 2.5, True, None, {},
                    {}, "текст 𝄞"]
        self.assertEqual(answer, expected)

    def test_binary_lines(self):
        # Python's base64 of bytes 0..95, in two lines of 64 characters, each with CR LF.
        text = base64.b64encode(bytes(range(96))).decode()
        result = run_host(HOST, [HELLO, call("binary", [96], 1), call("binary", [48], 2)])
        answers = [m["retVal"] for m in result.messages()[1:]]
        self.assertEqual(answers[0], MARKER + text[:64] + "\r\n" + text[64:] + "\r\n")
        self.assertEqual(answers[1], MARKER + base64.b64encode(bytes(range(48))).decode())

    def test_integer_beyond_32_bits_is_an_error(self):
        result = run_host(HOST, [HELLO, call("roundTrip", [2147483648], 3)])
        error = result.messages()[1]
        self.assertEqual((error["type"], error["error_descr"]), (11, "Unknown error"))


class Threads(unittest.TestCase):
    def test_callbacks_from_many_threads(self):
        # join_chunks raises if a frame lands inside another message's chunk run.
        result = run_host(HOST, [HELLO, call("storm", [8, 25, 300], 1), call("storm", [4, 3, 1100000], 2)],
                          timeout=120)
        callbacks = [m for m in result.messages() if m["type"] == 15]
        self.assertEqual(len(callbacks), 8 * 25 + 4 * 3)
        for c in callbacks:
            thread, _, payload = c["params"]
            self.assertEqual(payload, chr(ord("a") + thread) * len(payload))


if __name__ == "__main__":
    unittest.main()
