"""The i386 and the x86-64 recognition libraries over one fixed set of pictures: each is
driven by the probe host of its own build, and both give the same answers, line for line."""

import os
import struct
import subprocess
import tempfile
import unittest
import zlib

BUILD = os.environ.get("TESSARY_BUILD_DIR", "")
PEER = os.environ.get("TESSARY_PEER_BUILD_DIR", "")
CLASS = "CVornLectorinAddInNative"


def library(build):
    for name in ("libLectorinLin32_2_1_0_4.so", "libLectorinLin64_2_1_0_4.so"):
        path = os.path.join(build, "lib", name)
        if os.path.exists(path):
            return path
    return None


def png(path, width, height, pixel):
    """An 8-bit grey PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\0" + bytes(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def lcg(seed):
    state = seed
    while True:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield state >> 16


class ArchitecturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PEER or not library(PEER) or not os.path.exists(os.path.join(PEER, "bin", "addin-probe")):
            raise unittest.SkipTest("skipped: no x86-64 build beside this one (%s)" % PEER)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pictures = cls.make_pictures(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @staticmethod
    def make_pictures(root):
        pictures = []
        # zint's EAN-13 and UPC-A symbols, as PNG and TIFF, at two scales and rotated by 180.
        for value, symbology in (("590123412345", "13"), ("400638133393", "13"), ("03600029145", "34")):
            for scale, rotate, kind in ((2, 0, "png"), (3, 180, "tif"), (1, 0, "tif")):
                path = os.path.join(root, "%s_%d_%d.%s" % (value, scale, rotate, kind))
                subprocess.run(["zint", "-b", symbology, "-d", value, "--scale=%d" % scale, "--rotate=%d" % rotate,
                                "--filetype=" + kind.upper(), "-o", path], check=True, timeout=60,
                               stdout=subprocess.DEVNULL)
                pictures.append(path)
        # Sheets: white, white with one dark speck, a faint ramp, and grey noise.
        white = os.path.join(root, "white.png")
        png(white, 300, 400, lambda x, y: 255)
        speck = os.path.join(root, "speck.png")
        png(speck, 300, 400, lambda x, y: 0 if 140 <= x < 146 and 200 <= y < 206 else 255)
        ramp = os.path.join(root, "ramp.png")
        png(ramp, 256, 256, lambda x, y: 128 + (x + y) // 4)
        noise = os.path.join(root, "noise.png")
        values = lcg(12345)
        table = [next(values) & 0xFF for _ in range(200 * 150)]
        png(noise, 200, 150, lambda x, y: table[y * 200 + x])
        return pictures + [white, speck, ramp, noise]

    @staticmethod
    def answers(build, picture):
        actions = ["call", "RecognizeBarcodes", picture, "int:1", "call", "RecognizeBarcodes", picture, "int:0",
                   "call", "IsEmptySheet", picture]
        out = subprocess.run([os.path.join(build, "bin", "addin-probe"), "--caps", "3", library(build), CLASS]
                             + actions, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return out.returncode, out.stdout.decode("utf-8", "replace").splitlines()

    def test_same_answers_on_both_architectures(self):
        for picture in self.pictures:
            with self.subTest(picture=os.path.basename(picture)):
                here = self.answers(BUILD, picture)
                there = self.answers(PEER, picture)
                self.assertEqual(here[0], 0)
                self.assertEqual(here, there)

    def test_zint_values_are_read(self):
        # zint's check digits: 5901234123457, 4006381333931; UPC-A 036000291452 reads as its EAN-13 form.
        expected = {"590123412345": "5901234123457", "400638133393": "4006381333931",
                    "03600029145": "0036000291452"}
        for picture in self.pictures[:9]:
            value, scale = os.path.basename(picture).split("_")[:2]
            if scale == "1":
                continue  # one pixel per module: compared above, not required to read
            with self.subTest(picture=os.path.basename(picture)):
                lines = self.answers(BUILD, picture)[1]
                self.assertIn("RecognizeBarcodes = str:" + expected[value], lines)

    def test_sheets(self):
        # The white sheet is empty by construction; the others carry marks.
        white = self.answers(BUILD, self.pictures[9])[1]
        self.assertIn("IsEmptySheet = bool:true", white)


if __name__ == "__main__":
    unittest.main()
