#ifndef SIGVAULT_TESTS_XML_OUTSIDE_H
#define SIGVAULT_TESTS_XML_OUTSIDE_H

// Outside checks of XML signatures: python3-lxml's exclusive canonical form of an element,
// digested and verified by the openssl command line with the gost engine.

#include "base64.h"
#include "capi_fixture.h"
#include "utf_conversion.h"

#include <string>

namespace xml_outside {

inline std::string script(const std::string& folder)
{
    const std::string path = folder + "/c14n.py";
    capi_fixture::writeFile(path, R"(import sys
from lxml import etree
mode, src, out, key = sys.argv[1:5]
data = open(src, 'rb').read()
if mode == 'wrapped':
    data = (b'<w xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">'
            + data + b'</w>')
doc = etree.fromstring(data)
if mode == 'id':
    el = next(e for e in doc.iter() if isinstance(e.tag, str) and e.get('Id') == key)
else:
    el = next(e for e in doc.iter() if isinstance(e.tag, str) and etree.QName(e).localname == key)
open(out, 'wb').write(etree.tostring(el, method='c14n', exclusive=True, with_comments=False))
)");
    return path;
}

// lxml's exclusive c14n of the first element of local name `key` ("name" mode), of the
// element with Id `key` ("id"), or the first `key` of a text wrapped in a "wsse" declaration.
inline std::string c14n(const std::string& folder, const std::string& mode, const std::string& xmlUtf8,
                        const std::string& key)
{
    const std::string in = folder + "/c14n-in.xml", out = folder + "/c14n-out.xml";
    capi_fixture::writeFile(in, xmlUtf8);
    ::unlink(out.c_str());
    if (!capi_fixture::run("/usr/bin/python3 " + script(folder) + " " + mode + " " + in + " " + out + " " + key))
        return "<lxml failed>";
    return capi_fixture::readFile(out);
}

// openssl dgst of `data`, in Base64.
inline std::string digest(const std::string& folder, const std::string& data, const std::string& md)
{
    const std::string in = folder + "/dgst-in.bin";
    capi_fixture::writeFile(in, data);
    std::string out = capi_fixture::runOutput("openssl dgst -engine gost " + md + " -binary " + in +
                                              " 2>/dev/null | base64 -w0");
    return out;
}

// openssl dgst -verify of a Base64 signature over `data` with the public key file.
inline bool verifies(const std::string& folder, const std::string& data, const std::string& signatureBase64,
                     const std::string& md, const std::string& publicKey)
{
    const std::string in = folder + "/verify-in.bin", sig = folder + "/verify.sig";
    std::string bytes;
    if (!base64::decode(signatureBase64, bytes))
        return false;
    capi_fixture::writeFile(in, data);
    capi_fixture::writeFile(sig, bytes);
    return capi_fixture::run("openssl dgst -engine gost " + md + " -verify " + publicKey + " -signature " + sig + " " +
                             in);
}

// The text between the first `open` and the next `close`.
inline std::string between(const std::string& text, const std::string& open, const std::string& close,
                           std::size_t from = 0)
{
    const std::size_t a = text.find(open, from);
    if (a == std::string::npos)
        return std::string();
    const std::size_t b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

} // namespace xml_outside

#endif
