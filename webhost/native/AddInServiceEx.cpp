/*
 * Turns one library into a table of classes the page can instantiate. loadAddIn takes the
 * component kind from the build constants and passes it to addIn, which reads the class names,
 * sets up a first site per class, tells the page its key and stores a ClassEntry under that key.
 * createInstance later looks the key up and hands out that first site or makes another. Sites are
 * found through the object registry by id, so releaseObject, which works on ids alone, can remove
 * one while its ClassEntry still names it.
 */
#include "AddInServiceEx.h"

#include "AddInSite.h"
#include "BuildConstants.h"
#include "ComSupport.h"
#include "JsonWrappers.h"
#include "MsgWriter.h"
#include "Platform.h"
#include "Utils.h"

#include "tessary/addin.h"

namespace webhost {

namespace {

// A site that fails to connect must not stay behind in the registry, holding its library.
struct SiteGuard {
    std::shared_ptr<AddInSite> site;
    ~SiteGuard()
    {
        if (site)
            remove_object(site->id());
    }
};

} // namespace

AddInServiceEx::AddInServiceEx()
{
    Json::Value params, result;
    methodsProc(MethodsRegister, std::string(), params, result);
    m_className = "AddInServiceEx";
}

AddInServiceEx::~AddInServiceEx() = default;

bool AddInServiceEx::methodsProc(int mode, const std::string& name, Json::Value& params, Json::Value& result)
{
    return runMethods(mode, name, params, result,
                      {
                          {"createInstance", &AddInServiceEx::createInstance},
                          {"init", &AddInServiceEx::init},
                          {"loadAddIn", &AddInServiceEx::loadAddIn},
                          {"releaseObject", &AddInServiceEx::releaseObject},
                          {"setLocale", &AddInServiceEx::setLocale},
                      });
}

void AddInServiceEx::init(Json::Value&, Json::Value& result) { result = Json::Value(); }

void AddInServiceEx::loadAddIn(Json::Value& params, Json::Value& result)
{
    StringArg name(params, 0);
    StringArg location(params, 1);
    if (!name.isPresent())
        throw invalid_args();
    // A name already loaded succeeds at once, without announcing its classes again.
    if (m_loaded.count(name.get())) {
        result = true;
        return;
    }
    std::u16string place;
    int32_t kind;
    switch (buildConstants().typeComponent) {
    case AddInComponentCOM:
        place = name.get();
        kind = AddInComponentCOM;
        break;
    // The location must be present, yet addIn does not read it for this kind.
    case AddInComponentNative:
        if (!location.isPresent())
            throw invalid_args();
        place = location.get();
        kind = AddInComponentNative;
        break;
    case AddInComponentJava:
        throw lib_exception("Java components currently not supported");
    default:
        throw invalid_args();
    }
    const bool loaded = addIn(name.get(), place, kind);
    // Only success is remembered, so a name that failed can be tried again.
    if (loaded)
        m_loaded.insert(name.get());
    result = loaded;
}

bool AddInServiceEx::addIn(const std::u16string& name, const std::u16string& location, int32_t kind)
{
    // The library is always the one beside the program; the page's location never picks a file.
    const std::string folder = platform::programFolder();
    if (folder.empty() && platform::addInNeedsProgramFolder())
        return false;
    const std::string path = folder.empty() ? std::string() : folder + buildConstants().nameFileComponent;
    std::u16string library = UTF8ToWide(path);

    std::u16string classNames;
    bool comLoaded = false;
    const ComSupport* com = comSupport();
    if (kind == AddInComponentCOM && com && com->readLibrary) {
        com->readLibrary(location, library, classNames, comLoaded);
    } else if (kind == AddInComponentNative) {
        logLine("Load " + path);
        void* handle = platform::loadLibrary(path);
        if (!handle) {
            logLine("Failed load addin");
            return false;
        }
        // The names go into a string before the unload, as the returned text may lie in the
        // library's own memory. Without the entry point the library path serves as the name list.
        const auto getClassNames = reinterpret_cast<GetClassNamesFn>(platform::findSymbol(handle, "GetClassNames"));
        classNames = getClassNames ? ownText(getClassNames()) : library;
        platform::unloadLibrary(handle);
    } else {
        classNames = location;
    }

    // Splits at each bar: "A|B" gives "A" with bar at 1, then start is 2 and the rest, "B", ends
    // the loop. A text without a bar yields one name, even when it is empty.
    std::vector<std::u16string> names;
    size_t start = 0;
    for (;;) {
        const size_t bar = classNames.find(u'|', start);
        names.push_back(classNames.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
        if (bar == std::u16string::npos)
            break;
        start = bar + 1;
    }

    // Taken by value because a COM prefix may be added; the prefixed form is also what the
    // ClassEntry keeps for later sites.
    for (std::u16string className : names) {
        if (comLoaded)
            className = u"AddIn." + className;
        // If initialize throws, the guard still holds the site and removes it from the registry;
        // the move below empties the guard, so the site stays.
        SiteGuard guard{createAddInSite()};
        guard.site->initialize(className, true, kind, library);
        const std::shared_ptr<AddInSite> site = std::move(guard.site);

        // The key uses the name the add-in reports, not className: "Demo" and "Reader" make
        // "Demo.Reader", while an empty name leaves "Reader".
        std::u16string key = name;
        if (!key.empty())
            key += u'.';
        key += site->extensionName();
        const std::string keyText = wideToUTF8(key.data(), key.size());
        m_classNames.push_back(keyText);
        Json::Value args(Json::arrayValue);
        args.append(keyText);
        sendMsg("registerClassName", args, Json::Value(), 15);
        m_classes.emplace(key, ClassEntry{site->info(), className, library, kind, site->id()});
    }
    return true;
}

// Locale and language are copied in before initialize reads them; a later setLocale on the service
// does not reach this site.
std::shared_ptr<AddInSite> AddInServiceEx::createAddInSite()
{
    std::shared_ptr<AddInSite> site = make_object<AddInSite>();
    site->setLocale(m_locale);
    if (isGen2024())
        site->setUserLanguage(m_userLanguage);
    return site;
}

// Null also when the id has left the registry or belongs to an object of another type.
std::shared_ptr<AddInSite> AddInServiceEx::siteMadeAhead(uint32_t id) const
{
    if (id == 0)
        return nullptr;
    return std::dynamic_pointer_cast<AddInSite>(get_object(id));
}

std::shared_ptr<AddInSite> AddInServiceEx::newSite(const ClassEntry& entry, bool fetchInfo)
{
    SiteGuard guard{createAddInSite()};
    guard.site->initialize(entry.className, fetchInfo, entry.kind, entry.library);
    // The result is moved out before the guard's destructor runs, so that finds an empty pointer
    // and removes nothing.
    return std::move(guard.site);
}

void AddInServiceEx::createInstance(Json::Value& params, Json::Value& result)
{
    StringArg key(params, 0);
    if (!key.isPresent())
        throw invalid_args();
    const auto it = m_classes.find(key.get());
    if (it == m_classes.end())
        throw invalid_args();
    ClassEntry& entry = it->second;
    // A site the page has released already is not handed out again.
    std::shared_ptr<AddInSite> ahead = siteMadeAhead(entry.siteId);
    // A class with info from 1000 to 1999 shares one site: with 1500, siteId stays set and each
    // call gives the same object until it is released, after which a new one takes its place.
    if (entry.info >= 1000 && entry.info <= 1999) {
        if (!ahead) {
            ahead = newSite(entry, false);
            entry.siteId = ahead->id();
        }
        result = ahead->toJson();
        return;
    }
    // Other classes give a site out once: with info 2000 the first call takes the site made ahead
    // and clears siteId, the second makes a new one.
    if (ahead) {
        entry.siteId = 0;
        result = ahead->toJson();
        return;
    }
    entry.siteId = 0;
    result = newSite(entry, false)->toJson();
}

// [id] or [{"cls_id": id}]: releases that object; true when there was one.
void AddInServiceEx::releaseObject(Json::Value& params, Json::Value& result)
{
    VariantArg arg(params, 0);
    if (!arg.isPresent())
        throw invalid_args();
    const Json::Value* id = &arg.get();
    if (id->isObject())
        id = findMember(*id, "cls_id");
    // isIntegral turns away 1.5, booleans and null, and the conversion test turns away -1 before
    // asLargestUInt, which does not take negatives. The limit keeps the cast to 32 bits exact.
    if (!id || !id->isIntegral() || !id->isConvertibleTo(Json::uintValue) || id->asLargestUInt() > 0xFFFFFFFFu)
        throw invalid_args();
    const uint32_t target = static_cast<uint32_t>(id->asLargestUInt());
    const bool present = get_object(target) != nullptr;
    if (present)
        remove_object(target);
    result = present;
}

void AddInServiceEx::setLocale(Json::Value& params, Json::Value& result)
{
    StringArg locale(params, 0);
    if (!locale.isPresent())
        throw invalid_args();
    m_locale = locale.get();
    if (isGen2024()) {
        // "de_DE" gives the language "de"; a locale without an underscore is used whole.
        const size_t bar = m_locale.find(u'_');
        m_userLanguage = bar == std::u16string::npos ? m_locale : m_locale.substr(0, bar);
    }
    result = Json::Value();
}

} // namespace webhost
