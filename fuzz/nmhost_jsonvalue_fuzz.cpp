// JSON text from the page to platform values and back, the Base64 coder and the UTF-8 /
// UTF-16 conversions of both host generations.
#include "BuildConstants.h"
#include "Exceptions.h"
#include "Utils.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>

using namespace webhost;

namespace {

void convert(const Json::Value& value)
{
    tVariant platform;
    // Zeroed first so that clearVariant at the end has a defined value to work on even when the
    // conversion fails or throws before filling it.
    std::memset(&platform, 0, sizeof(platform));
    try {
        if (NPVariantToVariant(value, platform)) {
            Json::Value back;
            VariantToNPVariant(platform, back);
            // Binary data survives the trip whole.
            if (platform.type == TV_BLOB) {
                CtVariant again;
                if (!NPVariantToVariant(back, again.get()))
                    __builtin_trap();
                // An empty blob is exempt from the comparison, so it may come back as another
                // type. Otherwise type, length and bytes must all match, with the length tested
                // before memcmp reads.
                if (platform.value.blob.len > 0 &&
                    (again.get().type != TV_BLOB || again.get().value.blob.len != platform.value.blob.len ||
                     std::memcmp(again.get().value.blob.ptr, platform.value.blob.ptr, platform.value.blob.len) != 0))
                    __builtin_trap();
            }
        }
    } catch (const lib_exception&) {
    } catch (const Json::Exception&) {
    }
    // Reached after success, refusal and both caught exceptions alike.
    clearVariant(platform);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    BuildConstants constants = buildConstants();
    constants.generation = (data[0] & 1) ? HostGeneration::Gen2021 : HostGeneration::Gen2024;
    // The generation is a process-wide setting, so each input sets it again from its first byte.
    setBuildConstants(constants);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text, text + length, &root, &errors);
    } catch (const std::exception&) {
    }
    if (parsed) {
        convert(root);
        // Direct members are also converted as values of their own; deeper ones are reached only
        // through their parents.
        if (root.isArray() || root.isObject())
            for (const Json::Value& element : root)
                convert(element);
    }

    // The raw bytes as Base64 text and as bytes to encode.
    const std::vector<uint8_t> decoded = decode_base64(text, length);
    // The round trip starts from the decoded bytes, not the input text, since arbitrary text need
    // not be in the form the encoder writes.
    const std::string encoded = encode_base64(decoded.data(), decoded.size());
    if (decode_base64(encoded.data(), encoded.size()) != decoded)
        __builtin_trap();

    // Text both ways: what converts from UTF-8 comes back unchanged.
    const std::string utf8(text, length);
    try {
        const std::u16string wide = UTF8ToWide(utf8);
        const std::string back = wideToUTF8(wide.data(), wide.size());
        // Only the 2024 generation is held to an exact return; for 2021 the conversions are just
        // run.
        if (constants.generation == HostGeneration::Gen2024 && back != utf8)
            __builtin_trap();
    } catch (const conversion_error&) {
    }
    std::u16string units(length / 2, u'\0');
    // Copied because the text starts one byte into the input and may be misaligned for 16-bit
    // reads. Five bytes give two units and the fifth is left out.
    std::memcpy(&units[0], text, units.size() * sizeof(char16_t));
    try {
        wideToUTF8(units.data(), units.size());
    } catch (const conversion_error&) {
    }
    return 0;
}
