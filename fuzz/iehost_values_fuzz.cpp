// Page values into the Internet Explorer host: texts (with and without the binary marker),
// dates and page addresses, converted for the add-in and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BuildConstants.h"
#include "Security.h"
#include "Values.h"

namespace {

class Memory : public IMemoryManager {
public:
    bool AllocMemory(void** block, unsigned long size) override
    {
        *block = std::malloc(size ? size : 1);
        return *block != nullptr;
    }
    void FreeMemory(void** block) override
    {
        std::free(*block);
        *block = nullptr;
    }
};

const char16_t kMarker[] = u"6B765706-BAA6-4262-9A0D-985DB1774C92";

} // namespace

// The build this program stands for; the host libraries each define their own.
const iehost::IeBuildConstants& iehost::ieBuild() { return kLectorinIE64; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    std::u16string text;
    if (mode == 1)
        text = kMarker;
    if (mode <= 2) {
        // The rest as ASCII Base64-like bytes (mode 1) or as UTF-16 units.
        if (mode == 1) {
            for (size_t i = 0; i < size; ++i)
                text.push_back(data[i]);
        } else {
            for (size_t i = 0; i + 1 < size; i += 2)
                text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
    }
    Memory memory;
    tVariant value;
    std::memset(&value, 0, sizeof value);
    VARIANT v;
    VariantInit(&v);
    if (mode == 3) {
        double date = 0;
        std::memcpy(&date, data, size < sizeof date ? size : sizeof date);
        v.vt = VT_DATE;
        v.date = date;
    } else if (mode == 2) {
        iehost::originOf(text);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    } else {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    iehost::platformFromVariant(&v, value, &memory);
    VARIANT back;
    VariantInit(&back);
    iehost::variantFromPlatform(value, &back, &memory);
    VariantClear(&back);
    VariantClear(&v);
    return 0;
}
