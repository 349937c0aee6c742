#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/, from the values the
unit tests use. Run by hand after a change of an input layout: python3 make_seeds.py
Files named regression-* that it does not write are inputs the fuzzers found; keep them.
"""
import base64
import hashlib
import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Index of each host type in component_fuzz.cpp's kTypes.
T_I4, T_BOOL, T_PSTR, T_PWSTR, T_R8, T_EMPTY = 3, 10, 8, 20, 5, 0


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def u16(n):
    return struct.pack("<H", n)


def text(data):
    return u16(len(data)) + data


def value_int(n):
    return bytes([T_I4]) + struct.pack("<q", n)


def value_wide(s):
    return bytes([T_PWSTR]) + text(s.encode("utf-16-le"))


def value_bool(b):
    return bytes([T_BOOL, 1 if b else 0])


def set_prop(index, value):
    return bytes([0, index + 1]) + value


def get_prop(index):
    return bytes([1, index + 1])


def call(index, *values):
    return bytes([2, index + 1]) + b"".join(values)


def png(width, height, rgba):
    raw = b"".join(b"\x00" + rgba * width for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


FONT_SIZE, CODE_TYPE, CODE_VALUE, WIDTH, HEIGHT, TEXT_VISIBLE, LOGO, LOGO_PERCENT = 1, 7, 9, 10, 11, 4, 18, 19
GET_BARCODE, FONT_AT, FIND_FONT, MAKE_BARCODE, SET_LOGGING = 0, 1, 2, 3, 4

# The add-in tests' baselines (BadInput, GetBarcode): type and value, then a picture.
BASELINES = [(1, "4006381333931"), (16, "matrix"), (5, "CODE16K"), (6, "PDF417"), (17, "(01)98898765432106"),
             (2, "(01)04006381333931"), (18, "DM ascii"), (14, "400638133393112")]

QR_REQUEST = ("<MakeBarcode><Parameters><CodeType>16</CodeType><CodeValue>Hello MakeBarcode</CodeValue>"
              "<Width>300</Width><Height>300</Height></Parameters></MakeBarcode>")
LOGO_B64 = base64.b64encode(png(2, 1, b"\xff\x00\x00\xff")).decode()


def component():
    for type_id, value in BASELINES:
        write("component", f"getbarcode-{type_id}",
              set_prop(CODE_TYPE, value_int(type_id)) + set_prop(CODE_VALUE, value_wide(value)) +
              set_prop(WIDTH, value_int(300)) + set_prop(HEIGHT, value_int(300)) + call(GET_BARCODE) +
              get_prop(20) + get_prop(21) + get_prop(22) + get_prop(26))
    write("component", "fonts", call(FONT_AT, value_int(0)) + call(FIND_FONT, value_wide("DejaVuSans")) +
          get_prop(23))
    write("component", "logo", set_prop(CODE_TYPE, value_int(16)) + set_prop(CODE_VALUE, value_wide("With logo")) +
          set_prop(LOGO, value_wide(LOGO_B64)) + set_prop(LOGO_PERCENT, value_int(20)) + call(GET_BARCODE))
    write("component", "makebarcode", call(MAKE_BARCODE, value_wide(QR_REQUEST), bytes([T_EMPTY])))
    write("component", "wrong-types", set_prop(CODE_TYPE, value_wide("16")) + set_prop(TEXT_VISIBLE, value_int(1)) +
          set_prop(WIDTH, bytes([T_R8]) + struct.pack("<d", 1e300)) + call(GET_BARCODE))
    # Regression: a huge font size on a texted symbol (text placeholder width out of int range).
    for type_id, value in [(1, "4006381333931"), (17, "(01)98898765432106")]:
        write("component", f"regression-huge-font-size-{type_id}",
              set_prop(CODE_TYPE, value_int(type_id)) + set_prop(CODE_VALUE, value_wide(value)) +
              set_prop(WIDTH, value_int(300)) + set_prop(HEIGHT, value_int(300)) +
              set_prop(FONT_SIZE, value_int(-1)) + call(GET_BARCODE))
    write("component", "setlogging-udp",
          call(SET_LOGGING, value_wide("<SetLogging><Parameters><LogType>2</LogType><LogIPPort>9</LogIPPort>"
                                       "</Parameters></SetLogging>"), bytes([T_EMPTY, T_EMPTY])) + call(GET_BARCODE))


def makebarcode():
    def request(parameters):
        return "<MakeBarcode><Parameters>" + parameters + "</Parameters></MakeBarcode>"

    write("makebarcode", "qr", QR_REQUEST)
    write("makebarcode", "cdata", request("<CodeType>16</CodeType><Width>300</Width><Height>300</Height>"
                                          "<CodeValue><![CDATA[A&B <tag> \"q\"]]></CodeValue>"))
    write("makebarcode", "entities", request("<CodeType>16</CodeType><Width>300</Width><Height>300</Height>"
                                             "<CodeValue>A&#38;B &#x3C;tag&#62; &#34;q&#34;</CodeValue>"))
    write("makebarcode", "ean13-twice", request("<CodeType>1</CodeType><CodeValue>4006381333931</CodeValue>"
                                                "<Width>300</Width><Width>50</Width><Height>150</Height>"))
    write("makebarcode", "base64-input", request("<CodeType>16</CodeType><InputDataType>1</InputDataType>"
                                                 "<CodeValue>QmFzZTY0IFFS</CodeValue><Width>300</Width>"
                                                 "<Height>300</Height>"))
    write("makebarcode", "unicode", request("<CodeType>16</CodeType><CodeValue>A😀B Ж</CodeValue>"
                                            "<Width>300</Width><Height>300</Height>"))
    write("makebarcode", "logo", request("<CodeType>16</CodeType><CodeValue>With logo</CodeValue><Width>100</Width>"
                                         "<Height>100</Height><LogoImageBase64>" + LOGO_B64 +
                                         "</LogoImageBase64><LogoSizePercentFromBarcode>20"
                                         "</LogoSizePercentFromBarcode>"))
    write("makebarcode", "databar-es", request("<CodeType>17</CodeType><CodeValue>(01)98898765432106(3202)012345"
                                               "</CodeValue><GS1DatabarRowCount>2</GS1DatabarRowCount>"
                                               "<TextVisible>true</TextVisible><Width>300</Width><Height>200</Height>"))
    write("makebarcode", "regression-huge-font-size", request("<CodeType>17</CodeType><CodeValue>(01)98898765432106"
                                                              "</CodeValue><Width>300</Width><Height>300</Height>"
                                                              "<FontSize>4294967295</FontSize>"
                                                              "<TextVisible>true</TextVisible>"))
    write("makebarcode", "no-parameters", "<MakeBarcode><Params/></MakeBarcode>")


def setlogging():
    def request(parameters):
        return "<SetLogging><Parameters>" + parameters + "</Parameters></SetLogging>"

    write("setlogging", "file", request("<LogType>0</LogType><LogFilePath>trace.log</LogFilePath>"
                                        "<AutoCleanUpLog>true</AutoCleanUpLog>"))
    write("setlogging", "file-append", request("<LogFilePath>trace.log</LogFilePath>"))
    write("setlogging", "no-path", request("<LogType>0</LogType>"))
    write("setlogging", "syslog", request("<LogType>1</LogType>"))
    write("setlogging", "udp", request("<LogType>2</LogType><LogIPPort>9</LogIPPort>"))
    write("setlogging", "udp-no-port", request("<LogType>2</LogType><LogIPPort>-5</LogIPPort>"))
    write("setlogging", "none", request("<LogType>3</LogType>"))
    write("setlogging", "bad-xml", "<SetLogging><Parameters>")


def encoders():
    # Type, flags, InputDataType + 1, ECL, QR level + 1, DataBar rows, PDF417 columns + 1,
    # rows + 1, width, height, rotation index, text flag, value: the factory sweep's table.
    sweep = [(0, "9638507"), (1, "400638133393"), (2, "(01)04006381333931"), (3, "CODE39"), (4, "Code 128 sweep"),
             (5, "Code 16K sweep"), (6, "PDF417 sweep"), (7, "9876543"), (8, "24680"), (9, "CODE39 EXT"),
             (10, "CODE93"), (11, "1234567890123"), (12, "0401234567890"), (13, "A123456B"),
             (14, "400638133393112"), (15, "400638133393112345"), (16, "QR sweep"),
             (17, "(01)98898765432106(3202)012345"), (18, "DM ascii"), (19, "DM base 256"), (20, "dm text"),
             (21, "DM C40"), (22, "DM X12"), (23, "DM EDIFACT"), (24, "(01)04006381333931")]
    for type_id, value in sweep:
        head = (bytes([type_id, 4 if type_id % 2 else 0, 1 if type_id == 24 else 0]) + struct.pack("<I", 2) +
                bytes([2]) + struct.pack("<I", 2) + bytes([0, 0]) + struct.pack("<II", 300, 200) + bytes([0, 1]))
        write("encoders", f"type-{type_id}", head + value.encode())


def gs1text():
    cases = ["(00)012345678901234567(10)ABC", "(01)04006381333931", "(01)0400638133393", "(10)ABC(17)991231",
             "(17)991231(10)ABC", "(10)(21)X", "(7240)ABC", "(01)04006381333931(4321)X", "  (01)04006381333931 ",
             "(310)123", "0104006381333931", "(01)040063813339312(10)A"]
    for i, c in enumerate(cases):
        write("gs1text", f"case-{i}", c)


def ini():
    write("ini", "pairs", "Port = COM1\r\nSpeed=9600 ; baud\n; comment\n\nName = A B\n")
    write("ini", "first-wins", "a=1\na=2\n")
    write("ini", "section", "[main]\na=1\n")
    write("ini", "bad-bracket", "a=b]\n")
    write("ini", "no-equals", "key\n")
    write("ini", "two-equals", "a=b=c\n")


def settingsxml():
    def t(s):
        return text(s.encode())

    page = bytes([0]) + t("P")
    group = bytes([1]) + t("G")
    choice = (bytes([2]) + t("Port") + t("Port") + t("Serial port") + bytes([3]) + t("COM1") + bytes([2]) +
              t("COM1") + t("First port") + t("COM2") + t("Second port") + bytes([0]))
    readonly = bytes([3]) + t("Flag") + t("Flag") + t("A & <b>") + bytes([1]) + t("true") + bytes([1])
    set_value = bytes([4]) + t("Port") + bytes([6, 0]) + bytes(16) + t("COM2") + bytes([1])
    write("settingsxml", "page-group-parameters", page + group + choice + readonly + set_value + bytes([5]))
    write("settingsxml", "parameter-before-group", page + choice + bytes([4]) + t("Port") + bytes([0, 0]) + bytes(16) +
          t("") + bytes([1]))


def logo():
    red = png(200, 100, b"\xff\x00\x00\xff")
    write("logo", "landscape", bytes([0, 20, 38]) + red)
    write("logo", "portrait", bytes([0, 50, 38]) + png(10, 30, b"\x00\x00\xff\xff"))
    write("logo", "text", bytes([1, 30, 38]) + b"this is not a picture")
    huge = bytearray(png(1, 1, b"\xff\x00\x00\xff"))
    huge[16:20] = huge[20:24] = struct.pack(">I", 100000)
    write("logo", "huge-header", bytes([2, 30, 38]) + bytes(huge))


# The signature tests' envelope (SigvaultSignatures).
ENVELOPE = ('<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd">'
            '<soap:Header/><soap:Body wsu:Id="body"><m:Req xmlns:m="urn:x" b="2" a="1">Привет &amp; мир'
            '<m:Empty/></m:Req></soap:Body></soap:Envelope>')


def host_text(s, wide):
    return s.encode("utf-16-le") if wide else s.encode("utf-8")


def xml_sign():
    def sign(flags, tag, ident, time, doc, wide=False):
        out = bytes([flags | (1 if wide else 0)])
        for field in (tag, ident, time):
            b = host_text(field, wide)
            out += bytes([len(b)]) + b
        return out + host_text(doc, wide)
    write("xml_sign", "signed-signature-tag", sign(0, "Body", "", "", ENVELOPE))
    write("xml_sign", "signed-signature-tag-utf16", sign(0, "Body", "", "", ENVELOPE, wide=True))
    write("xml_sign", "missing-tag", sign(0, "Missing", "", "", ENVELOPE))
    write("xml_sign", "own-declaration", sign(0, "Body", "", "", '<?xml version="1.0"?>' + ENVELOPE))
    write("xml_sign", "xades-enveloped", sign(6, "Body", "1", "2026-12-26T20:00:00Z", ENVELOPE))
    write("xml_sign", "xades-detached-no-time", sign(2, "Body", "1", "", ENVELOPE))
    write("xml_sign", "xades-missing", sign(2, "Missing", "1", "", ENVELOPE))


def c14n_xpath():
    # The canonicalisation tests' documents and expressions (XmlC14n).
    fixtures = [
        '<!-- before --><a:root xmlns:a="urn:a" xmlns:b="urn:b" xmlns="urn:d" b:attr="1" z="2" c="3">'
        '<!-- c1 --><a:child>text</a:child>\n  <plain x="y" xmlns="">v</plain><b:x/><?pi data?></a:root><!--after-->',
        '<doc attr="&quot;q&quot; &#9;&#10;&lt;&amp;">Tab&#9;cr&#13;&amp;amp; &lt;&gt; &#x41;&#65;'
        "<![CDATA[<cdata> & ]]><e a='&apos;'/></doc>",
        '<r xmlns:u="urn:unused" xmlns:p="urn:p" xmlns="urn:default"><p:s Id="first"><t p:q="1">v<!--in--></t>'
        '</p:s><s>other</s></r>',
        '<r xmlns:el="urn:el" xmlns:at="urn:at" xmlns:none="urn:none" at:k="1"><el:e>x</el:e></r>',
    ]
    exprs = ["(//. | //@* | //namespace::*)", "//p:s", "//el:e", "//el:e | //el:e/text() | //el:e/namespace::el",
             "//at:*", "//@at:k", "//[", "count(//*)", "'text'", "//missing",
             "(//. | //@* | //namespace::*)[ancestor-or-self::*[local-name()='Body']]"]

    def c14n(expr, doc, wide=False):
        e = host_text(expr, wide)
        return bytes([1 if wide else 0]) + struct.pack("<H", len(e)) + e + host_text(doc, wide)
    i = 0
    for d in fixtures:
        for e in (exprs[:3] if d is not fixtures[3] else exprs[2:10]):
            write("c14n_xpath", "seed-%02d" % i, c14n(e, d))
            i += 1
    write("c14n_xpath", "envelope-body", c14n(exprs[10], ENVELOPE))
    write("c14n_xpath", "envelope-all-utf16", c14n(exprs[0], ENVELOPE, wide=True))


def gost_token():
    # The module tests' PINs: SO 12345678, user 87654321; records "salt:hash" as the module keeps them.
    def record(pin, salt):
        return salt.hex() + ":" + hashlib.pbkdf2_hmac("sha256", pin.encode(), salt, 20000, 32).hex()
    so, user = record("12345678", bytes(range(16))), record("87654321", bytes(range(16, 32)))
    label = b"Work Token".hex()
    write("gost_token", "user-login", bytes([0]) + ("label=%s\nserial=5e50000000000000\nso=%s\nuser=%s\n"
                                                    % (label, so, user)).encode())
    write("gost_token", "so-login-slot3", bytes([4 | 3]) + ("label=%s\nserial=0123456789abcdef\nso=%s\nuser=\n"
                                                            % (label, so)).encode())
    write("gost_token", "not-initialised", bytes([1]) + b"label=\nserial=\nso=\nuser=\n")
    write("gost_token", "forged-label", bytes([0]) + ("label=" + b"x\nso=00:00\nuser=".hex() + "\nso=%s\n" % so).encode())
    write("gost_token", "empty", bytes([2]))
    write("gost_token", "bad-records", bytes([4]) + b"label=zz\nserial=\nso=00:00\nuser=abc\nnoequals\n")


def nmhost_addin_loop():
    # The Linux host tests' sessions; ids as a fresh host gives them (default service 0, site 2).
    def frame(m):
        b = json.dumps(m, ensure_ascii=False).encode()
        return struct.pack("<I", len(b)) + b
    hello = {"type": 0, "version": "8.3.24", "userAgent": "Mozilla/5.0 Chrome/120"}
    create = {"type": 4, "create": "AddInServiceEx", "query_id": 0}

    def call(target, method, params, query):
        return {"type": 2, "cls_id": target, "method": method, "params": params, "query_id": query}
    recognition = [hello, create, call(0, "loadAddIn", ["Lectorin", "ignored"], 1),
                   call(0, "createInstance", ["Lectorin.AddInNativeExtension"], 2), call(2, "callExt", ["Version"], 3),
                   call(2, "callExt", ["RecognizeBarcodes", "/nonexistent.png", "", ""], 4),
                   call(2, "callExt", ["IsEmptySheet", "/nonexistent.tif", ""], 5), {"type": 12}]
    generation = [hello, create, call(0, "loadAddIn", ["Stribbon", "ignored"], 1),
                  call(0, "createInstance", ["Stribbon.Barcode"], 2), call(2, "setPropertyValue", ["CodeType", 16], 3),
                  call(2, "setPropertyValue", ["CodeValue", "Hello QR"], 4), call(2, "setPropertyValue", ["Width", 100], 5),
                  call(2, "setPropertyValue", ["Height", 100], 6), call(2, "callExt", ["GetBarcode"], 7),
                  call(2, "getPropertyValue", ["CodeValue"], 8), {"type": 12}]
    write("nmhost_addin_loop", "recognition", b"\x00" + b"".join(frame(m) for m in recognition))
    write("nmhost_addin_loop", "generation", b"\x01" + b"".join(frame(m) for m in generation))


if __name__ == "__main__":
    component()
    makebarcode()
    setlogging()
    encoders()
    gs1text()
    ini()
    settingsxml()
    logo()
    xml_sign()
    c14n_xpath()
    gost_token()
    nmhost_addin_loop()
