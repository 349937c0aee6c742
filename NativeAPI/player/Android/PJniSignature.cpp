/*
 * Reads a JNI method descriptor in one pass, left to right, into one number per parameter and one
 * for the return type. parse empties the record, lets the scan fill local values and stores them
 * only when the scan finds no fault; the getters then read the record.
 */
#include "PJniSignature.h"

#include <string>

namespace {

int primitiveCode(char c)
{
    switch (c) {
    case 'Z': return PJniSignature::typeBoolean;
    case 'B': return PJniSignature::typeByte;
    case 'C': return PJniSignature::typeChar;
    case 'S': return PJniSignature::typeShort;
    case 'I': return PJniSignature::typeInt;
    case 'J': return PJniSignature::typeLong;
    case 'F': return PJniSignature::typeFloat;
    case 'D': return PJniSignature::typeDouble;
    // 0 is no type's code, so the scan can use the result directly as its test for a primitive.
    default: return 0;
    }
}

// Fills `parameters` and `returnType` from the descriptor; false on the first fault.
bool scan(const std::string& text, std::vector<int>& parameters, int& returnType)
{
    if (text.empty() || text[0] != '(' || text.rfind(')') == std::string::npos)
        return false;
    // Holds the array bit until the element type is read. "([I[[Ljava/lang/String;J)V" gives
    // 0x2000 | 6 = 0x2006 for the int array, 0x2000 | 0x101 = 0x2101 for the nested string array,
    // 7 for the long and 1 for the void return.
    int pending = 0;
    bool afterParameters = false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int complete = 0;
        if (c == ')') {
            afterParameters = true;
            continue;
        }
        if (c == '[') {
            pending |= PJniSignature::typeArray;
            continue;
        }
        if (c == 'V') {
            // Void is allowed only as a plain return type, so "(V)V" and "()[V" are faults.
            if (!afterParameters || pending != 0)
                return false;
            returnType = PJniSignature::typeVoid;
            continue;
        }
        if (c == 'L') {
            const std::size_t end = text.find(';', i + 1);
            if (end == std::string::npos)
                return false;
            // The whole name is compared, so java/lang/StringBuilder counts as an object.
            const bool isString = text.compare(i + 1, end - i - 1, "java/lang/String") == 0;
            complete = pending | (isString ? PJniSignature::typeString : PJniSignature::typeObject);
            // Stops on the semicolon; the loop's increment then steps over it.
            i = end;
        } else if (int code = primitiveCode(c)) {
            complete = pending | code;
        } else {
            return false;
        }
        if (afterParameters)
            returnType = complete;
        else
            parameters.push_back(complete);
        // The array bit belongs to one type and must not reach the next.
        pending = 0;
    }
    return true;
}

} // namespace

PJniSignature::PJniSignature() = default;

PJniSignature::PJniSignature(const PString& descriptor)
{
    parse(descriptor);
}

bool PJniSignature::parse(const PString& descriptor)
{
    PJniSignaturePrivate* p = d.writableRecord();
    p->parameterTypes.clear();
    p->returnType = 0;
    std::vector<int> parameters;
    int returnType = 0;
    // "(IX)V" fails at X after the int was read, and that int is dropped with the local list.
    if (scan(descriptor.trimed().toStdString(), parameters, returnType)) {
        p->parameterTypes = std::move(parameters);
        p->returnType = returnType;
    }
    return isValid();
}

bool PJniSignature::isValid() const
{
    // Void has its own code, 1, so a void method is valid and 0 means that no return type was
    // read.
    return d.record()->returnType != 0;
}

int PJniSignature::parametersCount() const
{
    return static_cast<int>(d.record()->parameterTypes.size());
}

int PJniSignature::parameterType(int index) const
{
    const std::vector<int>& list = d.record()->parameterTypes;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return 0;
    return list[static_cast<std::size_t>(index)];
}

std::vector<int> PJniSignature::parameterTypes() const
{
    return d.record()->parameterTypes;
}

int PJniSignature::retValueType() const
{
    return d.record()->returnType;
}
