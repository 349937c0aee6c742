"""The Linux host programs as a browser starts them: installed in a folder of their own with
the add-in library beside them, driven through standard input and output."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import hosttest_support as hs

TEST_ADDIN = hs.build_path("lib", "libnmhost_test_addin.so")
GENERATION_ADDIN = hs.build_path("lib", hs.GENERATION_COMPONENT)
RECOGNITION_ADDIN = hs.build_path("lib", hs.RECOGNITION_COMPONENT)

PROGRAMS = [
    # program, its add-in library's name, its generation
    (hs.GENERATION_HOST, hs.GENERATION_COMPONENT, 2021),
    (hs.RECOGNITION_HOST, hs.RECOGNITION_COMPONENT, 2024),
]


class Session:
    """A host with hello and a service of its own; the 2021 hosts need the service named."""

    def __init__(self, program, env=None):
        self.host = hs.LiveHost(program, env=env)
        self.query = 0
        self.host.send({"type": 0, "version": "8.3.24", "userAgent": "Mozilla/5.0 Chrome/120"})
        self.host.until(lambda m: m.get("type") == 1)
        self.host.send({"type": 4, "create": "AddInServiceEx", "query_id": 0})
        self.service = self.host.until(lambda m: m.get("type") == 5)[-1]["cls_id"]

    def call(self, target, method, params, timeout=60):
        """The messages up to the answer of the call: callbacks first, the reply or error last."""
        self.query += 1
        query = self.query
        self.host.send({"type": 2, "cls_id": target, "method": method, "params": params, "query_id": query})
        return self.host.until(lambda m: m.get("type") in (3, 11) and m.get("query_id") == query, timeout)

    def load(self, name="Addin"):
        replies = self.call(self.service, "loadAddIn", [name, "ignored"])
        answer = replies[-1]
        if answer["type"] != 3 or answer["retVal"] is False:
            raise AssertionError("loadAddIn: %r" % answer)
        return answer["retVal"]["classes_name"], replies

    def create(self, key):
        answer = self.call(self.service, "createInstance", [key])[-1]
        if answer["type"] != 3:
            raise AssertionError("createInstance: %r" % answer)
        return answer["retVal"]["cls_id"]

    def close(self):
        return self.host.close()


class LinuxHostTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="nmhost-linux-")
        self.log = os.path.join(self.root, "addin-calls.txt")
        open(self.log, "w").close()

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def install(self, program, library, component):
        return hs.install_host(self.root, program, library, component)

    def env(self, config="", display=None):
        env = {"NMHOST_TEST_ADDIN": config, "NMHOST_TEST_ADDIN_LOG": self.log}
        if display is None:
            env["DISPLAY"] = ""
            env["WAYLAND_DISPLAY"] = ""
        else:
            env["DISPLAY"] = display
            # Sanitizer builds: the toolkit keeps some memory until the end.
            env["LSAN_OPTIONS"] = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                  "lsan_toolkit.supp")
        return env

    def calls(self):
        with open(self.log) as f:
            return f.read().split("\n")[:-1]

    def test_generation_addin_pictures_read_back(self):
        # CodeType numbers and values as the add-in's own tests read them back with ZXingReader.
        cases = [
            (1, "4006381333931", 300, 150, "EAN-13", "4006381333931"),
            (16, "Hello QR", 300, 300, "QRCode", "Hello QR"),
        ]
        program = self.install(hs.GENERATION_HOST, GENERATION_ADDIN, hs.GENERATION_COMPONENT)
        session = Session(program, env=self.env())
        classes, replies = session.load("Stribbon")
        self.assertEqual(classes, ["Stribbon.Barcode"])  # "Barcode" is what the add-in registers
        self.assertEqual([m.get("method") for m in replies], ["registerClassName", "loadAddIn"])
        site = session.create("Stribbon.Barcode")
        for code_type, value, width, height, fmt, text in cases:
            with self.subTest(fmt):
                for name, prop in (("CodeType", code_type), ("CodeValue", value), ("Width", width),
                                   ("Height", height)):
                    self.assertEqual(session.call(site, "setPropertyValue", [name, prop])[-1]["type"], 3)
                answer = session.call(site, "callExt", ["GetBarcode"])[-1]
                self.assertEqual(answer["type"], 3, answer)
                png = hs.decode_binary(answer["retVal"])
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                path = os.path.join(self.root, "%s.png" % code_type)
                with open(path, "wb") as f:
                    f.write(png)
                self.assertEqual(hs.zxing_read(path), (fmt, text))
        self.assertEqual(session.close(), 0)

    def test_big_reply_is_chunked_and_joins(self):
        # 300000 three-byte characters: 900000 bytes of UTF-8 plus the envelope, twice over
        # in the reply (params and retVal) - above the 1048566-byte limit of one message.
        for program_name, component, _ in PROGRAMS:
            with self.subTest(program_name):
                program = self.install(program_name, TEST_ADDIN, component)
                session = Session(program, env=self.env())
                session.load()
                site = session.create("Addin.TestExt")
                answer = session.call(site, "callExt", ["Repeat", "\u20ac", 300000])[-1]
                self.assertEqual(answer["retVal"], "\u20ac" * 300000)
                self.assertTrue(any(len(f) and b'"type":17' in f.replace(b" ", b"").replace(b"\t", b"")
                                    for f in session.host.frames))
                self.assertTrue(all(len(f) <= 1024 * 1024 for f in session.host.frames))
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_objects_are_released_when_the_loop_ends(self):
        for program_name, component, _ in PROGRAMS:
            for ending in ("end message", "end of input"):
                with self.subTest(program=program_name, ending=ending):
                    open(self.log, "w").close()
                    program = self.install(program_name, TEST_ADDIN, component)
                    session = Session(program, env=self.env())
                    session.load()
                    session.create("Addin.TestExt")
                    session.create("Addin.TestExt")
                    if ending == "end message":
                        session.host.send({"type": 12})
                    self.assertEqual(session.close(), 0)
                    calls = self.calls()
                    # two connected objects (the site made ahead, then a new one): each is ended
                    self.assertEqual(calls.count("Done"), 2, calls)
                    self.assertEqual(calls.count("DestroyObject"), 2, calls)
                    shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_a_reader_that_closes_the_output_ends_nothing_early(self):
        # The browser closes the port while calls still come: the replies cannot be written,
        # the program goes on reading, and at the end of input it ends its add-in objects.
        for program_name, component, _ in PROGRAMS:
            with self.subTest(program_name):
                open(self.log, "w").close()
                program = self.install(program_name, TEST_ADDIN, component)
                session = Session(program, env=self.env())
                session.load()
                site = session.create("Addin.TestExt")
                host = session.host
                host.proc.stdout.close()
                for query in range(100, 300):
                    host.send({"type": 2, "cls_id": site, "method": "callExt", "params": ["Sum", query, 1],
                               "query_id": query})
                host.proc.stdin.close()
                self.assertEqual(host.proc.wait(60), 0, "the program ended by a signal or an error")
                host.proc.stderr.close()
                calls = self.calls()
                self.assertEqual(calls.count("Done"), 1, calls)
                self.assertEqual(calls.count("DestroyObject"), 1, calls)
                shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_message_boxes_without_a_display(self):
        for program_name, component, _ in PROGRAMS:
            with self.subTest(program_name):
                program = self.install(program_name, TEST_ADDIN, component)
                session = Session(program, env=self.env())
                session.load()
                site = session.create("Addin.TestExt")
                # No box can be shown: a confirmation is not a Yes, an alert still answers true.
                self.assertIs(session.call(site, "callExt", ["Ask", "Proceed?"])[-1]["retVal"], False)
                self.assertIs(session.call(site, "callExt", ["Tell", "Done."])[-1]["retVal"], True)
                self.assertEqual(session.call(site, "callExt", ["Sum", 2, 3])[-1]["retVal"], 5)
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_confirmation_answered_under_xvfb(self):
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            self.skipTest("Xvfb or xdotool not installed")
        hs.prepare_font_cache()
        xvfb = hs.Xvfb()
        try:
            for program_name, component, _ in PROGRAMS:
                program = self.install(program_name, TEST_ADDIN, component)
                session = Session(program, env=self.env(display=xvfb.display))
                session.load()
                site = session.create("Addin.TestExt")
                # The dialog's mnemonics: alt+y chooses Yes, alt+n No, Escape closes it.
                for keys, expected in (("alt+y", True), ("alt+n", False), ("Escape", False)):
                    with self.subTest(program=program_name, keys=keys):
                        session.query += 1
                        query = session.query
                        session.host.send({"type": 2, "cls_id": site, "method": "callExt",
                                           "params": ["Ask", "100% sure?"], "query_id": query})
                        window = xvfb.wait_window(session.host.proc.pid, process=session.host.proc)
                        answered = xvfb.xdotool("windowfocus", "--sync", window, "key", keys)
                        self.assertEqual(answered.returncode, 0, answered.stderr)
                        reply = session.host.until(lambda m: m.get("query_id") == query and m.get("type") == 3)
                        self.assertIs(reply[-1]["retVal"], expected)
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "host dir"))
        finally:
            xvfb.close()

    def test_a_window_that_comes_late_is_waited_for(self):
        # On a cold, loaded machine the first dialog can take longer than 20 s; here the test
        # add-in waits 25 s before it asks, and the window is still found and answered.
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            self.skipTest("Xvfb or xdotool not installed")
        hs.prepare_font_cache()
        xvfb = hs.Xvfb()
        try:
            program_name, component, _ = PROGRAMS[1]
            program = self.install(program_name, TEST_ADDIN, component)
            session = Session(program, env=self.env(config="askDelay=25", display=xvfb.display))
            session.load()
            site = session.create("Addin.TestExt")
            session.host.send({"type": 2, "cls_id": site, "method": "callExt", "params": ["Ask", "Late?"],
                               "query_id": 900})
            window = xvfb.wait_window(session.host.proc.pid, process=session.host.proc)
            self.assertEqual(xvfb.xdotool("windowfocus", "--sync", window, "key", "alt+y").returncode, 0)
            reply = session.host.until(lambda m: m.get("query_id") == 900 and m.get("type") == 3)
            self.assertIs(reply[-1]["retVal"], True)
            self.assertEqual(session.close(), 0)

            # A program that ends without a window is reported at once, not after the wait.
            gone = subprocess.Popen(["true"])
            gone.wait()
            started = time.monotonic()
            with self.assertRaisesRegex(AssertionError, "ended with code 0 before showing a window"):
                xvfb.wait_window(gone.pid, process=gone)
            self.assertLess(time.monotonic() - started, 10)
        finally:
            xvfb.close()

    def test_recognition_addin_reads_a_picture(self):
        if not os.path.exists(RECOGNITION_ADDIN):
            self.skipTest("skipped: library not built (%s)" % RECOGNITION_ADDIN)
        picture = os.path.join(self.root, "ean13.png")
        # zint draws the EAN-13 of 400638133393 (check digit 1 by hand, 4006381333931).
        subprocess.run(["zint", "-b", "13", "-d", "400638133393", "--scale=3", "-o", picture], check=True,
                       timeout=60)
        program = self.install(hs.RECOGNITION_HOST, RECOGNITION_ADDIN, hs.RECOGNITION_COMPONENT)
        session = Session(program, env=self.env())
        classes, _ = session.load("Lectorin")
        self.assertEqual(classes, ["Lectorin.AddInNativeExtension"])
        site = session.create("Lectorin.AddInNativeExtension")
        self.assertEqual(session.call(site, "callExt", ["Version"])[-1]["retVal"], "2.1.0.4")
        answer = session.call(site, "callExt", ["RecognizeBarcodes", picture, 1], timeout=120)[-1]
        self.assertEqual(answer["type"], 3, answer)
        self.assertIn("4006381333931", answer["retVal"])
        self.assertEqual(session.close(), 0)


if __name__ == "__main__":
    unittest.main()
