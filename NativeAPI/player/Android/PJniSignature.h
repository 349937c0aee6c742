#ifndef PJNISIGNATURE_H
#define PJNISIGNATURE_H

#include <vector>

#include "PSharedDataPtr.h"
#include "PString.h"

struct PJniSignaturePrivate {
    int returnType = 0;
    std::vector<int> parameterTypes;
};

// A JNI method descriptor such as "(Ljava/lang/String;)Z" read into type codes.
// Copies share their codes.
class PJniSignature {
public:
    enum Type {
        typeNone = 0,
        typeVoid = 1,
        typeBoolean = 2,
        typeByte = 3,
        typeChar = 4,
        typeShort = 5,
        typeInt = 6,
        typeLong = 7,
        typeFloat = 8,
        typeDouble = 9,
        typeObject = 0x100,
        typeString = 0x101,
        typeArray = 0x2000  // a bit: arrays of arrays carry it once
    };

    PJniSignature();
    explicit PJniSignature(const PString& descriptor);

    // Answers isValid(); on failure no parameters and no return type are kept.
    bool parse(const PString& descriptor);
    bool isValid() const;
    int parametersCount() const;
    // 0 outside the list.
    int parameterType(int index) const;
    std::vector<int> parameterTypes() const;
    int retValueType() const;

private:
    PSharedDataPtr<PJniSignaturePrivate> d;
};

#endif
