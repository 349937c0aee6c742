"""The i386 deliverables against the x86-64 ones over one set of inputs: each library is driven
by the probe host of its own build (each program is run from its own build), and both give the
same pictures (pixel by pixel), the same codes and the same OCR text."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

BUILD = os.path.abspath(os.environ.get("TESSARY_BUILD_DIR", "."))
PEER = os.path.abspath(os.environ.get("TESSARY_PEER_BUILD_DIR", "") or "/nonexistent")
FONTS = "/usr/share/fonts/truetype/dejavu"

# Library pairs (i386 file, x86-64 file) of each product.
GENERATION = [("libStribbonNativeLin32_10_0_2_4.so", "libStribbonNativeLin64_10_0_2_4.so"),
              ("libStribbonNativeWin32_10_0_2_4.so", "libStribbonNativeWin64_10_0_2_4.so")]
RECOGNITION = [("libLectorinLin32_2_1_0_4.so", "libLectorinLin64_2_1_0_4.so"),
               ("libLectorinWin32_2_1_0_4.so", "libLectorinWin64_2_1_0_4.so")]

# name | type id | value | width | height, as scripts/samples.sh draws them.
SYMBOLS = [
    ("ean13", 1, "4006381333931", 300, 150),
    ("ean13-addon5", 15, "400638133393112345", 400, 150),
    ("code128", 4, "Tessary 128", 400, 150),
    ("gs1-128", 2, "(01)04006381333931(10)ABC123", 500, 150),
    ("code39", 3, "CODE 39", 400, 150),
    ("itf14", 11, "15400141288763", 500, 150),
    ("gs1-databar-expanded-stacked", 17, "(01)98898765432106(3202)012345", 400, 300),
    ("code16k", 5, "Code 16K sample", 400, 200),
    ("pdf417", 6, "PDF417 sample from CBarcode", 400, 200),
    ("qrcode", 16, "https://example.com/CBarcode", 300, 300),
    ("datamatrix", 18, "Data Matrix sample", 300, 300),
]


def png_pixels(path):
    """(width, height, RGBA rows) of a PNG file: every colour type and depth, no interlace."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, palette, trns = 8, b"", None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [body[i:i + 3] for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert interlace == 0, path
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    step = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = line
        out = bytearray()
        for x in range(width):
            if depth < 8:
                bit = x * depth
                value = (line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                samples = [value]
            else:
                size = depth // 8
                start = x * channels * size
                samples = [line[start + k * size] for k in range(channels)]  # high byte of 16-bit
            if colour == 3:
                alpha = trns[samples[0]] if samples[0] < len(trns) else 255
                out += palette[samples[0]] + bytes([alpha])
            else:
                if depth < 8:
                    samples = [samples[0] * 255 // ((1 << depth) - 1)]
                grey = colour in (0, 4)
                rgb = [samples[0]] * 3 if grey else samples[:3]
                alpha = samples[-1] if colour in (4, 6) else 255
                out += bytes(rgb + [alpha])
        rows.append(bytes(out))
    return width, height, rows


def minimal_pdf(path, lines):
    """A one-page PDF with the lines in Helvetica 28 pt."""
    text = "BT /F1 28 Tf 40 300 Td 34 TL " + " ".join("(%s) '" % l for l in lines) + " ET"
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 700 400] /Contents 4 0 R "
               "/Resources << /Font << /F1 5 0 R >> >> >>",
               "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out, offsets = b"%PDF-1.4\n", []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (number, body)).encode()
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
    with open(path, "wb") as f:
        f.write(out)


class Architectures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PEER or not os.path.exists(os.path.join(PEER, "bin", "addin-probe")):
            raise unittest.SkipTest("skipped: no x86-64 build beside this one (%s)" % PEER)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def pairs(self, table):
        found = []
        for here, there in table:
            a, b = os.path.join(BUILD, "lib", here), os.path.join(PEER, "lib", there)
            if os.path.exists(a) and os.path.exists(b):
                found.append((a, b))
        return found

    @staticmethod
    def probe(build, args, env=None):
        out = subprocess.run([os.path.join(build, "bin", "addin-probe")] + args, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120, env=env)
        return out.returncode, out.stdout.decode("utf-8", "replace").splitlines()

    def test_generation_draws_the_same_pixels(self):
        pairs = self.pairs(GENERATION)
        self.assertTrue(pairs, "no generation library pair")
        env = dict(os.environ, TESSARY_GDI_FONT_DIR=FONTS)
        for here, there in pairs:
            for name, kind, value, width, height in SYMBOLS:
                for font in ("", "DejaVu Sans"):
                    with self.subTest(library=os.path.basename(here), symbol=name, font=font):
                        pictures = []
                        for build, library in ((BUILD, here), (PEER, there)):
                            picture = os.path.join(self.root, "%s-%s-%s.png" % (
                                os.path.basename(library), name, font.replace(" ", "")))
                            code, lines = self.probe(build, [
                                "--out", picture, library, "CBarcode", "set", "CodeType=int:%d" % kind,
                                "set", "CodeValue=str:" + value, "set", "Width=int:%d" % width,
                                "set", "Height=int:%d" % height, "set", "Font=str:" + font,
                                "call", "GetBarcode", "get", "Result"], env)
                            self.assertEqual(code, 0, lines)
                            self.assertIn("Result = int:0", lines)
                            pictures.append(png_pixels(picture))
                        self.assertEqual(pictures[0][:2], pictures[1][:2])
                        self.assertTrue(pictures[0][2] == pictures[1][2], "pixels differ")

    def test_recognition_reads_the_same_codes(self):
        pairs = self.pairs(RECOGNITION)
        self.assertTrue(pairs, "no recognition library pair")
        pictures = []
        for value, symbology in (("590123412345", "13"), ("03600029145", "34")):
            for scale, rotate, kind in ((2, 0, "png"), (3, 180, "tif")):
                path = os.path.join(self.root, "%s_%d_%d.%s" % (value, scale, rotate, kind))
                subprocess.run(["zint", "-b", symbology, "-d", value, "--scale=%d" % scale, "--rotate=%d" % rotate,
                                "--filetype=" + kind.upper(), "-o", path], check=True, timeout=60,
                               stdout=subprocess.DEVNULL)
                pictures.append(path)
        for here, there in pairs:
            for picture in pictures:
                with self.subTest(library=os.path.basename(here), picture=os.path.basename(picture)):
                    actions = ["call", "RecognizeBarcodes", picture, "int:1", "call", "IsEmptySheet", picture]
                    mine = self.probe(BUILD, ["--caps", "3", here, "CVornLectorinAddInNative"] + actions)
                    theirs = self.probe(PEER, ["--caps", "3", there, "CVornLectorinAddInNative"] + actions)
                    self.assertEqual(mine[0], 0, mine[1])
                    self.assertEqual(mine, theirs)
                    # zint's check digits: 5901234123457; UPC-A 036000291452 reads as 0036000291452.
                    self.assertTrue(any(l.startswith("RecognizeBarcodes = str:") and
                                        ("5901234123457" in l or "0036000291452" in l) for l in mine[1]), mine[1])

    def ocr(self, build, image, result):
        """Ocrane of the build on the image, with the engine library of the same build."""
        folder = tempfile.mkdtemp(dir=self.root)
        table = os.path.join(folder, "com-registry.txt")
        with open(table, "w") as f:
            f.write("Cognitive.Puma {6B3E2F10-4C1D-4F7A-9A51-2D770E3C815A} %s\n"
                    % os.path.join(build, "lib", "libocrengine.so"))
        settings = os.path.join(folder, "settings.ini")
        with open(settings, "wb") as f:
            f.write(("Image=%s\nResult=%s\nLanguage=0\n" % (image, result)).encode("utf-16-le"))
        env = dict(os.environ, TESSARY_COM_REGISTRY=table, TESSARY_REGISTRY=os.path.join(folder, "reg"))
        run = subprocess.run([os.path.join(build, "bin", "Ocrane"), settings], env=env, timeout=300,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertFalse(os.path.exists(settings + ".err"), run.stderr)
        with open(result, "rb") as f:
            return f.read()

    def test_ocr_gives_the_same_text(self):
        for build in (BUILD, PEER):
            if not os.path.exists(os.path.join(build, "bin", "Ocrane")):
                self.skipTest("Ocrane not built in " + build)
        pdf = os.path.join(self.root, "page.pdf")
        minimal_pdf(pdf, ["The quick brown fox jumps", "over the lazy dog 1234"])
        base = os.path.join(self.root, "page")
        subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", pdf, base], check=True, timeout=60)
        subprocess.run(["pdftoppm", "-r", "150", "-tiff", "-singlefile", pdf, base], check=True, timeout=60)
        for image, suffix in ((base + ".png", ".txt"), (base + ".tif", ".html")):
            with self.subTest(image=os.path.basename(image), result=suffix):
                mine = self.ocr(BUILD, image, image + ".i386" + suffix)
                theirs = self.ocr(PEER, image, image + ".x86-64" + suffix)
                self.assertEqual(mine, theirs)
                for word in (b"quick", b"brown", b"lazy", b"dog"):
                    self.assertIn(word, mine)


if __name__ == "__main__":
    unittest.main()
