"""The host programs built for COM add-ins (typeComponent 1), installed in a folder of their own
and driven through the framing client as a browser drives them. The test COM add-in is the
library beside the program; the per-user registry lives in a temporary folder."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))

import hosttest_support as hs  # noqa: E402

COM_ADDIN = hs.build_path("lib", "libcom_test_addin.so")
COMPONENT = "libcom_test_addin.so"
PROGRAMS = [
    # program, the deliverable it stands for, generation
    ("LectorinChr" + hs.LIN + "Com", "LectorinChr" + hs.LIN, 2024),
    ("StribbonChr" + hs.LIN + "Com", "StribbonChr" + hs.LIN, 2021),
]


def write_allow_list(registry, program, progids):
    """HKEY_CURRENT_USER\\Software\\Tessary\\<program>, "AllowedProgIDs", written as the registry
    keeps it: one folder per key (lower case), the value a line "<name> <type> <hex>" with
    REG_SZ (1) as UTF-16LE with its terminator."""
    folder = os.path.join(registry, "hkcu", "software", "tessary", program.lower())
    os.makedirs(folder, exist_ok=True)
    data = ("|".join(progids) + "\0").encode("utf-16-le").hex()
    with open(os.path.join(folder, ".values"), "w") as f:
        f.write("AllowedProgIDs 1 %s\n" % data)


class Session:
    def __init__(self, program, env, generation):
        self.host = hs.LiveHost(program, env=env)
        self.query = 0
        self.host.send({"type": 0, "version": "8.3.24", "userAgent": "Mozilla/5.0 Chrome/120"})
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


class ComHostTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="nmhost-com-")
        self.registry = os.path.join(self.root, "registry")
        os.makedirs(self.registry)
        self.log = os.path.join(self.root, "calls.txt")
        open(self.log, "w").close()

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def env(self):
        return {"TESSARY_REGISTRY": self.registry, "COM_TEST_ADDIN_LOG": self.log, "DISPLAY": "",
                "WAYLAND_DISPLAY": "", "LANG": "ru_RU.UTF-8"}

    def calls(self):
        with open(self.log) as f:
            lines = f.read().split("\n")[:-1]
        open(self.log, "w").close()
        return lines

    def install(self, program, with_library=True):
        if with_library:
            return hs.install_host(self.root, program, COM_ADDIN, COMPONENT)
        folder = os.path.join(self.root, "bare dir", program)
        os.makedirs(folder)
        target = os.path.join(folder, program)
        shutil.copy2(hs.build_path("bin", program), target)
        return target

    def test_library_beside_the_program_registers_its_classes(self):
        for program, deliverable, generation in PROGRAMS:
            with self.subTest(program):
                shutil.rmtree(self.registry)
                os.makedirs(self.registry)
                write_allow_list(self.registry, deliverable,
                                 ["AddIn.Full", "AddIn.NoInit", "AddIn.LocaleOnly", "AddIn.EmptyInfo"])
                session = Session(self.install(program), self.env(), generation)
                self.calls()
                # A name that is not registered: the library beside the program is loaded,
                # registers itself per user and names its classes in string 100.
                answer = session.call(session.service, "loadAddIn", ["Vorn"])[-1]
                self.assertEqual(answer["retVal"]["retVal"], True, answer)
                self.assertEqual(answer["retVal"]["classes_name"],
                                 ["Vorn.TestComFull", "Vorn.TestComNoInit", "Vorn.TestComLocaleOnly",
                                  "Vorn.TestComEmptyInfo"])
                record = self.calls()
                self.assertEqual(record[0], "DllInstall 1 user")
                self.assertEqual([line for line in record if line.startswith("Create")],
                                 ["Create Full", "Create NoInit", "Create LocaleOnly", "Create EmptyInfo"])
                # Now registered: the ProgID is the class text.
                answer = session.call(session.service, "loadAddIn", ["AddIn.Full"])[-1]
                self.assertEqual(answer["retVal"]["classes_name"], ["AddIn.Full.TestComFull"])
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_connecting_in_both_generations(self):
        # The add-in's record while loading, worked out from the connection steps by hand.
        expected = {
            2024: {
                "AddIn.Full": ["Create Full", "Init host", "SetUserLanguage ru", "Released IUserLanguage", "GetInfo",
                               "RegisterExtensionAs"],
                "AddIn.NoInit": ["Create NoInit", "RegisterExtensionAs"],
                "AddIn.LocaleOnly": ["Create LocaleOnly", "Init host", "SetLocale ru_RU", "Released ILocale",
                                     "GetInfo", "RegisterExtensionAs"],
            },
            2021: {
                # no language while connecting; the locale right after
                "AddIn.Full": ["Create Full", "Init host", "SetLocale ru_RU", "Released ILocale", "GetInfo",
                               "RegisterExtensionAs"],
                "AddIn.NoInit": ["Create NoInit", "RegisterExtensionAs"],
                "AddIn.LocaleOnly": ["Create LocaleOnly", "Init host", "SetLocale ru_RU", "Released ILocale",
                                     "GetInfo", "RegisterExtensionAs"],
            },
        }
        for program, deliverable, generation in PROGRAMS:
            with self.subTest(program):
                write_allow_list(self.registry, deliverable, ["AddIn.Full", "AddIn.NoInit", "AddIn.LocaleOnly"])
                path = self.install(program)
                session = Session(path, self.env(), generation)
                session.call(session.service, "loadAddIn", ["Register"])  # the library registers itself
                session.call(session.service, "setLocale", ["ru_RU"])
                for progid, record in expected[generation].items():
                    self.calls()
                    answer = session.call(session.service, "loadAddIn", [progid])[-1]
                    self.assertEqual(answer["retVal"]["retVal"], True, answer)
                    self.assertEqual(self.calls(), record, progid)
                    key = answer["retVal"]["classes_name"][0]
                    site = session.call(session.service, "createInstance", [key])[-1]["retVal"]
                    self.assertIs(site["AddnInfo"]["AutoFill"], True)  # still loaded without Init
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "host dir"))

    def test_unregistered_or_not_allowed_is_invalid_arguments(self):
        for program, deliverable, generation in PROGRAMS:
            with self.subTest(program):
                write_allow_list(self.registry, deliverable, ["AddIn.Nowhere"])
                session = Session(self.install(program, with_library=False), self.env(), generation)
                for name in ("AddIn.Nowhere", "AddIn.Full"):
                    answer = session.call(session.service, "loadAddIn", [name])[-1]
                    self.assertEqual(answer["type"], 11, answer)
                    self.assertEqual(answer["error_descr"], "Invalid arguments")
                self.assertEqual(session.close(), 0)
                shutil.rmtree(os.path.join(self.root, "bare dir"))

    def test_calls_by_name_and_done(self):
        for program, deliverable, generation in PROGRAMS:
            with self.subTest(program):
                write_allow_list(self.registry, deliverable, ["AddIn.Full", "AddIn.NoInit", "AddIn.LocaleOnly",
                                                              "AddIn.EmptyInfo"])
                session = Session(self.install(program), self.env(), generation)
                session.call(session.service, "loadAddIn", ["Register"])
                answer = session.call(session.service, "loadAddIn", ["AddIn.Full"])[-1]
                key = answer["retVal"]["classes_name"][0]
                site = session.call(session.service, "createInstance", [key])[-1]["retVal"]["cls_id"]
                replies = session.call(site, "callExt", ["CallHost", "AddError", 1000, "Source", "Text", 5])
                # The callback reaches the page before the answer; Invoke answered 1.
                self.assertEqual([(m["method"], m["params"]) for m in replies if m["type"] == 15],
                                 [("addError", [1000, "Source", "Text", 5])])
                self.assertEqual(replies[-1]["retVal"], "00000001 id 5")
                twice = session.call(site, "callExt", ["Twice", 21])[-1]
                self.assertEqual(twice["params"], ["Twice", 42])  # by hand: 2 x 21, back by reference
                self.calls()
                self.assertEqual(session.call(site, "done", [])[-1]["type"], 3)
                self.assertEqual(self.calls(), ["Released ILanguageExtender", "Done", "Released IInitDone",
                                                "Released IUnknown", "Destroy", "DllCanUnloadNow S_FALSE"])
                self.assertEqual(session.close(), 0)
                # The sites made ahead for the other classes are ended when the loop ends.
                ended = self.calls()
                self.assertEqual(ended.count("Done"), 3)
                self.assertEqual(ended[-1], "DllCanUnloadNow S_OK")
                shutil.rmtree(os.path.join(self.root, "host dir"))


if __name__ == "__main__":
    unittest.main()
