// A "Cognitive.Puma" that records its calls. Environment:
//   RECORDING_ENGINE_LOG   file the calls are appended to, one line each
//   RECORDING_ENGINE_DIB   folder receiving each page's DIB as page<n>.dib
//   RECORDING_ENGINE_FAIL  pages (decimal, comma-separated, or "all") answered with 0
//   RECORDING_ENGINE_CODE  the code method 17 answers (default 0)
//   RECORDING_ENGINE_TEXT  the text method 18 answers (UTF-8)
//   RECORDING_ENGINE_NOWRITE  set: failed pages leave no result file
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <automation_server.h>

namespace {

// Stands in for the OCR engine library: DllGetClassObject passes Recorder to the class object
// helper, and Recorder's Invoke logs each call and answers a few member numbers. Member 21 is the
// page call, which can save the DIB behind the handle, decides by page index whether the page
// fails and writes a small result file. The environment is read again at each use, while the page
// counter is the only state an object keeps.
const CLSID kRecordingClsid = {0x0c0ffee0, 0x1234, 0x4abc, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

// Unset and empty variables read alike, so a switch such as RECORDING_ENGINE_NOWRITE needs some
// text to take effect.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Encodes each 16-bit unit by itself in one to three bytes: 0x0436 gives D0 B6.
std::string utf8(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Reverses utf8 for sequences of up to three bytes: D0 B6 gives (0x10 << 6) | 0x36 = 0x0436. A
// sequence cut off by the end of the input stops the loop, keeping what was decoded before it.
std::u16string utf16(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += b;
            i += 1;
        } else if ((b >> 5) == 6 && i + 1 < s.size()) {
            out += char16_t(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (i + 2 < s.size()) {
            out += char16_t(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

// The type stands before the value, so a log tells I2:3 from I4:3. The BSTR's length comes from
// its own count, so zero characters inside it are kept. Other types show only their number.
std::string describe(const VARIANT& v)
{
    std::ostringstream out;
    switch (v.vt) {
    case VT_I2: out << "I2:" << v.iVal; break;
    case VT_I4: out << "I4:" << v.lVal; break;
    case VT_BSTR: out << "BSTR:" << utf8(std::u16string(v.bstrVal, SysStringLen(v.bstrVal))); break;
    default: out << "VT" << v.vt;
    }
    return out.str();
}

class Recorder : public winstandin::com::DispatchObject {
public:
    HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override
    {
        std::ostringstream line;
        line << ((flags & DISPATCH_PROPERTYPUT) ? "put " : "call ") << member;
        for (UINT i = 0; params && i < params->cArgs; ++i)
            line << " " << describe(*argument(params, i));
        // The file is opened and closed for each call, so the line is written before the call is
        // answered.
        std::ofstream(env("RECORDING_ENGINE_LOG"), std::ios::app) << line.str() << "\n";
        // A put has nothing to answer, even if its number is one of those below.
        if (flags & DISPATCH_PROPERTYPUT)
            return S_OK;
        switch (member) {
        case 17: setInteger(result, std::atoi(env("RECORDING_ENGINE_CODE").c_str())); break;
        case 18: setString(result, utf16(env("RECORDING_ENGINE_TEXT"))); break;
        case 19: setInteger(result, 0); break;
        case 21: setInteger(result, page(params)); break;
        // Other members succeed too and leave the result untouched.
        default: break;
        }
        return S_OK;
    }

private:
    LONG page(const DISPPARAMS* params)
    {
        // The index advances for failed pages as well, so it follows the order of the calls.
        const unsigned index = pages++;
        long handle = 0, format = 0;
        std::u16string path;
        integerArgument(params, 0, handle);
        stringArgument(params, 1, path);
        integerArgument(params, 2, format);
        if (!env("RECORDING_ENGINE_DIB").empty()) {
            // The handle arrives as a signed integer. Going through uint32_t keeps one with its
            // top bit set from being sign-extended to 64 bits.
            HGLOBAL memory = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)));
            const size_t size = GlobalSize(memory);
            if (auto* block = static_cast<const char*>(GlobalLock(memory))) {
                std::ofstream(env("RECORDING_ENGINE_DIB") + "/page" + std::to_string(index) + ".dib", std::ios::binary)
                    .write(block, static_cast<std::streamsize>(size));
                GlobalUnlock(memory);
            }
        }
        // The added commas make whole numbers match: "1,12" becomes ",1,12,", which holds ",1,"
        // and ",12," but not ",2,". An unset list gives ",,", which matches no index.
        const std::string fail = "," + env("RECORDING_ENGINE_FAIL") + ",";
        const bool failed = fail == ",all," || fail.find("," + std::to_string(index) + ",") != std::string::npos;
        // A failed page still writes its file unless RECORDING_ENGINE_NOWRITE is set, so the
        // answer and the file can be tested apart.
        if (!failed || env("RECORDING_ENGINE_NOWRITE").empty()) {
            const std::string text = "page " + std::to_string(index);
            std::ofstream(utf8(path), std::ios::binary)
                << (format == 0x2000 ? "<html><head></head><body>" + text + "</body></html>" : text);
        }
        return failed ? 0 : 1;
    }
    // Starts at 0 for each object, so a new engine object numbers its pages afresh.
    unsigned pages = 0;
};

} // namespace

// C linkage and default visibility keep the name findable by a symbol lookup. The output pointer
// is cleared before the class is checked, so a refused class leaves it null.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != kRecordingClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return winstandin::com::getClassObject<Recorder>(iid, object);
}
