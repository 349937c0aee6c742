/*
 * Offers a barcode generator to a host program as a native add-in: C entry points create and
 * destroy objects through a registry of live addresses, and an object publishes its properties and
 * methods from two tables with English and Russian names. Property writes are stored in a settings
 * bag as they come; reading a computed property or asking for the picture copies and normalises
 * that bag, then runs a generator and, for sizes and pictures, a renderer, both kept for reuse.
 * The XML request method takes another path, with a settings bag of its own and an XML answer.
 * Trace messages go through one replaceable handler, and the lock around it is taken both when a
 * message ends and while logging is being reconfigured.
 */
#include "AddInNative.h"

#include <cstring>
#include <exception>
#include <functional>
#include <sstream>

#include "AddInErrors.h"
#include "BarcodePipeline.h"
#include "BarcodeRenderer.h"
#include "BarcodeSettingsKeys.h"
#include "BarcodeTraceSinks.h"
#include "PAbstractBarcodeGenerator.h"
#include "PBarcodeGeneratorsFactory.h"
#include "PFontEngine.h"
#include "PLogger.h"
#include "PMethod.h"
#include "PMethodSemantic.h"
#include "PProperty.h"
#include "PSemanticEntry.h"
#include "PSysLog.h"
#include "PThread.h"
#include "PTranslation.h"
#include "PUdpSocket.h"
#include "PXmlNodes.h"
#include "pconversion.h"

#if PLAYER_ANDROID
#include "PAndroidLog.h"
#include "PJNIHelper.h"
#define ENTRY_TRACE(text) ::trace("PLayer", text)
#else
// Expands to an expression that does nothing, so a call still needs its semicolon and the text
// argument is not evaluated.
#define ENTRY_TRACE(text) ((void)0)
#endif

namespace {

// Converted once at load time and kept for the life of the library, because GetClassNames hands
// the host a pointer into this very string.
const player::vornstring g_kClassNames = player::sConvert<unsigned short>(std::wstring(L"CBarcode"));
// The Version row in propertiesData repeats this literal, so the two have to be changed together.
const char* const kVersion = "10.0.2.4";
const char* const kClassName = "CBarcode";
const char* const kExtensionName = "Barcode";

// Registry of live objects, keyed by their address. Its lock must be held for each access to the
// map.
PVKObjectManagerPrivate g_omd;

} // namespace

// ---------------------------------------------------------------------------------------
// Errors

PError makeAddInError(const AddInErrorText& text)
{
    // The language is looked up on each call, so an error made after a change of the default
    // locale comes out in the new language. Anything other than Russian gets the English text.
    const bool russian = PLocale::getDefaultLocaleId() == PLocale::Russian;
    return PError(text.code, PString(russian ? text.russian : text.english), kAddInModule, PString(), text.line);
}

// For texts known only at run time, such as the what() of an exception. The message is used as
// given, without a choice of language.
PError makeAddInError(int code, const PString& message, int line)
{
    return PError(code, message, kAddInModule, PString(), line);
}

// ---------------------------------------------------------------------------------------
// Object manager

template <class T>
IComponentBase* PVKObjectManager::create()
{
    // The constructor runs while this lock is held. The mutex is not recursive, so a constructor
    // that called create, destroy or knows would deadlock.
    std::lock_guard<std::mutex> guard(g_omd.lock);
    // The unique_ptr owns the object until the map holds its address. If the insertion throws, the
    // object is freed and no half-registered address remains.
    std::unique_ptr<T> object(new T);
    IComponentBase* component = object.get();
    g_omd.objects[reinterpret_cast<uint64_t>(component)] = component;
    object.release();
    return component;
}

// The template body lives in this source file, so the class the entry points create is
// instantiated explicitly here. Another component class would need a line of its own to be usable
// from other source files.
template IComponentBase* PVKObjectManager::create<BarcodeGenerator>();

// Deletes an object that create() registered. The pointer is looked up by address and not
// dereferenced before it is found, so a foreign pointer, or one already destroyed and not reused
// since, is ignored.
void PVKObjectManager::destroy(IComponentBase* object)
{
    std::lock_guard<std::mutex> guard(g_omd.lock);
    auto it = g_omd.objects.find(reinterpret_cast<uint64_t>(object));
    if (it == g_omd.objects.end())
        return;
    IComponentBase* known = it->second;
    // The entry goes before the object does, so the registry does not list an address whose
    // destructor is running. The deletion still happens under the lock, which means a destructor
    // must not call back into the manager.
    g_omd.objects.erase(it);
    delete known;
}

// Compares addresses and does not touch the object, so it can be asked about a pointer that may be
// dangling.
bool PVKObjectManager::knows(const IComponentBase* object)
{
    std::lock_guard<std::mutex> guard(g_omd.lock);
    return g_omd.objects.count(reinterpret_cast<uint64_t>(object)) != 0;
}

// ---------------------------------------------------------------------------------------
// Entry points. Nothing may leave them as an exception: the host is C.

extern "C" {

// The host gets a pointer to a string owned by the library: it must not free it, and it stays
// valid while the library is loaded.
TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    ENTRY_TRACE("[TRACE] GetClassNames()");
    return g_kClassNames.c_str();
}

// Creates the object into the caller's slot and also returns its address as a number. Zero means
// no object: a null slot, an unknown or missing name, or an exception during creation. In the last
// case the slot is still null, because it is assigned after create() has returned.
TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T* className, IComponentBase** object)
{
    ENTRY_TRACE("[TRACE] GetClassObject()");
    if (!object)
        return 0;
    try {
        // Copied unit by unit up to the terminator. A null name leaves the string empty, which is
        // refused further down unless the slot is already filled.
        player::vornstring name;
        if (className)
            for (const WCHAR_T* p = className; *p; ++p)
                name.push_back(*p);
        // A filled slot is answered as it is, whatever the name.
        if (*object)
            return static_cast<long>(reinterpret_cast<intptr_t>(*object));
        // The list holds a single class name, so the whole list can be compared with the request.
        // The match is exact and case-sensitive.
        if (name.empty() || name != g_kClassNames)
            return 0;
        *object = PVKObjectManager::create<BarcodeGenerator>();
        return static_cast<long>(reinterpret_cast<intptr_t>(*object));
    } catch (...) {
        return 0;
    }
}

// Answers -1 when there is nothing to destroy. Otherwise it clears the slot and answers 0, even if
// the pointer was not registered or the destruction threw, so the host is not left with a pointer
// to use again.
TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    if (!object || !*object)
        return -1;
    try {
        PVKObjectManager::destroy(*object);
    } catch (...) {
    }
    *object = nullptr;
    return 0;
}

// The host's capability value is ignored, and the same answer is given for every value.
TESSARY_ADDIN_EXPORT int SetPlatformCapabilities(int)
{
    ENTRY_TRACE("[TRACE] SetPlatformCapabilities()");
    return 1;
}

} // extern "C"

// ---------------------------------------------------------------------------------------
// Private data

BarcodeGeneratorPrivate::BarcodeGeneratorPrivate()
{
    fontCache.max_load_factor(1.0f);
}

BarcodeGeneratorPrivate::~BarcodeGeneratorPrivate() = default;

// Uses find instead of the subscript operator, so asking about a font or size adds no empty
// entries. That is also what lets the method be const.
bool BarcodeGeneratorPrivate::isFontCached(const PFontInfo& font, int size) const
{
    auto f = fontCache.find(font);
    if (f == fontCache.end())
        return false;
    auto s = f->second.find(size);
    return s != f->second.end() && s->second;
}

// The subscript creates the font's inner map on its first size, and later sizes of the same font
// join it.
void BarcodeGeneratorPrivate::setFontCached(const PFontInfo& font, int size)
{
    fontCache[font][size] = true;
}

// ---------------------------------------------------------------------------------------
// Tables

namespace {

// This helper and its two neighbours fix the kind in which a row's default is stored, so the table
// does not depend on how a bare literal would convert to PVariant.
PVariant text(const char* value)
{
    return PVariant(PString(value));
}

PVariant integer(int value)
{
    return PVariant(value);
}

PVariant boolean(bool value)
{
    return PVariant(value);
}

// Evaluated while the property table is being built, which happens once. FontCount therefore keeps
// the number found at that moment for the rest of the process.
PVariant fontCount()
{
    return PVariant(static_cast<unsigned int>(PFontInfo::getAvailibleFontsInfoCount()));
}

// The 32-bit value of a host integer of any width; false for other kinds.
bool hostInteger(const tVariant& value, int32_t* out)
{
    // Signed and unsigned narrow kinds are read through different members so that the sign
    // survives: the byte 0xFF gives -1 as TV_I1 and 255 as TV_UI1.
    switch (value.type) {
    case TV_I1:
        *out = value.value.i8;
        return true;
    case TV_UI1:
        *out = value.value.u8;
        return true;
    case TV_I2:
        *out = value.value.i16;
        return true;
    case TV_UI2:
        *out = value.value.u16;
        return true;
    // All of these are taken from the 32-bit member. An unsigned 0xFFFFFFFF comes out as -1, and a
    // 64-bit value is reduced to 32 bits without a range check.
    case TV_I4:
    case TV_INT:
    case TV_ERROR:
    case TV_HRESULT:
    case TV_UI4:
    case TV_UINT:
    case TV_I8:
    case TV_UI8:
        *out = static_cast<int32_t>(value.value.u32);
        return true;
    // Booleans, floating-point numbers, texts and empty values are not coerced. The output is left
    // as it was and the caller decides how to refuse the call.
    default:
        return false;
    }
}

// Short names for the readable and writable columns, so that the table rows stay aligned and
// legible.
const bool R = true;
const bool W = true;
const bool no = false;

} // namespace

// One row per property, built on the first call and shared by all objects. The constructor turns a
// row into a default setting, a semantic entry and the accessors, while defaultFontSizeText takes
// the FontSize default from here for XML requests. A default changed here thus reaches both ways
// of making a barcode.
const std::vector<PropertyRow>& BarcodeGenerator::propertiesData()
{
    static const std::vector<PropertyRow> g_propsData = {
        // English name, Russian name, default, host type, readable, writable
        {"Font", "Шрифт", text("default"), 22, R, W},
        {"FontSize", "РазмерШрифта", integer(12), 3, R, W},
        {"TextAlign", "ОриентацияТекста", integer(0), 3, R, W},
        {"TextPos", "ПоложениеТекста", integer(0), 3, R, W},
        {"TextVisible", "ОтображатьТекст", boolean(true), 11, R, W},
        {"BgTransparent", "ПрозрачныйФон", boolean(false), 11, R, W},
        {"CanvasRotation", "УголПоворота", integer(0), 3, R, W},
        {"CodeType", "ТипКода", integer(-1), 3, R, W},
        {"CodeAuto", "АвтоТип", boolean(false), 11, R, W},
        {"CodeValue", "ЗначениеКода", text(""), 22, R, W},
        {"Width", "Ширина", integer(128), 3, R, W},
        {"Height", "Высота", integer(128), 3, R, W},
        {"ECL", "ECL", integer(1), 3, R, W},
        {"QRErrorCorrectionLevel", "УровеньКоррекцииQR", integer(1), 3, R, W},
        {"GS1DatabarRowCount", "GS1DatabarКоличествоСтрок", integer(2), 3, R, W},
        {"BarVerticalAlign", "ВертикальноеВыравниваниеКода", integer(1), 3, R, W},
        {"InputDataType", "ТипВходныхДанных", integer(0), 3, R, W},
        {"RemoveExeedBackgroud", "УбратьЛишнийФон", boolean(false), 11, R, W},
        {"LogoImage", "ЛоготипКартинка", text(""), 22, R, W},
        {"LogoSizePercentFromBarcode", "ЛоготипРазмерПроцентОтШК", integer(0), 3, R, W},
        {"CodeText", "ТекстКода", text(""), 22, R, no},
        {"CodeMinWidth", "МинимальнаяШиринаКода", integer(0), 3, R, no},
        {"CodeMinHeight", "МинимальнаяВысотаКода", integer(0), 3, R, no},
        {"FontCount", "КоличествоШрифтов", fontCount(), 3, R, no},
        {"GraphicsPresent", "ГрафикаУстановлена", boolean(true), 11, R, no},
        {"Version", "Версия", text("10.0.2.4"), 22, R, no},
        {"Result", "Результат", integer(1), 3, R, no},
        {"TextColor", "ЦветТекста", integer(0), 3, R, W},
        {"BgColor", "ЦветФона", PVariant(0xFFFFFFFFu), 3, R, W},
        {"BarColor", "ЦветПолос", integer(0), 3, R, W},
        {"CanvasXOffset", "ГорСмещение", integer(0), 3, R, W},
        {"CanvasYOffset", "ВертСмещение", integer(0), 3, R, W},
        {"CanvasMargin", "РазмерКрая", integer(0), 3, R, W},
        {"BarAlign", "ВыравниваниеКода", integer(0), 3, R, W},
        {"CodeIsRaw", "СодержитКС", boolean(false), 11, R, W},
        {"CodeShowCS", "ВидимостьКС", boolean(false), 11, R, W},
        {"CodeCheckSymbol", "КонтрольныйСимвол", text(""), 22, R, W},
        {"CodeSentinel", "РазделителиКода", text(""), 22, R, W},
        {"AspectRatio", "Пропорции", text("1:1"), 22, R, W},
        {"RowCount", "КоличествоСтрок", integer(30), 3, R, W},
        {"ColumnCount", "КоличествоСтолбцов", integer(90), 3, R, W},
        {"MaxFontSizeForHinting", "МаксимальныйРазмерШрифтаДляПринтеровНизкогоРазрешения", integer(0), 3, R, W},
    };
    return g_propsData;
}

// Ties the two names a host may use to a signature text and to the member function that serves the
// call.
struct BarcodeGenerator::MethodRow {
    const char* english;
    const char* russian;
    // Result kind first, then the argument kinds in brackets. The handlers index params by hand,
    // so the two must agree: MakeBarcode declares (STR,REF), and its handler reads params[0] and
    // writes params[1].
    const char* signature;
    bool (BarcodeGenerator::*handler)(tVariant*, tVariant*, long, IMemoryManager*);
};

const std::vector<BarcodeGenerator::MethodRow>& BarcodeGenerator::methodsData()
{
    static const std::vector<MethodRow> methods = {
        {"GetBarcode", "ПолучитьШтрихкод", "REF()", &BarcodeGenerator::getBarcode},
        {"FontAt", "ШрифтПоИндексу", "STR(INT)", &BarcodeGenerator::fontAt},
        {"FindFont", "НайтиШрифт", "BOOL(STR)", &BarcodeGenerator::findFont},
        {"MakeBarcode", "СгенерироватьШтрихкод", "BOOL(STR,REF)", &BarcodeGenerator::makeBarcode},
        {"SetLogging", "НастроитьЛогирование", "BOOL(STR, REF, REF)", &BarcodeGenerator::setLogging},
    };
    return methods;
}

// ---------------------------------------------------------------------------------------
// Object

BarcodeGenerator::BarcodeGenerator()
    : PlatformNativeBaseEx(PString(kVersion), PString(kClassName)), d(new BarcodeGeneratorPrivate)
{
    // This key has no row in the table, so it becomes a setting without becoming a property that
    // the host can see.
    d->settings.addValue(barcodekeys::CodeValueBase64, PVariant(PString()));
    for (const PropertyRow& row : propertiesData()) {
        const PString& name = std::get<0>(row);
        const unsigned int hostType = std::get<3>(row);
        // The setting is filed under the English name. The accessors below look it up by that same
        // name, whichever language the host used.
        d->settings.addValue(name, std::get<2>(row));
        PSemanticEntry semantic(static_cast<int>(hostType), true, std::get<2>(row));
        // A getter or setter left empty is how a row's "no" flag reaches PProperty: CodeText, for
        // example, is registered with a getter and an empty setter.
        PPropertyGetter getter;
        PPropertySetter setter;
        // The closures keep this object's address along with copies of the name and type. The
        // object must therefore stay where it was created: a copied or moved one would carry
        // accessors that act on the first.
        if (std::get<4>(row))
            getter = [this, name, hostType](tVariant* value, IMemoryManager* memory) {
                return getProperty(value, memory, name, hostType);
            };
        if (std::get<5>(row))
            setter = [this, name](const tVariant* value) { return setProperty(value, name); };
        addProperty(PProperty(name, semantic, getter, setter), std::get<1>(row));
    }
    for (const MethodRow& row : methodsData()) {
        // Copied out of the row so that the closure holds just the member pointer and this object,
        // adapting the registered handler type to the member's parameter list.
        auto handler = row.handler;
        PMethodHandler call = [this, handler](tVariant* result, tVariant* params, int64_t count,
                                              IMemoryManager* memory) {
            return (this->*handler)(result, params, static_cast<long>(count), memory);
        };
        addMethod(PMethod(PString(row.english), PMethodSemantic::fromString(row.signature), call),
                  PString(row.russian));
    }
}

BarcodeGenerator::~BarcodeGenerator() = default;

// Opens the connection once; a repeated call on an initialised object succeeds without touching
// it. An exception turns into false, since none may reach the host.
bool BarcodeGenerator::Init(void* connection)
{
    // Begin and end are paired by hand, not by a guard object. Each exception has to be caught
    // between them, otherwise the exclusive call would stay open.
    exclusiveCallBegin();
    bool answer = true;
    try {
        if (!isInitialized())
            answer = PlatformNativeBase::Init(connection);
    } catch (...) {
        answer = false;
    }
    exclusiveCallEnd();
    return answer;
}

void BarcodeGenerator::Done()
{
    // Filled by the handlers below and reported after the exclusive call has ended, so that
    // pushError runs outside it. Code 0 stands for no error, and then nothing is pushed.
    PError error;
    exclusiveCallBegin();
    try {
        if (isInitialized())
            PlatformNativeBase::Done();
    } catch (const PError& e) {
        error = e;
    } catch (const std::exception& e) {
        error = makeAddInError(2, PString(e.what()), addinerrors::DoneStdExceptionLine);
    } catch (...) {
        error = makeAddInError(2, PString(), addinerrors::DoneOtherExceptionLine);
    }
    exclusiveCallEnd();
    if (error.code() != 0)
        pushError(1003, PString(kClassName), error);
}

// Gives the host the extension name in a block from the host's own allocator, so the host owns it
// afterwards. On failure the answer is false and the caller's pointer is left unchanged.
bool BarcodeGenerator::RegisterExtensionAs(WCHAR_T** name)
{
    IMemoryManager* memory = memoryManager();
    if (!memory || !name)
        return false;
    const player::vornstring extension = player::sConvert<unsigned short>(std::string(kExtensionName));
    void* block = nullptr;
    // One unit more than the text, for the terminator: "Barcode" has 7 units, so 8 are requested.
    // The copy below moves just the 7, and the terminator is written separately.
    if (!memory->AllocMemory(&block, static_cast<unsigned long>((extension.size() + 1) * sizeof(WCHAR_T))) ||
        !block)
        return false;
    WCHAR_T* units = static_cast<WCHAR_T*>(block);
    std::memcpy(units, extension.data(), extension.size() * sizeof(WCHAR_T));
    units[extension.size()] = 0;
    *name = units;
    return true;
}

void BarcodeGenerator::SetLocale(const WCHAR_T*)
{
    // Messages follow the process-wide default locale, which this library leaves alone.
}

// Collects one message through the << operator and delivers it when the returned object goes away,
// normally at the end of the statement. Delivery takes traceLock, which is not recursive: a
// handler must not trace, and no code may trace while holding that lock. The closure keeps a plain
// pointer to the private data, so a message must end before this object does.
PDebug BarcodeGenerator::trace() const
{
    // The message runs whatever handler is installed when it ends, under the trace lock.
    BarcodeGeneratorPrivate* p = d.get();
    return PDebug::getInstance([p](const DebugMessageContext& context, const std::string& text) {
        std::lock_guard<std::mutex> guard(p->traceLock);
        if (p->traceHandler)
            p->traceHandler(context, text);
    });
}

// One "key = value" line per setting, with values in full. It walks the whole bag, so callers
// build it after checking tracing().
std::string BarcodeGenerator::settingsListing(const PPropertyBag& bag) const
{
    std::string listing;
    for (const PString& key : bag.keys())
        listing += key.toStdString() + " = " + bag.value(key, PVariant()).toStdString() + "\n";
    return listing;
}

// ---------------------------------------------------------------------------------------
// Properties

bool BarcodeGenerator::getProperty(tVariant* value, IMemoryManager* memory, const PString& name,
                                   unsigned int hostType)
{
    if (!value || !memory)
        return false;
    // The CodeText setting holds just the table's default. What the host reads is produced here by
    // normalising the current settings and asking the generator, so the value reflects property
    // writes made since the last picture.
    if (name == barcodekeys::CodeText) {
        preGenerateBarcode();
        if (!d->generator)
            return false;
        return player::_vornstr2var(value, d->generator->codeText().toVornString(), memory);
    }
    // The smallest size depends on the encoded barcode, so this read runs the generator and
    // prepares the renderer. It stops short of drawing the picture.
    if (name == barcodekeys::CodeMinWidth || name == barcodekeys::CodeMinHeight) {
        preRenderBarcode();
        if (!d->renderer)
            return false;
        // The text line's height comes from the glyph cache, which may still be cold.
        warmUpTextFont();
        const unsigned int size =
            name == barcodekeys::CodeMinWidth ? d->renderer->minWidth() : d->renderer->minHeight();
        return player::int2var(value, size, static_cast<int>(hostType));
    }
    // Reports how the latest getBarcode ended, where 0 is success and 1 is failure. The table's
    // default for this row is not what the host sees, and makeBarcode does not change this value.
    if (name == barcodekeys::Result)
        return player::int2var(value, static_cast<uint32_t>(d->result), TV_I4);

    if (!d->settings.contains(name))
        return false;
    // BgColor shows why the conversion goes through a 64-bit value: its default 0xFFFFFFFF is
    // stored unsigned, becomes 4294967295, then -1 as a signed 32-bit number, and reaches the host
    // with the same 32 bits.
    const PVariant stored = d->settings.value(name, PVariant());
    if (!stored.isValid())
        return false;
    // The stored kind is the one the host wrote (any integer code into an integer row);
    // the host reads the row's type, so give it that type's whole value.
    if (hostType == TV_I4)
        return player::int2var(value, static_cast<uint32_t>(static_cast<int32_t>(stored.toLongLong())), TV_I4);
    if (hostType == TV_BOOL)
        return player::bool2var(value, stored.toBool());
    const bool converted = player::make_variant(value, stored, memory);
    if (converted && hostType > 0)
        value->type = static_cast<uint16_t>(hostType);
    return converted;
}

// Stores what the host wrote, in the kind it wrote, without checking range or type. getProperty
// converts to the row's type on reading, and normalisation deals with the value when a barcode is
// made. Nothing is generated here.
bool BarcodeGenerator::setProperty(const tVariant* value, const PString& name)
{
    const PVariant written = player::var2var(value);
    if (tracing())
        trace() << "prop set: " << name.toStdString() << ":" << written.toStdString() << ";";
    d->settings.setValue(name, written);
    return true;
}

// ---------------------------------------------------------------------------------------
// Generation on the object's own state

void BarcodeGenerator::preGenerateBarcode(bool rendering)
{
    if (tracing())
        trace() << "BarcodeGenerator::preGenerateBarcode";
    // The code type is decided from the host's own settings on each call. A generator of the same
    // type is kept, so repeated calls with changed text or size do not create a new one.
    const int id = getCodeType(d->settings);
    if (!d->generator || d->generator->type() != id) {
        // Dropped before the new one is requested: if the factory throws, no generator of the
        // wrong type is left behind.
        d->generator.reset();
        d->generator = PBarcodeGeneratorsFactory::getGenerator(id);
    }
    if (!d->generator)
        return;
    // The normalised bag is a record of its own, rewritten in place: the generator and (when it
    // is handed the bag again below) the renderer let go of their shares first, so that neither
    // this rewrite nor the next property write copies the map.
    d->generator->releaseSettings();
    // Just the rendering path hands the renderer a new bag afterwards. When CodeText alone is
    // read, the renderer has to keep the settings it already has.
    if (rendering && d->renderer)
        d->renderer->releaseSettings();
    // Works on a copy so that normalisation does not alter what the host reads back from its
    // properties.
    d->normalizedSettings.assign(d->settings);
    // The encoder, normalization and renderer must see the type chosen, not the property.
    static const PVariant no(false);
    // The chosen id is written to the normalised copy alone. With CodeAuto on and CodeType left at
    // -1, the host still reads -1, and the next call decides afresh.
    if (d->settings.value(barcodekeys::CodeAuto, no).toBool())
        d->normalizedSettings.setValue(barcodekeys::CodeType, PVariant(id));
    // Must come before the generator receives the bag, because the generator and later the
    // renderer work from the normalised values.
    normalizeSettings(&d->normalizedSettings);
    d->generator->setSettings(d->normalizedSettings);
    if (tracing())
        trace() << "==========================\n"
                << "BarcodeGenerator::preGenerateBarcode:\n"
                << "input settings: \n"
                << settingsListing(d->settings) << "normilized settings:\n"
                << settingsListing(d->normalizedSettings);
}

void BarcodeGenerator::preRenderBarcode()
{
    if (tracing())
        trace() << "BarcodeGenerator::preRenderBarcode";
    preGenerateBarcode(true);
    if (!d->generator) {
        if (tracing())
            trace() << "BarcodeGenerator::preRenderBarcode: no proper generator found";
        return;
    }
    // Built anew on each call, so no earlier model is reused after a property change.
    const PBarcode model = d->generator->generate();
    if (tracing())
        trace() << "BarcodeGenerator::preRenderBarcode: barcode generated:"
                << "\n"
                << " type = " << model.type() << "\n"
                << " width = " << model.width() << "; height = " << model.height() << "\n"
                << " display text = " << model.displayText().toStdString();
    // The test is whether the present renderer can handle this type, not whether the type is the
    // same, so one renderer can serve several code types in turn.
    if (!d->renderer || !d->renderer->canRenderType(model.type())) {
        d->renderer.reset();
        d->renderer = PBarcodeRenderersFactory::getRenderer(model.type());
    }
    if (!d->renderer)
        return;
    // The renderer gets the same normalised bag as the generator, so text, colours and sizes agree
    // with what was encoded.
    d->renderer->setSettings(d->normalizedSettings);
    d->renderer->setBarcode(model);
}

// Loads the glyphs of one font and size into the font engine ahead of drawing, and remembers the
// pair so that later calls return early.
void BarcodeGenerator::warmUpGlyphCache(const PString& fontName, int fontSize)
{
    // The key is the resolved font and not the name as written, so the record belongs to the font
    // that the name leads to.
    const PFontInfo font = PFontInfo::getFontInfo(fontName);
    if (d->isFontCached(font, fontSize)) {
        if (tracing())
            trace() << "Font already cached: fontName = " << fontName.toStdString() << "; fontSize = " << fontSize
                    << ";";
        return;
    }
    if (tracing())
        trace() << "Cache font: fontName = " << fontName.toStdString() << "; fontSize = " << fontSize << ";";
    // The returned map serves just to tell whether loading worked; the call is made for its effect
    // on the engine. The pair is marked as cached when glyphs were found, so a font that gave none
    // is tried again next time.
    const PGlyphMap glyphs =
        PFontEngine::getGlyphs(font, static_cast<unsigned int>(fontSize), warmUpCharacters(), nullptr);
    if (!glyphs.empty()) {
        d->setFontCached(font, fontSize);
        if (tracing())
            trace() << static_cast<unsigned long>(glyphs.size()) << " glyphs found ==> cached";
    }
}

// Reads the normalised settings, so preGenerateBarcode has to have run first. When the text line
// is hidden there are no glyphs to prepare and the work is skipped.
void BarcodeGenerator::warmUpTextFont()
{
    static const PVariant none;
    if (d->generator && d->normalizedSettings.value(barcodekeys::TextVisible, none).toBool())
        warmUpGlyphCache(d->normalizedSettings.value(barcodekeys::Font, none).toPString(),
                         d->normalizedSettings.value(barcodekeys::FontSize, none).toInt());
}

// Draws the barcode from the object's properties and returns it as PNG bytes. The call itself
// succeeds even when the drawing failed: the host then gets a picture of the error and finds 1 in
// the Result property.
bool BarcodeGenerator::getBarcode(tVariant* result, tVariant*, long, IMemoryManager*)
{
    // The object's own memory manager: without it nothing may reach the host.
    IMemoryManager* memory = memoryManager();
    if (!memory || !result) {
        if (tracing())
            trace() << "Memory corrupted";
        return false;
    }
    // Gives the host a defined empty value in case no bytes are stored further down.
    player::empty2var(result);
    static const PString errorText("ErrorText");
    static const PString png("png");
    preRenderBarcode();
    warmUpTextFont();
    PImage picture = d->renderer ? d->renderer->render() : PImage();
    if (tracing())
        trace() << "Image generated: \n"
                << " width = " << picture.width() << "\n"
                << " height = " << picture.height() << "\n"
                << " bpp = " << picture.bitsPerPixel() << "\n"
                << " type = " << picture.type() << "\n"
                << " format = " << picture.pixelFofmat() << "\n"
                << " err = " << picture.note(errorText).toStdString();
    // A picture without width or height cannot be shown, so it is replaced by a 200 by 100 picture
    // carrying an error text.
    if (picture.width() == 0 || picture.height() == 0)
        picture = getErrorImage(2, PString("Generation error"), 200, 100);
    // A picture can have a proper size and still report a failure, which is why its error note is
    // checked as well. Such a picture is sent to the host all the same, with the outcome set to 1.
    int outcome = 0;
    if (picture.width() == 0 || picture.height() == 0)
        outcome = 1;
    else
        outcome = picture.note(errorText).isEmpty() ? 0 : 1;
    PByteArray bytes;
    picture.save(bytes, png);
    // Storing the bytes needs memory from the host. If that fails, the outcome becomes 1 even
    // though the drawing went well.
    if (bytes.size() != 0 &&
        !player::blob2var(result, reinterpret_cast<const unsigned char*>(bytes.constData()),
                          static_cast<unsigned long>(bytes.size()), memory))
        outcome = 1;
    d->result = outcome;
    return true;
}

// Returns the name of the font at an index. Missing resources answer false, while a non-integer
// index throws an error with a text of its own.
bool BarcodeGenerator::fontAt(tVariant* result, tVariant* params, long, IMemoryManager*)
{
    IMemoryManager* memory = memoryManager();
    if (!memory || !result)
        return false;
    int32_t index = 0;
    // The signature asks for an integer; anything else is refused like a wrongly typed call.
    if (!params || !hostInteger(params[0], &index))
        throw makeAddInError(103, PString("FontAt: the index must be an integer"), __LINE__);
    // The index is widened with its sign before it becomes unsigned, so -1 turns into the largest
    // unsigned long and does not wrap round to a small, plausible index.
    const PFontInfo font = PFontInfo::getFontInfo(static_cast<unsigned long>(static_cast<int64_t>(index)));
    return player::_vornstr2var(result, font.name().toVornString(), memory);
}

bool BarcodeGenerator::findFont(tVariant* result, tVariant* params, long, IMemoryManager*)
{
    // Just a wide text is accepted. Other kinds make the call fail, which differs from a font that
    // is not found: that is a successful call with the result false.
    if (!params || params[0].type != TV_PWSTR)
        return false;
    // The length comes from the host's value, so the text need not be terminated. A null pointer
    // counts as an empty name.
    player::vornstring units;
    if (params[0].value.wstr.ptr)
        units.assign(params[0].value.wstr.ptr, params[0].value.wstr.len);
    const PFontInfo font = PFontInfo::getFontInfo(PString(units));
    player::bool2var(result, font.isValid());
    return true;
}

// ---------------------------------------------------------------------------------------
// MakeBarcode

namespace {

// Maps an element of the XML request to a settings key. The two are kept apart because they can
// differ: LogoImageBase64 in a request fills LogoImage.
struct RequestSetting {
    const char* element;
    const char* key;
};

// Read in this order, each stored as text whether present or not.
const RequestSetting kMakeBarcodeSettings[] = {
    {"Font", "Font"},
    {"FontSize", "FontSize"},
    {"TextAlign", "TextAlign"},
    {"TextVisible", "TextVisible"},
    {"BgTransparent", "BgTransparent"},
    {"CanvasRotation", "CanvasRotation"},
    {"CodeType", "CodeType"},
    {"CodeValue", "CodeValue"},
    {"InputDataType", "InputDataType"},
    {"ECL", "ECL"},
    {"QRErrorCorrectionLevel", "QRErrorCorrectionLevel"},
    {"Width", "Width"},
    {"Height", "Height"},
    {"GS1DatabarRowCount", "GS1DatabarRowCount"},
    {"BarVerticalAlign", "BarVerticalAlign"},
    {"RemoveExeedBackgroud", "RemoveExeedBackgroud"},
    {"LogoImageBase64", "LogoImage"},
    {"LogoSizePercentFromBarcode", "LogoSizePercentFromBarcode"},
};

// The FontSize property's default, as the text a request would carry.
std::string defaultFontSizeText()
{
    // Taken from the table instead of being written a second time; with the present default of 12
    // the result is the text "12".
    for (const PropertyRow& row : BarcodeGenerator::propertiesData())
        if (std::get<0>(row) == barcodekeys::FontSize)
            return std::get<2>(row).toStdString();
    return std::string();
}

PString elementText(const PXmlElement& parent, const char* name)
{
    return parent.firstChildElement(PString(name)).text();
}

// Error texts may come from an exception or an encoder; keep the answer well-formed.
std::string xmlText(const std::string& text)
{
    // Works byte by byte on UTF-8. For example, "a<b & c" becomes "a&lt;b &amp; c". Quotes stay as
    // they are, which is enough because the result is placed in element content and not in an
    // attribute.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            // XML has no place for the other C0 controls, not even as references.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                escaped.push_back(c);
        }
    }
    // Bytes of multi-byte characters have survived because the comparison above casts to unsigned.
    // Where char is signed they would otherwise be negative, fall below 0x20 and be dropped.
    return escaped;
}

} // namespace

// Builds the XML reply for success and failure alike, so a caller can rely on all three elements
// being there. Result is 0 for success and 1 for failure, the reverse of the boolean that
// makeBarcode returns.
std::string makeBarcodeAnswer(const PError& error, const std::string& imageBase64)
{
    std::string answer;
    // The 200 bytes allow for the fixed markup and a short message. A longer message merely makes
    // the string grow.
    answer.reserve(imageBase64.size() + 200);
    answer += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    answer += "<MakeBarcodeResult>\n";
    answer += error.code() == 0 ? "\t<Result>0</Result>\n" : "\t<Result>1</Result>\n";
    // Inserted without escaping, because the Base64 alphabet contains none of the characters that
    // XML reserves.
    answer += "\t<ImageBase64>" + imageBase64 + "</ImageBase64>\n";
    answer += "\t<ErrorMessage>" + xmlText(error.message().toStdString()) + "</ErrorMessage>\n";
    answer += "</MakeBarcodeResult>\n";
    return answer;
}

namespace {

// The request as host text; anything but a wide text is no request. Whether it is empty is
// told by its characters, before the conversion to UTF-8 drops any unpaired surrogate.
PString requestText(const tVariant* params)
{
    return params ? PString(&params[0]) : PString();
}

} // namespace

// Makes a barcode from an XML request in params[0] and writes the XML reply to params[1]. It fills
// a settings bag of its own and leaves the object's properties alone, sharing just the record of
// cached fonts. A failed request is still a completed call: the boolean result and the reply carry
// the failure.
bool BarcodeGenerator::makeBarcode(tVariant* result, tVariant* params, long, IMemoryManager*)
{
    IMemoryManager* memory = memoryManager();
    PError error;
    PImage picture;
    try {
        // Each failed check throws, so that all failures meet in the handlers below and go through
        // the same code that builds the reply.
        if (!memory)
            throw makeAddInError(addinerrors::MakeNoAllocator);
        if (!result)
            throw makeAddInError(addinerrors::MakeNoResultSlot);
        const PString given = requestText(params);
        // Surrogate pairs become one character, so that text beyond the basic plane survives.
        const std::string request = given.toStdString();
        if (tracing())
            trace() << "in xml: \n" << request;
        if (given.isEmpty())
            throw makeAddInError(addinerrors::MakeNoInput);
        PXmlDocument document;
        if (!document.setContent(request))
            throw makeAddInError(addinerrors::MakeBadXml);
        const PXmlElement parameters = document.getElement(PString("MakeBarcode/Parameters"));
        if (!parameters.isValid())
            throw makeAddInError(addinerrors::MakeNoParameters);

        // Holds the listed settings and nothing else. Properties outside that list, such as
        // BarColor, are not taken over from the object.
        PPropertyBag bag;
        for (const RequestSetting& setting : kMakeBarcodeSettings)
            bag.addValue(PString(setting.key), PVariant(elementText(parameters, setting.element)));
        if (tracing())
            trace() << "==========================\n"
                    << "BarcodeGenerator::makeBarcode:\n"
                    << "input settings: \n"
                    << settingsListing(bag);
        // A request without a font size means the property's default size, not size 0.
        if (bag.value(barcodekeys::FontSize, PVariant()).toPString().isEmpty())
            bag.setValue(barcodekeys::FontSize, PVariant(PString(defaultFontSizeText())));
        // Comes after the font size has been filled in and before the warm-up, which needs the
        // final font name and size.
        normalizeSettings(&bag);
        if (tracing())
            trace() << "==========================\n"
                    << "BarcodeGenerator::makeBarcode:\n"
                    << "normilized settings: \n"
                    << settingsListing(bag);
        warmUpGlyphCache(bag.value(barcodekeys::Font, PVariant()).toPString(),
                         bag.value(barcodekeys::FontSize, PVariant()).toInt());
        // A failure may come back through the error argument together with a picture. The reply
        // then carries both the message and the image.
        picture = barcodeImageFromSettings(bag, &error);
    } catch (const PError& e) {
        error = e;
    } catch (const std::exception& e) {
        error = makeAddInError(2, PString(e.what()), addinerrors::MakeStdExceptionLine);
    } catch (...) {
        error = makeAddInError(2, PString(), addinerrors::MakeOtherExceptionLine);
    }

    // Stays empty when there is no picture to encode, which gives an empty ImageBase64 element.
    std::string base64;
    if (picture.width() != 0 && picture.height() != 0) {
        PByteArray png;
        picture.save(png, PString("png"));
        base64 = player::base64_encode(png.constData(), static_cast<unsigned long>(png.size()));
    }
    const std::string answer = makeBarcodeAnswer(error, base64);
    if (tracing())
        trace() << "out xml: \n" << answer;

    // The reply goes into the second argument, passed by reference. If it cannot be stored, the
    // reply text is already built, so the boolean result is the one place where the host learns of
    // it.
    tVariant* answerSlot = params ? &params[1] : nullptr;
    if (!memory || !answerSlot || !player::_vornstr2var(answerSlot, PString(answer).toVornString(), memory))
        error = makeAddInError(addinerrors::MakeNoMemory);
    // True just when no error is recorded, the reply having been stored included.
    if (result)
        player::bool2var(result, error.code() == 0);
    return true;
}

// ---------------------------------------------------------------------------------------
// SetLogging

namespace {

const int kLogToFile = 0;
const int kLogToSystemLog = 1;
const int kLogToUdp = 2;
// Used twice for the system log: as the tag in the settings that open it and in the sink that
// writes to it.
const char* const kSysLogTag = "Stribbon";

#if PLAYER_ANDROID
// The Java logger's file beside the native one: "_java" goes into the file name, before
// its first dot. Dots in the folders do not count.
std::string javaLogFileName(const std::string& path)
{
    // Splitting off the folder first protects its dots: "/data/v1.2/log.txt" gives the folder
    // "/data/v1.2/" and the name "log.txt", and so "/data/v1.2/log_java.txt". A name without a
    // dot, such as "log", becomes "log_java".
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::vector<std::string> parts = player::split(name, '.');
    if (parts.size() < 2)
        return path + "_java";
    return folder + parts[0] + "_java." + parts[1];
}
#endif

} // namespace

// Replaces the destination of trace messages as an XML request in params[0] describes. The outcome
// goes back three ways: the boolean result, a code in params[1] and a text in params[2].
bool BarcodeGenerator::setLogging(tVariant* result, tVariant* params, long, IMemoryManager*)
{
    IMemoryManager* memory = memoryManager();
    PError error;
    try {
        if (!memory)
            throw makeAddInError(addinerrors::LogNoAllocator);
        if (!result)
            throw makeAddInError(addinerrors::LogNoResultSlot);
        // The checks up to the Parameters element come before the handler is touched, so a
        // malformed request leaves the present logging running.
        const PString given = requestText(params);
        if (given.isEmpty())
            throw makeAddInError(addinerrors::LogNoInput);
        PXmlDocument document;
        if (!document.setContent(given.toStdString()))
            throw makeAddInError(addinerrors::LogBadXml);
        const PXmlElement parameters = document.getElement(PString("SetLogging/Parameters"));
        if (!parameters.isValid())
            throw makeAddInError(addinerrors::LogNoParameters);

        // Everything is read from the request before the lock is taken, which keeps the locked
        // part down to the exchange of the sink.
        const int logType = PVariant(elementText(parameters, "LogType")).toInt();
        const std::string path = elementText(parameters, "LogFilePath").toStdString();
        const bool cleanUp = PVariant(elementText(parameters, "AutoCleanUpLog")).toBool();
        const int port = PVariant(elementText(parameters, "LogIPPort")).toInt();
        const std::string prefix = traceLinePrefix();

#if PLAYER_ANDROID
        // Held until the end of the try block, so a message from another thread waits until the
        // exchange is complete. No trace() may be issued in here, as its delivery takes the same
        // lock.
        std::lock_guard<std::mutex> sinkGuard(d->traceLock);
        // Removed before any sink is replaced, because handlers hold plain pointers to the sinks
        // this object owns. If the request fails after this point, logging stays off.
        d->traceHandler = DebugMessageHandler();
        switch (logType) {
        case kLogToFile: {
            if (path.empty())
                throw makeAddInError(addinerrors::LogNoPath);
            const int mode = PLogger::Output | (cleanUp ? PLogger::Truncate : PLogger::Append);
            PLogger header(path, mode);
            header << "log opened " + getCurrentTimeString("%Y-%m-%d::%H:%M:%S") + "\n";
            d->traceHandler = makeFileSink(prefix, path);
            const std::string javaPath = javaLogFileName(path);
            if (!javaPath.empty()) {
                // Opened with the same mode as the native log, so the AutoCleanUpLog choice
                // applies to both files.
                PLogger javaLog(javaPath, mode);
                PJNIClass logger = PJNIHelper::getClass(PString("com.vornix.player.PLogger"));
                jstring name = PJNIHelper::str2jstr(PString(javaPath));
                // The Java logger is optional: if the class or the string is not available, the
                // native file log works by itself.
                if (logger.isValid() && name != nullptr)
                    logger.callStaticVoidMethod(PString("setLogFile"), "(Ljava/lang/String;)V", name);
                if (name != nullptr) {
                    // A JNI local reference otherwise lasts until the native call returns to Java,
                    // which may be far off on a thread attached from native code, so it is
                    // released at once.
                    if (JNIEnv* env = getJniEnv())
                        env->DeleteLocalRef(name);
                }
            }
            break;
        }
        case kLogToSystemLog: {
            d->sysLogSink.reset(new PSysLog);
            PPropertyBag logSettings;
            logSettings.addValue(barcodekeys::Tag, PVariant(PString(kSysLogTag)));
            // The handler gets a plain pointer while this object keeps ownership. It is installed
            // once the log has opened; a refusal leaves no handler, and the code at the end turns
            // that into an error.
            if (d->sysLogSink->open(logSettings))
                d->traceHandler = makeSysLogSink(prefix, kSysLogTag, d->sysLogSink.get());
            else
                d->sysLogSink.reset();
            break;
        }
        case kLogToUdp:
            if (port > 0) {
                // Kept in a local until broadcasting works. A socket that fails is closed on
                // leaving the block and is not stored.
                std::unique_ptr<PUdpSocket> socket(new PUdpSocket);
                if (socket->broadcast(static_cast<unsigned short>(port & 0xFFFF), PIODevice::WriteOnly)) {
                    d->udpSink = std::move(socket);
                    d->traceHandler = makeUdpSink(prefix, d->udpSink.get());
                }
            }
            break;
        default:
            break;
        }
#else
        std::lock_guard<std::mutex> sinkGuard(d->traceLock);
        // Cleared first so that no handler outlives the sink it points to. It also means that a
        // file request without a path ends with logging off, not with the former destination.
        d->traceHandler = DebugMessageHandler();
        switch (logType) {
        case kLogToUdp:
            // A missing or non-positive port installs nothing, and the request then ends with the
            // "no endpoint" error.
            if (port > 0) {
                std::unique_ptr<PUdpSocket> socket(new PUdpSocket(udpLogDestination()));
                if (socket->broadcast(static_cast<unsigned short>(port & 0xFFFF), PIODevice::WriteOnly)) {
                    d->udpSink = std::move(socket);
                    d->traceHandler = makeUdpSink(prefix, d->udpSink.get());
                }
            }
            break;
        case kLogToSystemLog: {
            // The old one goes first: closing it closes the process's system-log connection.
            d->sysLogSink.reset();
            d->sysLogSink.reset(new PSysLog);
            PPropertyBag logSettings;
            logSettings.addValue(barcodekeys::Tag, PVariant(PString(kSysLogTag)));
            // A refused source leaves logging off, which reports "Failed to open log endpoint".
            if (d->sysLogSink->open(logSettings))
                d->traceHandler = makeSysLogSink(prefix, kSysLogTag, d->sysLogSink.get());
            break;
        }
        case kLogToFile: {
            if (path.empty())
                throw makeAddInError(addinerrors::LogNoPath);
            {
                // The inner block destroys this logger, and so ends its use of the file, before
                // the sink for the same path is created. Truncation therefore happens once, ahead
                // of any message.
                PLogger header(path, PLogger::Output | (cleanUp ? PLogger::Truncate : PLogger::Append));
                header << "log opened " + getCurrentTimeString("%Y-%m-%d::%H:%M:%S") + "\n";
            }
            d->traceHandler = makeFileSink(prefix, path);
            break;
        }
        // An unknown type installs no handler. Logging is then off, and the host is told that
        // there is no endpoint.
        default:
            break;
        }
#endif
    } catch (const PError& e) {
        error = e;
    } catch (const std::exception& e) {
        error = makeAddInError(2, PString(e.what()), addinerrors::LogStdExceptionLine);
    } catch (...) {
        error = makeAddInError(2, PString(), addinerrors::LogOtherExceptionLine);
    }

#if PLAYER_ANDROID
    // A failure there ends the request before its trace: the old sink hears nothing of it.
    const bool opened = error.code() == 0;
#else
    // The old sink that a failed check leaves in place hears the trace all the same.
    const bool opened = true;
#endif
    // Runs after the try block has released traceLock, since the message below needs that lock for
    // its delivery. If no handler is installed and no error was recorded, the request asked for a
    // sink that could not be opened; an earlier error is kept, as it says more.
    if (tracing()) {
        if (opened)
            trace() << "SetLogging: Log opened";
    } else if (error.code() == 0) {
        error = makeAddInError(addinerrors::LogNoEndpoint);
    }

    if (result)
        player::bool2var(result, error.code() == 0);
    // Written on success too, so the host finds code 0 there instead of a leftover value. The code
    // needs no allocation and is delivered even without a memory manager, while the text depends
    // on one.
    if (params) {
        player::int2var(&params[1], static_cast<uint32_t>(error.code()), TV_I4);
        if (memory)
            player::_vornstr2var(&params[2], error.toString().toVornString(), memory);
    }
    return true;
}
