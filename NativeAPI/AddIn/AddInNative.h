#ifndef ADDINNATIVE_H
#define ADDINNATIVE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "PDebug.h"
#include "PError.h"
#include "PFontInfo.h"
#include "PPropertyBag.h"
#include "PString.h"
#include "PVariant.h"
#include "PlatformNativeBase.h"
#include "tessary/addin.h"

class PAbstractBarcodeGenerator;
class PAbstractBarcodeRenderer;
class PSysLog;
class PUdpSocket;

// English name, Russian name, default, host type code, readable, writable.
typedef std::tuple<PString, PString, PVariant, unsigned int, bool, bool> PropertyRow;

struct BarcodeGeneratorPrivate {
    BarcodeGeneratorPrivate();
    ~BarcodeGeneratorPrivate();
    BarcodeGeneratorPrivate(const BarcodeGeneratorPrivate&) = delete;
    BarcodeGeneratorPrivate& operator=(const BarcodeGeneratorPrivate&) = delete;

    bool isFontCached(const PFontInfo& font, int size) const;
    void setFontCached(const PFontInfo& font, int size);

    // Declared in this order so that they go in the reverse one: the sinks before the
    // handler that uses them.
    PPropertyBag settings;
    PPropertyBag normalizedSettings;
    std::unique_ptr<PAbstractBarcodeGenerator> generator;
    std::unique_ptr<PAbstractBarcodeRenderer> renderer;
    int32_t result = 1;
    std::unordered_map<PFontInfo, std::unordered_map<int, bool>> fontCache;
    // Held while the handler runs and while SetLogging replaces it and its sink objects, so a
    // trace on one thread never meets a half-swapped or freed sink from another.
    mutable std::mutex traceLock;
    DebugMessageHandler traceHandler;
    std::unique_ptr<PUdpSocket> udpSink;
    std::unique_ptr<PSysLog> sysLogSink;
};

// The add-in object "CBarcode": 42 properties over one settings bag and five methods.
class BarcodeGenerator : public PlatformNativeBaseEx {
public:
    BarcodeGenerator();
    ~BarcodeGenerator() override;
    BarcodeGenerator(const BarcodeGenerator&) = delete;
    BarcodeGenerator& operator=(const BarcodeGenerator&) = delete;

    bool Init(void* connection) override;
    void Done() override;
    bool RegisterExtensionAs(WCHAR_T** name) override;
    void SetLocale(const WCHAR_T* locale) override;

    PString equipmentType() const { return PString(); }
    void setEquipmentType(const PString&) {}

    // The property table, built on the first construction in the process.
    static const std::vector<PropertyRow>& propertiesData();

private:
    bool getProperty(tVariant* value, IMemoryManager* memory, const PString& name, unsigned int hostType);
    bool setProperty(const tVariant* value, const PString& name);

    // `rendering`: the renderer gets the new settings in this same call (preRenderBarcode).
    void preGenerateBarcode(bool rendering = false);
    void preRenderBarcode();
    void warmUpGlyphCache(const PString& fontName, int fontSize);
    // The warm-up for the working copy's text line, when it is shown.
    void warmUpTextFont();

    bool getBarcode(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    bool fontAt(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    bool findFont(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    bool makeBarcode(tVariant* result, tVariant* params, long count, IMemoryManager* memory);
    bool setLogging(tVariant* result, tVariant* params, long count, IMemoryManager* memory);

    // Starts a trace line through the object's handler; only call when one is set.
    PDebug trace() const;
    bool tracing() const
    {
        std::lock_guard<std::mutex> guard(d->traceLock);
        return static_cast<bool>(d->traceHandler);
    }
    std::string settingsListing(const PPropertyBag& bag) const;

    struct MethodRow;
    static const std::vector<MethodRow>& methodsData();

    std::unique_ptr<BarcodeGeneratorPrivate> d;
};

// The six-line answer of MakeBarcode; the error message is escaped for XML.
std::string makeBarcodeAnswer(const PError& error, const std::string& imageBase64);

struct PVKObjectManagerPrivate {
    std::mutex lock;
    std::map<uint64_t, IComponentBase*> objects;
};

// Creates and destroys the library's objects under one lock.
class PVKObjectManager {
public:
    template <class T>
    static IComponentBase* create();
    // Deletes the object when the manager made it; anything else is ignored.
    static void destroy(IComponentBase* object);
    static bool knows(const IComponentBase* object);
};

#endif
