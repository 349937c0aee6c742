"""End-to-end sessions in real browsers: a test extension talks to the host programs through
connectNative and posts its transcript to an HTTP sink on 127.0.0.1. Every browser runs
headless, with a fresh profile, a dead proxy for anything but loopback, and a time limit."""

import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

import hosttest_support as hs

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_DIR = os.path.join(HERE, "browser")
GENERATION_ADDIN = hs.build_path("lib", hs.GENERATION_COMPONENT)
RECOGNITION_ADDIN = hs.build_path("lib", hs.RECOGNITION_COMPONENT)
GECKO_ID = "nmhost-test@tessary.example"
BROWSER_LIMIT = 60  # seconds a browser may run before it is killed
BIG_TEXT = "\u0416" * 600000  # 1.2 MB of UTF-8: its reply goes out in chunks

with open(os.path.join(BROWSER_DIR, "chromium_key.txt")) as f:
    CHROMIUM_KEY = f.read().strip()


def chromium_extension_id(key):
    """Chromium's id of an extension: the first 32 hex digits of the SHA-256 of its public
    key, each digit written as the letter a-p."""
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


class Sink:
    """An HTTP server on 127.0.0.1 that keeps the first JSON body posted to it."""

    def __init__(self):
        self.body = None
        self.event = threading.Event()
        sink = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                data = self.rfile.read(length)
                if sink.body is None:
                    sink.body = json.loads(data.decode("utf-8"))
                    sink.event.set()
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "POST")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/transcript" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def call(query, method, params, target="$service", **extra):
    step = {"send": {"type": 2, "cls_id": target, "method": method, "params": params, "query_id": query},
            "until": {"types": [3, 11]}}
    step.update(extra)
    return step


def opening_steps(locale="ru_RU"):
    return [
        {"send": {"type": 0, "version": "8.3.24", "userAgent": "browser test"}, "until": {"types": [1], "any": True}},
        {"send": {"type": 4, "create": "AddInServiceEx", "query_id": 1}, "until": {"types": [5]}},
        call(2, "setLocale", [locale]),
    ]


def closing_steps():
    return [{"send": {"type": 10, "cls_id": "$site"}}, {"send": {"type": 12}}]


def generation_steps():
    steps = opening_steps()
    steps.append(call(3, "loadAddIn", ["Stribbon", "here"]))
    steps.append(call(4, "createInstance", ["Stribbon.Barcode"], saveSite="site"))
    query = 10
    # CodeType numbers and values as the add-in's own tests read them back with ZXingReader.
    for code_type, value, width, height in ((1, "4006381333931", 300, 150), (16, "Hello QR", 300, 300)):
        for name, prop in (("CodeType", code_type), ("CodeValue", value), ("Width", width), ("Height", height)):
            steps.append(call(query, "setPropertyValue", [name, prop], target="$site"))
            query += 1
        steps.append(call(100 + code_type, "callExt", ["GetBarcode"], target="$site"))
    steps.append(call(200, "callExt", ["FontAt", "x"], target="$site"))  # answered with an addError event
    steps.append(call(201, "setPropertyValue", ["CodeValue", BIG_TEXT], target="$site"))
    steps.append(call(202, "getPropertyValue", ["CodeValue"], target="$site"))
    steps.append(call(203, "callExt", ["Sum", 1], target="$site"))  # no such method
    return steps + closing_steps()


def recognition_steps(picture):
    steps = opening_steps()
    steps.append(call(3, "loadAddIn", ["Lectorin", "here"]))
    steps.append(call(4, "createInstance", ["Lectorin.AddInNativeExtension"], saveSite="site"))
    steps.append(call(5, "callExt", ["Version"], target="$site"))
    steps.append(call(6, "callExt", ["RecognizeBarcodes", picture, 1], target="$site"))
    return steps + closing_steps()


def addin_session_steps():
    steps = opening_steps()
    steps.append(call(3, "loadAddIn", ["Addin", "here"]))
    steps.append(call(4, "createInstance", ["Addin.TestExt"], saveSite="site"))
    steps.append(call(5, "callExt", ["Events"], target="$site"))
    steps.append(call(6, "callExt", ["Ask", "Proceed?"], target="$site"))
    steps.append(call(7, "callExt", ["Repeat", "\u20ac", 400000], target="$site"))
    steps.append(call(8, "callExt", ["Platform"], target="$site"))
    return steps + closing_steps()


def write_extension(folder, kind, host_name, sink_url, steps):
    os.makedirs(folder)
    config = {"host": host_name, "sink": sink_url, "steps": steps, "timeoutMs": (BROWSER_LIMIT - 10) * 1000}
    with open(os.path.join(BROWSER_DIR, "session.js")) as f:
        session = f.read()
    with open(os.path.join(folder, "background.js"), "w") as f:
        f.write("const config = %s;\n%s" % (json.dumps(config), session))
    if kind == "chromium":
        manifest = {"manifest_version": 3, "name": "nmhost test", "version": "1.0", "key": CHROMIUM_KEY,
                    "background": {"service_worker": "background.js"}, "permissions": ["nativeMessaging"],
                    "host_permissions": ["http://127.0.0.1/*"]}
    else:
        manifest = {"manifest_version": 2, "name": "nmhost test", "version": "1.0",
                    "background": {"scripts": ["background.js"]},
                    "permissions": ["nativeMessaging", "http://127.0.0.1/*"],
                    "browser_specific_settings": {"gecko": {"id": GECKO_ID}}}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def host_manifest(path, name, program, kind):
    manifest = {"name": name, "description": "nmhost test host", "path": program, "type": "stdio"}
    if kind == "chromium":
        manifest["allowed_origins"] = ["chrome-extension://%s/" % chromium_extension_id(CHROMIUM_KEY)]
    else:
        manifest["allowed_extensions"] = [GECKO_ID]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(manifest, f)


FIREFOX_PREFS = {
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "app.update.enabled": False,
    "app.update.auto": False,
    "app.normandy.enabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.unified": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.newtabpage.enabled": False,
    "browser.aboutwelcome.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/",
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    # Everything but loopback goes to a closed port.
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
    "network.proxy.no_proxies_on": "127.0.0.1",
    "network.proxy.allow_hijacking_localhost": False,
}


class BrowserSessionTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="nmhost-browser-")
        self.sink = Sink()

    def tearDown(self):
        self.sink.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def run_browser(self, command, env):
        # No display: the host's message boxes cannot be shown. The browser is killed, so its
        # temporary folders go under this test's own, which tearDown removes.
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TMPDIR": self.root,
                    "NMHOST_TEST_ADDIN": "", "NMHOST_TEST_ADDIN_LOG": ""}
        full_env.update(env)
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=full_env,
                                start_new_session=True)
        try:
            got = self.sink.event.wait(BROWSER_LIMIT)
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            _, err = proc.communicate(timeout=30)
        if not got:
            self.fail("no transcript within %d s; browser said:\n%s" % (BROWSER_LIMIT, err.decode("utf-8", "replace")[-3000:]))
        return self.sink.body

    def chromium(self, host_name, program, steps):
        binary = shutil.which("chromium")
        if not binary:
            self.skipTest("chromium not installed")
        profile = os.path.join(self.root, "chromium-profile")
        extension = os.path.join(self.root, "extension")
        write_extension(extension, "chromium", host_name, self.sink.url, steps)
        host_manifest(os.path.join(profile, "NativeMessagingHosts", host_name + ".json"), host_name, program,
                      "chromium")
        command = [binary, "--headless=new", "--user-data-dir=" + profile, "--load-extension=" + extension,
                   "--disable-extensions-except=" + extension,
                   "--disable-features=DisableLoadExtensionCommandLineSwitch",
                   "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--disable-default-apps",
                   "--metrics-recording-only", "--disable-domain-reliability", "--disable-breakpad",
                   "--disable-client-side-phishing-detection", "--no-pings", "--disable-gpu",
                   "--proxy-server=http://127.0.0.1:9",
                   "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        return self.run_browser(command, {"HOME": os.path.join(self.root, "home")})

    def firefox(self, host_name, program, steps):
        binary = shutil.which("firefox-esr") or shutil.which("firefox")
        if not binary:
            self.skipTest("firefox-esr not installed")
        home = os.path.join(self.root, "home")
        profile = os.path.join(self.root, "firefox-profile")
        os.makedirs(os.path.join(profile, "extensions"))
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in FIREFOX_PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        extension = os.path.join(self.root, "extension")
        write_extension(extension, "firefox", host_name, self.sink.url, steps)
        with zipfile.ZipFile(os.path.join(profile, "extensions", GECKO_ID + ".xpi"), "w") as xpi:
            for name in ("manifest.json", "background.js"):
                xpi.write(os.path.join(extension, name), name)
        host_manifest(os.path.join(home, ".mozilla", "native-messaging-hosts", host_name + ".json"), host_name,
                      program, "firefox")
        command = [binary, "--headless", "--no-remote", "--profile", profile, "about:blank"]
        return self.run_browser(command, {"HOME": home, "MOZ_CRASHREPORTER_DISABLE": "1"})

    def replies(self, transcript):
        self.assertEqual(transcript["errors"], [])
        return {step["send"].get("query_id"): step["got"] for step in transcript["steps"] if step["got"]}

    def check_generation(self, transcript):
        replies = self.replies(transcript)
        # registerClassName comes before the answer of loadAddIn.
        self.assertEqual([m.get("method") for m in replies[3]], ["registerClassName", "loadAddIn"])
        self.assertEqual(replies[3][0]["params"], ["Stribbon.Barcode"])
        self.assertEqual(replies[3][1]["retVal"], {"retVal": True, "classes_name": ["Stribbon.Barcode"]})
        self.assertTrue(replies[4][-1]["retVal"]["AddnInfo"]["AutoFill"])
        for query, fmt, text in ((101, "EAN-13", "4006381333931"), (116, "QRCode", "Hello QR")):
            answer = replies[query][-1]
            self.assertEqual(answer["type"], 3, answer)
            png = hs.decode_binary(answer["retVal"])
            path = os.path.join(self.root, "%d.png" % query)
            with open(path, "wb") as f:
                f.write(png)
            self.assertEqual(hs.zxing_read(path), (fmt, text))
        event, answer = replies[200][0], replies[200][-1]
        self.assertEqual((event["type"], event["method"]), (15, "addError"))
        self.assertEqual(event["params"][0], 1003)
        self.assertEqual(answer["type"], 3)
        big = replies[202][-1]
        self.assertEqual(big["retVal"], BIG_TEXT)
        self.assertGreater(transcript["chunkFrames"], 1)
        self.assertEqual(replies[203][-1]["error_descr"], "Method not found")

    def check_recognition(self, transcript):
        replies = self.replies(transcript)
        self.assertEqual([m.get("method") for m in replies[3]], ["registerClassName", "loadAddIn"])
        self.assertEqual(replies[5][-1]["retVal"], "2.1.0.4")
        self.assertIn("4006381333931", replies[6][-1]["retVal"])

    def check_test_addin(self, transcript):
        replies = self.replies(transcript)
        self.assertEqual([m.get("method") for m in replies[3]], ["registerClassName", "loadAddIn"])
        # The callbacks of the test add-in's Events method, in its order, before the reply.
        self.assertEqual([m.get("method") for m in replies[5]],
                         ["addError", "readValue", "writeValue", "registerProfileAs", "externalEvent",
                          "setStatusLine", "resetStatusLine", "callExt"])
        self.assertEqual(replies[5][4]["params"], ["Test", "\u0421\u043e\u0431\u044b\u0442\u0438\u0435", "data"])
        # No display for a box: the confirmation is not a Yes.
        self.assertIs(replies[6][-1]["retVal"], False)
        self.assertEqual(replies[7][-1]["retVal"], "\u20ac" * 400000)
        self.assertGreater(transcript["chunkFrames"], 1)
        # The hello's texts, application kind 2, the attachment interface without information.
        self.assertEqual(replies[8][-1]["retVal"], "8.3.24|browser test|2|null|-")

    def host_with_test_addin(self):
        return hs.install_host(self.root, hs.RECOGNITION_HOST, hs.build_path("lib", "libnmhost_test_addin.so"),
                               hs.RECOGNITION_COMPONENT)

    def generation_host(self):
        return hs.install_host(self.root, hs.GENERATION_HOST, GENERATION_ADDIN, hs.GENERATION_COMPONENT)

    def recognition_host(self):
        if not os.path.exists(RECOGNITION_ADDIN):
            self.skipTest("skipped: library not built (%s)" % RECOGNITION_ADDIN)
        picture = os.path.join(self.root, "ean13.png")
        # zint draws the EAN-13 of 400638133393 (check digit 1 by hand, 4006381333931).
        subprocess.run(["zint", "-b", "13", "-d", "400638133393", "--scale=3", "-o", picture], check=True,
                       timeout=60)
        program = hs.install_host(self.root, hs.RECOGNITION_HOST, RECOGNITION_ADDIN, hs.RECOGNITION_COMPONENT)
        return program, picture

    def test_chromium_generation(self):
        self.check_generation(self.chromium("com.tessary.nmhost_test", self.generation_host(), generation_steps()))

    def test_firefox_generation(self):
        self.check_generation(self.firefox("com.tessary.nmhost_test", self.generation_host(), generation_steps()))

    def test_chromium_2024_host_with_the_test_addin(self):
        self.check_test_addin(self.chromium("com.tessary.nmhost_test", self.host_with_test_addin(), addin_session_steps()))

    def test_firefox_2024_host_with_the_test_addin(self):
        self.check_test_addin(self.firefox("com.tessary.nmhost_test", self.host_with_test_addin(), addin_session_steps()))

    def test_chromium_recognition(self):
        program, picture = self.recognition_host()
        self.check_recognition(self.chromium("com.tessary.nmhost_test", program, recognition_steps(picture)))

    def test_firefox_recognition(self):
        program, picture = self.recognition_host()
        self.check_recognition(self.firefox("com.tessary.nmhost_test", program, recognition_steps(picture)))


if __name__ == "__main__":
    unittest.main()
