// JNI method descriptors read into type codes: every code kept is one the reader can make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PJniSignature.h"

namespace {

// An array code passes exactly when its element code passes, because the array bit is cleared
// before the range and the two named types are tested.
bool knownCode(int code)
{
    const int element = code & ~PJniSignature::typeArray;
    return (element >= PJniSignature::typeBoolean && element <= PJniSignature::typeDouble) ||
           element == PJniSignature::typeObject || element == PJniSignature::typeString;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    PJniSignature signature{PString(text)};
    const int returnType = signature.retValueType();
    // Zero stands for an unreadable descriptor, and this must agree with isValid() in both
    // directions.
    if (signature.isValid() != (returnType != 0))
        std::abort();
    // Void is excepted by name here and for the return type only; the parameter loop below has no
    // such exception.
    if (returnType != 0 && returnType != PJniSignature::typeVoid && !knownCode(returnType))
        std::abort();
    const std::vector<int> parameters = signature.parameterTypes();
    if (static_cast<int>(parameters.size()) != signature.parametersCount())
        std::abort();
    for (size_t i = 0; i < parameters.size(); ++i)
        if (!knownCode(parameters[i]) || signature.parameterType(static_cast<int>(i)) != parameters[i])
            std::abort();
    // One step past either end must answer 0: with two parameters these are indexes -1 and 2, with
    // none -1 and 0.
    if (signature.parameterType(-1) != 0 || signature.parameterType(signature.parametersCount()) != 0)
        std::abort();
    PJniSignature again;
    if (again.parse(PString(text)) != signature.isValid() || again.parameterTypes() != parameters)
        std::abort();
    return 0;
}
