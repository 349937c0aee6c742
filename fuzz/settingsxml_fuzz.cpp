// The equipment-settings document: pages, groups and parameters with texts from the input,
// host values set on them, and the document text, which must stay well-formed XML.
// Input: a sequence of steps, each an operation byte and what it needs (texts are a u16
// length and the bytes; host values a type byte and their payload).
#include <cstdint>
#include <cstring>
#include <string>

#include "AddInHost.h"
#include "FuzzReader.h"
#include "PString.h"
#include "PVKSettings.h"
#include "PXmlNodes.h"

namespace {

// Drives one PVKSettings object through up to 32 steps chosen by the input, then checks the XML it
// produces. An operation byte picks each step's call, and textOf, typeOf and hostValue read the
// arguments from the same FuzzReader. The object is kept from step to step, so later calls meet
// what earlier ones left. At the end the text from getXML must parse and have a Settings element
// at the top, or the run traps.
PString textOf(FuzzReader& in)
{
    return PString(in.text());
}

PXMLParametersBuilder::ParametersTypes typeOf(FuzzReader& in)
{
    return static_cast<PXMLParametersBuilder::ParametersTypes>(static_cast<int32_t>(in.byte() % 5));
}

void hostValue(FuzzReader& in, tVariant* value, addinhost::HostMemory& memory)
{
    static const int kTypes[] = {TV_EMPTY, TV_NULL, TV_I4, TV_R8, TV_BOOL, TV_PSTR, TV_PWSTR, TV_BLOB, TV_I8, TV_UI1};
    addinhost::Value v;
    v.type = kTypes[in.byte() % (sizeof(kTypes) / sizeof(kTypes[0]))];
    v.boolean = (in.byte() & 1) != 0;
    // Every payload field is read whatever the type, so changing the type byte does not shift the
    // bytes that follow.
    v.integer = static_cast<int64_t>(in.u64());
    const uint64_t bits = in.u64();
    std::memcpy(&v.real, &bits, sizeof(bits));
    v.text = in.text();
    v.bytes = v.text;
    std::memset(value, 0, sizeof(*value));
    addinhost::toVariant(v, value, memory);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    addinhost::HostMemory memory;
    PVKSettings settings;
    for (int step = 0; step < 32 && !in.atEnd(); ++step) {
        switch (in.byte() % 7) {
        case 0:
            settings.addPage(textOf(in));
            break;
        case 1:
            settings.addGroup(textOf(in));
            break;
        case 2: {
            // Texts go into named variables first because the evaluation order of call arguments
            // is not fixed, while these declarations read strictly left to right.
            const PString name = textOf(in), caption = textOf(in), description = textOf(in);
            const auto type = typeOf(in);
            const PString defaultValue = textOf(in);
            PXMLParametersBuilder::ChoiceList choices;
            for (int n = in.byte() % 4; n > 0; --n) {
                const PString value = textOf(in);
                choices.emplace_back(value, textOf(in));
            }
            settings.addParameter(name, caption, description, type, defaultValue, choices, (in.byte() & 1) != 0);
            break;
        }
        case 3: {
            const PString name = textOf(in), caption = textOf(in), description = textOf(in);
            const auto type = typeOf(in);
            const PString defaultValue = textOf(in);
            const uint8_t flags = in.byte();
            settings.addParameter(name, caption, description, type, defaultValue, (flags & 1) != 0,
                                  (flags & 2) != 0);
            break;
        }
        case 4: {
            const PString name = textOf(in);
            tVariant value;
            hostValue(in, &value, memory);
            // With the bit clear the call gets null, yet the value is still built and released, so
            // both branches consume the same input.
            settings.setParameter(name, (in.byte() & 1) ? &value : nullptr);
            addinhost::releaseVariant(&value, memory);
            break;
        }
        case 5:
            settings.getSettings();
            settings.getLastError();
            break;
        case 6:
            // Only a zero byte clears, so most inputs keep what they have built up.
            if (in.byte() == 0)
                settings.clear();
            break;
        }
    }
    PXmlDocument document;
    if (!document.setContent(settings.getXML()) || !document.firstChildElement(PString("Settings")).isValid())
        __builtin_trap();
    return 0;
}
