#ifndef VORNLECTORINADDINNATIVE_H
#define VORNLECTORINADDINNATIVE_H

#include "PlatformNativeBaseCEL.h"
#include "tessary/addin.h"

// The recognition add-in "CVornLectorinAddInNative": three methods over the engine and the
// empty-sheet test, no properties, no state between calls.
class Lectorin : public PlatformNativeBaseCEL {
public:
    Lectorin();
    ~Lectorin() override;
    Lectorin(const Lectorin&) = delete;
    Lectorin& operator=(const Lectorin&) = delete;

    bool Init(void* connection) override;
    void Done() override;
    bool RegisterExtensionAs(WCHAR_T** name) override;
    void SetLocale(const WCHAR_T* locale) override;

    bool version(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    bool recognizeBarcodes(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    bool isEmptySheet(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
};

#endif
