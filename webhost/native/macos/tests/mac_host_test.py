"""StribbonChrMac64 as a browser starts it: installed in a folder of its own with
"libStribbonNativeMac64_10_0_2_4.dylib" beside it (the Linux generation library, or a test
add-in, under that name), driven through the framing client. Alerts are the recorded ones of
the macOS stand-in."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))

import hosttest_support as hs  # noqa: E402
import nmhost_client  # noqa: E402

PROGRAM = "StribbonChrMac64"
COMPONENT = "libStribbonNativeMac64_10_0_2_4.dylib"
LOG_FILE = "/tmp/StribbonChrMac64.txt"
GENERATION_ADDIN = hs.build_path("lib", os.environ.get("TESSARY_GENERATION_COMPONENT", hs.GENERATION_COMPONENT))
TEST_ADDIN = hs.build_path("lib", "libnmhost_test_addin.so")
NONAMES_ADDIN = hs.build_path("lib", "libnmhost_test_addin_nonames.so")
HELLO = {"type": 0, "version": "8.3.24", "userAgent": "Mozilla/5.0 Safari/605"}


class Session:
    def __init__(self, program, env):
        self.host = hs.LiveHost(program, env=env)
        self.query = 0
        self.host.send(HELLO)
        self.host.until(lambda m: m.get("type") == 1)
        self.host.send({"type": 4, "create": "AddInServiceEx", "query_id": 0})
        self.service = self.host.until(lambda m: m.get("type") == 5)[-1]["cls_id"]

    def call(self, target, method, params):
        self.query += 1
        query = self.query
        self.host.send({"type": 2, "cls_id": target, "method": method, "params": params, "query_id": query})
        return self.host.until(lambda m: m.get("type") in (3, 11) and m.get("query_id") == query)

    def close(self):
        return self.host.close()


class MacHostTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="nmhost-mac-")
        self.calls_log = os.path.join(self.root, "addin-calls.txt")
        self.alerts = os.path.join(self.root, "alerts.txt")
        open(self.calls_log, "w").close()

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self, **extra):
        env = {"NMHOST_TEST_ADDIN": "", "NMHOST_TEST_ADDIN_LOG": self.calls_log, "TESSARY_MAC_ALERT_LOG": self.alerts,
               "LANG": "ru_RU.UTF-8"}
        env.update(extra)
        return env

    def install(self, library):
        return hs.install_host(self.root, PROGRAM, library, COMPONENT)

    def calls(self):
        with open(self.calls_log) as f:
            lines = f.read().split("\n")[:-1]
        open(self.calls_log, "w").close()
        return lines

    def test_no_argument_exits_with_1(self):
        result = nmhost_client.run_host(hs.build_path("bin", PROGRAM), [HELLO], args=())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")

    def test_hello_naming_neither_browser(self):
        result = nmhost_client.run_host(hs.build_path("bin", PROGRAM), [HELLO, {"type": 12}])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(len(result.frames), 1)
        # The 2021 compact writer, trailing line breaks removed.
        self.assertEqual(result.frames[0], b'{"retVal":true,"type":1}')

    def test_log_only_when_the_file_exists(self):
        if os.path.exists(LOG_FILE):
            self.skipTest("%s exists already; not touched" % LOG_FILE)
        try:
            result = nmhost_client.run_host(hs.build_path("bin", PROGRAM), [HELLO])
            self.assertEqual(result.returncode, 0)
            self.assertFalse(os.path.exists(LOG_FILE))  # not made when missing
            with open(LOG_FILE, "w") as f:
                f.write("old text\n")
            result = nmhost_client.run_host(hs.build_path("bin", PROGRAM), [HELLO])
            self.assertEqual(result.returncode, 0)
            with open(LOG_FILE) as f:
                log = f.read()
            self.assertNotIn("old text", log)  # emptied when opened
            self.assertIn("Working...", log)
            self.assertIn(json.dumps(HELLO) + "\n", log)  # the incoming text as it came
            self.assertIn('{"retVal":true,"type":1}\n', log)  # and the reply
            self.assertIn("stdin closed", log)
        finally:
            if os.path.exists(LOG_FILE):
                os.remove(LOG_FILE)

    def test_generation_library_announces_its_class(self):
        if not os.path.exists(GENERATION_ADDIN):
            self.skipTest("generation library not built")
        session = Session(self.install(GENERATION_ADDIN), self.env())
        replies = session.call(session.service, "loadAddIn", ["Stribbon", "ignored"])
        # "CBarcode" registers the extension name "Barcode"; no "AddIn." prefix on macOS.
        self.assertEqual([m.get("method") for m in replies], ["registerClassName", "loadAddIn"])
        self.assertEqual(replies[0]["params"], ["Stribbon.Barcode"])
        self.assertEqual(replies[-1]["retVal"]["classes_name"], ["Stribbon.Barcode"])
        site = session.call(session.service, "createInstance", ["Stribbon.Barcode"])[-1]["retVal"]
        self.assertIs(site["AddnInfo"]["AutoFill"], True)
        self.assertEqual(session.close(), 0)

    def test_capabilities_1_and_the_locale_after_connecting(self):
        session = Session(self.install(TEST_ADDIN), self.env())
        session.call(session.service, "setLocale", ["de_DE"])
        self.calls()
        answer = session.call(session.service, "loadAddIn", ["Test", "here"])[-1]
        self.assertEqual(answer["retVal"]["classes_name"], ["Test.TestExt"])
        # The 2021 steps: capabilities 1, no language while connecting, SetLocale right after.
        self.assertEqual(self.calls(), ["GetClassNames", "GetClassObject CTest", "SetPlatformCapabilities 1", "Init",
                                        "setMemManager", "SetLocale de_DE", "GetInfo", "RegisterExtensionAs"])
        self.assertEqual(session.close(), 0)

    def test_program_path_beyond_the_buffer_answers_false_without_a_log_line(self):
        if os.path.exists(LOG_FILE):
            self.skipTest("%s exists already; not touched" % LOG_FILE)
        # _NSGetExecutablePath gets a buffer of 1025 bytes: a longer program path cannot be told.
        folder = self.root
        while len(folder) < 1100:
            folder = os.path.join(folder, "d" * 60)
        os.makedirs(folder)
        program = os.path.join(folder, PROGRAM)
        shutil.copy2(hs.build_path("bin", PROGRAM), program)
        shutil.copy2(TEST_ADDIN, os.path.join(folder, COMPONENT))
        try:
            with open(LOG_FILE, "w"):
                pass
            session = Session(program, self.env())
            answer = session.call(session.service, "loadAddIn", ["Test", "here"])
            self.assertEqual([m.get("type") for m in answer], [3])  # no class announced
            self.assertIs(answer[-1]["retVal"], False)
            self.assertEqual(self.calls(), [])  # the library was never opened
            self.assertEqual(session.close(), 0)
            with open(LOG_FILE) as f:
                log = f.read().split("\n")
            self.assertIn("stdin closed", log)
            self.assertNotIn("Failed load addin", log)
            self.assertEqual([line for line in log if line.startswith("Load ")], [])
        finally:
            if os.path.exists(LOG_FILE):
                os.remove(LOG_FILE)

    def test_library_without_class_names_uses_its_full_path(self):
        program = self.install(NONAMES_ADDIN)
        library = os.path.join(os.path.dirname(program), COMPONENT)
        session = Session(program, self.env())
        answer = session.call(session.service, "loadAddIn", ["", "here"])[-1]
        self.assertEqual(answer["retVal"]["classes_name"], ["TestExt"])  # an empty name: the extension alone
        self.assertEqual(self.calls()[0], "GetClassObject " + library)
        self.assertEqual(session.close(), 0)

    def test_alert_and_confirmation_as_recorded(self):
        cases = [
            # method, response chosen (0 default, 1 alternate), the answer, the alert record
            ("Ask", "0", True, "|Proceed?|Yes|No|-|1"),
            ("Ask", "1", False, "|Proceed?|Yes|No|-|1"),
            ("Tell", "1", True, "|Proceed?|-|-|-|1"),
        ]
        for method, response, expected, record in cases:
            with self.subTest(method=method, response=response):
                if os.path.exists(self.alerts):
                    os.remove(self.alerts)
                session = Session(self.install(TEST_ADDIN), self.env(TESSARY_MAC_ALERT_RESPONSE=response))
                session.call(session.service, "loadAddIn", ["Test", "here"])
                site = session.call(session.service, "createInstance", ["Test.TestExt"])[-1]["retVal"]["cls_id"]
                self.assertIs(session.call(site, "callExt", [method, "Proceed?"])[-1]["retVal"], expected)
                with open(self.alerts) as f:
                    self.assertEqual(f.read().split("\n")[:-1], [record])
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_message_for_an_unknown_object_is_dropped(self):
        session = Session(self.install(TEST_ADDIN), self.env())
        session.host.send({"type": 2, "cls_id": 4242, "method": "loadAddIn", "params": ["Test", "here"],
                           "query_id": 99})
        answer = session.call(session.service, "init", [])
        # Nothing answered the dropped message; the next call is answered as usual.
        self.assertEqual([m.get("query_id") for m in answer], [1])
        self.assertEqual(session.close(), 0)


if __name__ == "__main__":
    unittest.main()
