// Developer tool: prints what a generator makes of a value, module rows included.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "PBarcodeGeneratorsFactory.h"
#include "PPropertyBag.h"

namespace {

const char* const kUsage = "usage: bcdump --type N --value V [--set KEY=VALUE]...";

// Returns the exit code so that callers can end with "return badArguments();". The usage line goes
// to stderr, which leaves stdout empty for scripts that read it.
int badArguments()
{
    std::cerr << kUsage << std::endl;
    return 2;
}

// Accepts a decimal number only if it runs to the end of the text: "1.5" stops at the point and is
// refused. Empty text is refused first, because strtol would give 0 for it with end already at the
// terminator. On failure out is left unchanged.
bool parseInt(const std::string& text, int& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The range test matters where long is wider than int. The lower limit is written as a
    // subtraction because 2147483648 does not fit a 32-bit long.
    if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool haveType = false;
    bool haveValue = false;
    int type = 0;
    std::string value;
    std::vector<std::pair<std::string, std::string>> extra;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so an option in last place is refused before its name is
        // looked at.
        if (i + 1 >= argc)
            return badArguments();
        const std::string next = argv[++i];
        // A second --type fails this condition and ends in the final else, so repeats are refused,
        // not overwritten; --value works the same way.
        if (arg == "--type" && !haveType) {
            if (!parseInt(next, type))
                return badArguments();
            haveType = true;
        } else if (arg == "--value" && !haveValue) {
            value = next;
            haveValue = true;
        } else if (arg == "--set") {
            // Splits at the first '=', so "A=b=c" gives key "A" and value "b=c". An empty value is
            // allowed, an empty key is not.
            const std::size_t eq = next.find('=');
            if (eq == std::string::npos || eq == 0)
                return badArguments();
            extra.emplace_back(next.substr(0, eq), next.substr(eq + 1));
        } else {
            return badArguments();
        }
    }
    if (!haveType || !haveValue)
        return badArguments();

    PPropertyBag settings;
    // CodeValue and CodeType go in before the --set pairs, so a --set of either name is the one
    // that gets refused.
    settings.addValue(PString("CodeValue"), PVariant(PString(value)));
    settings.addValue(PString("CodeType"), PVariant(type));
    for (const auto& kv : extra)
        if (!settings.addValue(PString(kv.first), PVariant(PString(kv.second))))
            return badArguments(); // a key given twice
    std::unique_ptr<PAbstractBarcodeGenerator> generator = PBarcodeGeneratorsFactory::getGenerator(type);
    generator->setSettings(settings);
    const bool valid = generator->isValid();
    // Called even when the value is invalid, so that the header lines below are printed in both
    // cases.
    const PBarcode barcode = generator->generate();

    std::cout << "valid: " << (valid ? 1 : 0) << "\n";
    std::cout << "type: " << generator->type() << "\n";
    std::cout << "width: " << barcode.width() << "\n";
    std::cout << "height: " << barcode.height() << "\n";
    std::cout << "text: " << barcode.displayText().toStdString() << "\n";
    std::cout << "cs: " << barcode.cs().toStdString() << "\n";

    const PByteArray data = barcode.data();
    const unsigned long width = barcode.width();
    const unsigned long height = barcode.height();
    // Guards the indexing below: rows are printed only if the data holds width * height bytes, and
    // a zero width prints none.
    if (width != 0 && data.size() >= width * height) {
        const unsigned char* bytes = data.constData();
        for (unsigned long r = 0; r < height; ++r) {
            std::string row(width, '0');
            for (unsigned long c = 0; c < width; ++c)
                if (bytes[r * width + c] != '0')
                    row[c] = '1';
            std::cout << "row: " << row << "\n";
        }
    }

    std::vector<PString> keys = barcode.customPropsKeys();
    // Sorted so that the output does not depend on the order in which the barcode lists its keys.
    std::sort(keys.begin(), keys.end());
    for (const PString& key : keys)
        std::cout << "prop: " << key.toStdString() << "=" << barcode.customProps(key).toStdString() << "\n";
    std::cout.flush();
    // Checked after the flush, so output that could not be written gives exit code 1.
    return std::cout ? 0 : 1;
}
