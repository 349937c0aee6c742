// The host as a browser's script engine sees it: objects by ProgID from the per-user
// registry, every call through IDispatch, the page's listener recording what reaches it.
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <json/json.h>

#include "Interfaces.h"
#include "PageHarness.h"
#include "testsupport.h"

using namespace iehost_test;
namespace fs = std::filesystem;

namespace {

// The address has a path and a query on purpose. The allow-list entry built from kOrigin holds
// scheme and host alone, so a page is accepted here only if the host cuts its address down to the
// origin before comparing.
const char16_t kPage[] = u"https://shop.example/catalogue/page.html?x=1";
const char16_t kOrigin[] = u"https://shop.example";

std::string libPath(const std::string& name) { return std::string(TESSARY_LIB_DIR) + "/" + name; }

// Every key folder and its values, as one text.
std::string registryListing(const std::string& root)
{
    // The per-user registry is a folder tree on disk: each directory is a key and each regular
    // file a value, whose content is the value's data. A key gives a line with its path; a value
    // gives "path = data".
    std::vector<std::string> lines;
    // A registry that nothing has written to yet has no folder, and the directory iterator would
    // throw on it. The caller gets an empty text instead.
    if (!fs::exists(root))
        return std::string();
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to the root, so listings of two registries such as reg0 and
        // reg1 compare equal when their keys do.
        std::string line = fs::relative(entry.path(), root).string();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            line += " = " + text.str();
        }
        lines.push_back(line);
    }
    // Directory iteration has no defined order. Without the sort two identical registries could
    // give different texts.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// Fixture shared by the tests. It owns the libraries, services and listeners made through its
// helpers and gives each test a folder of its own for the registry and the add-in's log. Tests
// that need a fresh registry per row call useRegistry before openPage.
class IeHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testsupport::tempDir();
        useRegistry("reg");
        // The add-in runs in this process and is steered through environment variables: this one
        // names the file it logs to, which addInLog reads back.
        setenv("NMHOST_TEST_ADDIN_LOG", (m_dir + "/addin.log").c_str(), 1);
        // Environment variables outlive a test when several run in one process, so the empty value
        // clears the add-in settings left by an earlier test.
        setenv("NMHOST_TEST_ADDIN", "", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override
    {
        // Each entry carries the one reference that CoCreateInstance gave openPage. A test that
        // releases services itself has to empty m_services too, or this loop would release them a
        // second time.
        for (IDispatch* d : m_services)
            d->Release();
        m_services.clear();
        // Listeners go after the services they were handed to in init, so the fixture's reference
        // keeps each listener alive while its service shuts down.
        for (RecordingListener* l : m_listeners)
            l->Release();
        m_listeners.clear();
        CoUninitialize();
        // Libraries are dropped last: the Release calls above run code that lives inside them, and
        // so does anything COM still has to let go of in CoUninitialize.
        m_libraries.clear();
    }
    // Points the process at another registry folder without creating or clearing it. Keys and
    // settings written earlier stay in the old folder, so a row of a table that switches first
    // cannot see the AllowedOrigins or class keys of the row before.
    void useRegistry(const std::string& name)
    {
        m_registry = m_dir + "/" + name;
        setenv("TESSARY_REGISTRY", m_registry.c_str(), 1);
    }
    HostLibrary& library(const std::string& file)
    {
        return libraryAt(libPath(file));
    }
    // The library is stored even when loading failed, so callers check `handle` before using it.
    // Holding it by unique_ptr keeps the returned reference valid when the vector grows, which
    // matters to tests that keep two libraries at once.
    HostLibrary& libraryAt(const std::string& path)
    {
        m_libraries.push_back(std::make_unique<HostLibrary>(path));
        return *m_libraries.back();
    }
    std::vector<std::string> addInLog()
    {
        // A log that does not exist yet reads as no lines: the stream fails to open and the first
        // getline ends the loop.
        std::ifstream in(m_dir + "/addin.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    // Looks for a whole line, not a part of one, and says nothing of order or repetition. Tests
    // that care for those compare addInLog itself.
    bool logged(const std::string& line)
    {
        const auto log = addInLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // A page of the given origin with a service of that build and its listener.
    IDispatch* openPage(const std::u16string& base, bool allowed = true, const char16_t* url = kPage,
                        const std::string& path = std::string())
    {
        // One base name drives everything: "IeTest2024" gives the file libIeTest2024.so, the
        // ProgID IeTest2024.AddInServiceEx and the owner of the AllowedOrigins setting. A path
        // replaces just the file, so a copied or renamed host is still addressed by the ProgID of
        // its build.
        HostLibrary& lib = path.empty() ? library("lib" + narrow(base) + ".so") : libraryAt(path);
        EXPECT_NE(lib.handle, nullptr) << dlerror();
        // Registration has to come before the ProgID lookup below, which reads the keys it writes.
        // The checks here are EXPECT because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(lib.install(TRUE, u"user"), S_OK);
        // The wanted origin stands second, after a foreign one and the bar that separates entries,
        // so a host that looked at the first entry alone would fail. When `allowed` is false
        // nothing is written and the default list applies.
        if (allowed)
            setUserSetting(base, u"AllowedOrigins", std::u16string(u"http://other.example|") + kOrigin);
        CLSID clsid;
        EXPECT_EQ(CLSIDFromProgID((base + u".AddInServiceEx").c_str(), &clsid), S_OK);
        IDispatch* service = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&service)),
                  S_OK);
        // After a failed creation nothing is added to the fixture, and m_listener still points at
        // the previous page's listener, if there was one.
        if (!service)
            return nullptr;
        iehost::IObjectWithSite* withSite = nullptr;
        EXPECT_EQ(service->QueryInterface(iehost::IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)), S_OK);
        // The page's address reaches the service through this container alone. The site is
        // therefore set before init and before any test loads an add-in, since the origin check
        // depends on it.
        auto* container = new PageContainer(url);
        withSite->SetSite(container);
        // Drops the creator's reference; from here the container lives on whatever reference
        // SetSite took.
        container->Release();
        withSite->Release();
        // m_listener is moved to the newest page, while the older listeners stay in m_listeners
        // for TearDown. Tests that open several pages thus look at the records of the last one.
        m_listener = new RecordingListener;
        m_listeners.push_back(m_listener);
        EXPECT_EQ(scriptCall(service, u"init", {Var(static_cast<IDispatch*>(m_listener))}), S_OK);
        // The fixture keeps the reference and the caller borrows the pointer, so tests do not
        // release a service from openPage unless they also take it out of m_services.
        m_services.push_back(service);
        return service;
    }
    // Asks the service for a site by its key, for example "Scanner.TestExt". Unlike openPage it
    // hands the caller a reference of its own, which the test has to release; null means the
    // answer was not an object.
    IDispatch* create(IDispatch* service, const char16_t* key, HRESULT expected = S_OK)
    {
        Var site;
        EXPECT_EQ(scriptCall(service, u"createInstance", {Var(key)}, &site), expected);
        if (site.v.vt != VT_DISPATCH)
            return nullptr;
        // `site` is a local that goes away on return, so the result needs a reference that does
        // not depend on it.
        site.v.pdispVal->AddRef();
        return site.v.pdispVal;
    }
    // getInfo of a "TestExt" site on a new page of `host` with the add-in loaded; empty when a
    // step fails (the step's own expectation says which).
    std::string testExtInfo(const char16_t* host)
    {
        IDispatch* service = openPage(host);
        if (!service)
            return std::string();
        // With an empty name the key is the bare registered name, which is why the site can be
        // asked for as "TestExt" below.
        EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
        IDispatch* site = create(service, u"TestExt");
        if (!site)
            return std::string();
        Var info;
        EXPECT_EQ(scriptCall(site, u"getInfo", {}, &info), S_OK);
        site->Release();
        // The text is converted into a string of its own before `info` is destroyed. An answer of
        // another type gives the same empty text as a failed step.
        return info.v.vt == VT_BSTR ? narrow(text16(info.v)) : std::string();
    }
    // Keys of the classes the service announced to the newest page's listener, in the order of the
    // calls. Duplicates are kept, so two classes registered under one key show up twice.
    std::vector<std::string> announced()
    {
        std::vector<std::string> out;
        for (const auto& c : m_listener->recorded("registerClassName"))
            out.push_back(c.args.at(0));
        return out;
    }

    // Folder of the running test; the registries, the add-in logs and the host copies all lie
    // below it.
    std::string m_dir;
    std::string m_registry;
    std::vector<std::unique_ptr<HostLibrary>> m_libraries;
    std::vector<IDispatch*> m_services;
    // Every listener made in this test, each with the reference from its creation, held until
    // TearDown.
    std::vector<RecordingListener*> m_listeners;
    // Borrowed from the last entry of m_listeners; null until openPage has succeeded once.
    RecordingListener* m_listener = nullptr;
};

// The folders from which a module of this file name is loaded in the process.
std::vector<std::string> loadedFrom(const std::string& fileName)
{
    // dl_iterate_phdr takes a plain function pointer, so the lambda can capture nothing. This
    // struct carries the wanted name in and the folders out through the data pointer.
    struct Search {
        std::string name;
        std::vector<std::string> folders;
    } search{fileName, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // The main program is reported with an empty name, which gives an empty path and
            // matches no wanted file name.
            const fs::path path(info->dlpi_name ? info->dlpi_name : "");
            if (path.filename() == s->name)
                s->folders.push_back(fs::weakly_canonical(path.parent_path()).string());
            // A non-zero return would end the walk at this module. Going on to the end finds a
            // second copy loaded from another folder as well.
            return 0;
        },
        &search);
    // One entry per loaded module. A test that compares the whole vector thereby also checks that
    // no second copy came from elsewhere.
    return search.folders;
}

// A copy of the 2024 test host under the given file name in a folder of its own, the test
// add-in beside it.
std::string hostCopy(const std::string& folder, const std::string& fileName)
{
    // The folder may exist already; create_directories accepts that, and the copies below
    // overwrite files of the same name.
    fs::create_directories(folder);
    fs::copy_file(libPath("libIeTest2024.so"), folder + "/" + fileName, fs::copy_options::overwrite_existing);
    // The add-in keeps its file name even when the host is renamed, because it is by that name
    // that the host looks for it.
    fs::copy_file(libPath("libnmhost_test_addin.so"), folder + "/libnmhost_test_addin.so",
                  fs::copy_options::overwrite_existing);
    return folder + "/" + fileName;
}

// Written as the registry spells it, in braces and capitals, so that it can be pasted into key
// paths and compared with stored values.
const char16_t kServiceClsid[] = u"{F17C0A6F-6401-44EA-9197-16D5486B6026}";
const char16_t kLibid[] = u"{DE58416A-BBA9-47C8-A410-AD235EDCF652}";

} // namespace

TEST_F(IeHost, InstallForTheUserWithAnyCommandWritesTheSameKeys)
{
    std::vector<std::string> listings;
    // Two spellings and no command at all: per-user installation must neither depend on the case
    // of the word nor need it.
    const OLECHAR* commands[] = {u"USER", u"user", nullptr};
    for (const OLECHAR* command : commands) {
        // The count of listings so far numbers the registries reg0, reg1 and reg2, so each
        // installation starts from nothing and its listing holds its own keys alone.
        useRegistry("reg" + std::to_string(listings.size()));
        HostLibrary& lib = library("libLectorin" IEHOST_BITS ".so");
        ASSERT_NE(lib.handle, nullptr);
        ASSERT_EQ(lib.install(TRUE, command), S_OK);
        listings.push_back(registryListing(m_registry));
    }
    // Three installations that wrote nothing would also be equal to each other; this rules that
    // out.
    EXPECT_FALSE(listings[0].empty());
    EXPECT_EQ(listings[0], listings[1]);
    EXPECT_EQ(listings[0], listings[2]);
    // The keys named by the registration table, under the user's classes root.
    const std::u16string clsidKey = std::u16string(u"CLSID\\") + kServiceClsid;
    // The environment still names reg2 here, so the checks from this point read what the
    // installation with a null command wrote.
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, clsidKey), u"AddInServiceEx Class");
    // ProgID holds the name with its version, here ending in ".1", and VersionIndependentProgID
    // the one without. The prefix comes from the build, while the class identifier is common to
    // the builds.
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\ProgID"), u"Lectorin" IEHOST_BITS ".AddInServiceEx.1");
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\VersionIndependentProgID"), u"Lectorin" IEHOST_BITS ".AddInServiceEx");
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\TypeLib"), kLibid);
    // This key carries its meaning by being there, so its presence is tested and not a value.
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, clsidKey + u"\\Programmable"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT,
                          clsidKey + u"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT,
                          clsidKey + u"\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
    // Adapters belong to no category.
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT,
                           u"CLSID\\{979E8957-08DF-40FC-860B-75E564DDEBD5}\\Implemented Categories"));
    // CurVer leads from the name without a version to the one with it, the way COM resolves an
    // unversioned ProgID to the current class.
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, u"Lectorin" IEHOST_BITS ".AddInSite\\CurVer"), u"Lectorin" IEHOST_BITS ".AddInSite.1");
    // The AppID is registered twice: under the build's base name, and under the module's file name
    // with a value that leads back to the base name.
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, u"AppID\\Lectorin" IEHOST_BITS), u"Lectorin" IEHOST_BITS);
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, u"AppID\\libLectorin" IEHOST_BITS ".so", u"AppID"), u"Lectorin" IEHOST_BITS);
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, std::u16string(u"TypeLib\\") + kLibid + u"\\1.0"),
              u"AddInIE 1.0 Type Library");
    // The classes root is the user's Software\Classes.
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + clsidKey));
}

TEST_F(IeHost, TwoHostsShareTheClassKeysAndEitherRemovesThem)
{
    HostLibrary& lectorin = library("libLectorin" IEHOST_BITS ".so");
    HostLibrary& stribbon = library("libStribbon" IEHOST_BITS ".so");
    ASSERT_EQ(lectorin.install(TRUE, u"user"), S_OK);
    // The order of the two installations decides the next checks. Both write the same class keys,
    // so the later host's path is the one left in InprocServer32.
    ASSERT_EQ(stribbon.install(TRUE, u"user"), S_OK);
    const std::u16string clsidKey = std::u16string(u"CLSID\\") + kServiceClsid;
    const std::string generation = libPath("libStribbon" IEHOST_BITS ".so");
    EXPECT_EQ(narrow(defaultValue(HKEY_CLASSES_ROOT, clsidKey + u"\\InprocServer32")), generation);
    // Each host has ProgIDs of its own, yet they all name the same class. Whichever ProgID a page
    // uses, COM therefore loads the host that was installed last.
    for (const char16_t* progId : {u"Lectorin" IEHOST_BITS ".AddInServiceEx\\CLSID", u"Stribbon" IEHOST_BITS ".AddInServiceEx\\CLSID"})
        EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, progId), kServiceClsid);

    // Removal does not ask who owns the class keys: InprocServer32 names the other host by now,
    // and the keys go all the same. Keys named after the build go only for the host being removed.
    ASSERT_EQ(lectorin.install(FALSE, nullptr), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, u"CLSID\\{2299DACE-A3A7-4C61-ACA4-45137420395D}"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, std::u16string(u"TypeLib\\") + kLibid));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, u"Lectorin" IEHOST_BITS ".AddInServiceEx"));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, u"AppID\\Lectorin" IEHOST_BITS));
    // The other host's ProgIDs and AppID stay, and so do the roots.
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, u"Stribbon" IEHOST_BITS ".AddInServiceEx"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, u"AppID\\Stribbon" IEHOST_BITS));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, u"AppID"));
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    // The shared class keys are already gone at this point, so removal has to take missing keys as
    // success. The common CLSID root must survive this second removal too.
    EXPECT_EQ(stribbon.install(FALSE, nullptr), S_OK);
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, u"CLSID"));
}

TEST_F(IeHost, InterfacesFactoriesAndLockCount)
{
    IDispatch* service = openPage(u"IeTest2024");
    ASSERT_NE(service, nullptr);
    void* p = nullptr;
    EXPECT_EQ(service->QueryInterface(iehost::IID_IAddInServiceEx, &p), S_OK);
    // The out pointer is a void*, and every COM interface begins with IUnknown, so this cast is
    // enough to give the reference back.
    static_cast<IUnknown*>(p)->Release();
    // p still holds the pointer just released. The check after this one shows that a refused
    // request clears it instead of leaving the stale value.
    EXPECT_EQ(service->QueryInterface(iehost::IID_IAddInServiceExTypeLib, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    iehost::IObjectSafety* safety = nullptr;
    ASSERT_EQ(service->QueryInterface(iehost::IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
    // `enabled` starts at 7 so that the 0 expected later can come from the call and not from the
    // initial value.
    DWORD supported = 0, enabled = 7;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 3u);  // untrusted callers and untrusted data
    EXPECT_EQ(enabled, 0u);
    // Option 4 lies outside the supported mask 3, so the request is refused as a whole.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 4, 4), E_FAIL);
    // The first number is the mask of options to change and the second their new state: mask 3
    // with value 1 turns bit 1 on and bit 2 off, so the next query reads 1.
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
    safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    EXPECT_EQ(enabled, 1u);
    const IID unknownIid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(unknownIid, &supported, &enabled), E_NOINTERFACE);
    safety->Release();

    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
    IDispatch* site = create(service, u"TestExt");
    ASSERT_NE(site, nullptr);
    // The service answers its extended interface, but the site does not answer its own and offers
    // the three listed below instead.
    EXPECT_EQ(site->QueryInterface(iehost::IID_IAddInSiteEx, &p), E_NOINTERFACE);
    for (const IID* iid : {&iehost::IID_IAddInSite, &iehost::IID_IInnerListener, &iehost::IID_ISiteEx}) {
        EXPECT_EQ(site->QueryInterface(*iid, &p), S_OK);
        static_cast<IUnknown*>(p)->Release();
    }

    // openPage put this library in first, so it is the module that made the service and the site,
    // and its lock count is the one to ask.
    HostLibrary& lib = *m_libraries.front();
    auto getClassObject = lib.entry<DllGetClassObjectFunction>("DllGetClassObject");
    auto canUnload = lib.entry<DllCanUnloadNowFunction>("DllCanUnloadNow");
    const CLSID unknownClass = {0xABCDEF01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(getClassObject(unknownClass, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    // The service and the site are still alive here, so the module must refuse to be unloaded.
    EXPECT_EQ(canUnload(), S_FALSE);
    site->Release();
    // The services are released by hand because the lock count is checked before TearDown. The
    // vector is then emptied so that TearDown does not release them again.
    for (IDispatch* d : m_services)
        d->Release();
    m_services.clear();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(IeHost, OnlyAllowedPagesLoadNativeCode)
{
    // Each row is a page address with or without the allow-list setting. `allowed` says whether
    // openPage writes the list, not whether the page passes: three rows have a list and are
    // refused all the same.
    struct Case {
        bool allowed;
        const char16_t* url;
        HRESULT expected;
        const char* source;
    } cases[] = {
        {false, kPage, E_ACCESSDENIED, "the allow-list is empty by default"},
        {true, u"https://evil.example/page.html", E_ACCESSDENIED, "an origin not on the list"},
        {true, u"https://shop.example.evil.example/", E_ACCESSDENIED, "a host that only begins with a listed one"},
        {true, u"http://shop.example/", E_ACCESSDENIED, "another scheme is another origin"},
        {true, u"HTTPS://Shop.Example/other", S_OK, "scheme and host compare without case"},
        {true, kPage, S_OK, "a listed origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // `c` refers into the array, so the pointer difference is the row's index. A registry per
        // row keeps the list written by one row from opening the door for another.
        useRegistry("reg" + std::to_string(&c - cases));
        IDispatch* service = openPage(u"IeTest2024", c.allowed, c.url);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), c.expected);
        // A refused page gets the access error here too, not the E_FAIL of an unknown key, so it
        // cannot tell from the answer whether the class exists.
        Var site;
        EXPECT_EQ(scriptCall(service, u"createInstance", {Var(u"TestExt")}, &site),
                  c.expected == S_OK ? S_OK : E_ACCESSDENIED);
        if (c.expected == S_OK) {
            // The service connected this site to its add-in while making it. That is why the
            // script's own initialize is answered with E_UNEXPECTED, whatever library it names.
            ASSERT_EQ(site.v.vt, VT_DISPATCH);
            // Script cannot connect the site a second time, nor to another library.
            const std::u16string other = std::u16string(u"/tmp/libother.so");
            EXPECT_EQ(scriptCall(site.v.pdispVal, u"initialize",
                                 {Var(u"CTest"), Var(0), Var(2), Var(other.c_str())}),
                      E_UNEXPECTED);
        }
    }
}

TEST_F(IeHost, ServiceLoadingTable)
{
    // Each row steers the add-in by its environment text, loads it under a name and lists the keys
    // the page must hear of. For example, the name "Scanner" and the registered class "TestExt"
    // give "Scanner.TestExt".
    struct Case {
        const char* addin;
        const char16_t* name;
        const char16_t* url;
        std::vector<std::string> keys;
        const char* source;
    } cases[] = {
        {"", u"Scanner", u"", {"Scanner.TestExt"}, "the key is the loadAddIn name, a full stop and the registered name"},
        {"", u"", u"", {"TestExt"}, "an empty name gives the bare registered name"},
        {"", u"Scanner", u"Not.A.ProgID", {"Scanner.TestExt"}, "a url that is no ProgID loads the library anyway"},
        {"names=A||B;ext=X", u"S", u"", {"S.X", "S.X"}, "two names with two bars between: two classes, one key"},
        {"names=-", u"S", u"", {}, "an empty class-name text registers nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        useRegistry("reg" + std::to_string(&c - cases));
        setenv("NMHOST_TEST_ADDIN", c.addin, 1);
        // The log lies in the test's folder and is shared by the rows, so it is removed before
        // each one. Otherwise a line written for an earlier row could satisfy `logged`.
        std::remove((m_dir + "/addin.log").c_str());
        IDispatch* service = openPage(u"IeTest2024");
        ASSERT_NE(service, nullptr);
        // The kind is 7 here and 2 in the second call below; both are expected to load the library
        // in the same way.
        EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(c.name), Var(c.url), Var(7)}), S_OK);
        EXPECT_EQ(announced(), c.keys);
        // Loaded twice: answered at once, nothing announced again.
        EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(c.name), Var(c.url), Var(2)}), S_OK);
        EXPECT_EQ(announced(), c.keys);
        if (std::string(c.addin) == "names=A||B;ext=X") {
            // The page sees the key S.X twice, which does not tell the two classes apart. The
            // add-in's log shows that an object was asked for under each name.
            EXPECT_TRUE(logged("GetClassObject A"));
            EXPECT_TRUE(logged("GetClassObject B"));
        }
    }
    // An unknown key: E_FAIL and no site.
    IDispatch* service = m_services.back();
    // The service is that of the last row, whose add-in registered no class. The variant has to
    // stay empty next to the error code.
    Var site;
    EXPECT_EQ(scriptCall(service, u"createInstance", {Var(u"Nothing")}, &site), E_FAIL);
    EXPECT_EQ(site.v.vt, VT_EMPTY);
}

TEST_F(IeHost, TheAddInLiesNextToTheModuleOfTheBuildsFileName)
{
    // The module carrying the build's file name lies in a folder of its own: the add-in is
    // taken from that folder.
    const std::string folder = fs::weakly_canonical(m_dir + "/named").string();
    // The folder is made canonical first because loadedFrom reports canonical paths, and the two
    // are compared as text.
    IDispatch* service = openPage(u"IeTest2024", true, kPage, hostCopy(folder, "libIeTest2024.so"));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u"S"), Var(u""), Var(2)}), S_OK);
    EXPECT_EQ(announced(), std::vector<std::string>{"S.TestExt"});
    // A copy of the add-in also lies in the library folder it was taken from. Comparing the whole
    // vector shows that it was loaded once, and from the host's own folder.
    EXPECT_EQ(loadedFrom("libnmhost_test_addin.so"), std::vector<std::string>{folder});
}

TEST_F(IeHost, AHostUnderAnotherFileNameLooksInTheProgramsFolder)
{
    // The same host under another file name: no module carries the build's name, so the add-in
    // is looked for in the folder of the program that loaded the host, not beside the copy.
    const std::string folder = fs::weakly_canonical(m_dir + "/renamed").string();
    // The ProgID still has the build's name while the file does not, so the class is found through
    // the registry although no module of the expected name is loaded.
    IDispatch* service = openPage(u"IeTest2024", true, kPage, hostCopy(folder, "libIeRenamedCopy.so"));
    ASSERT_NE(service, nullptr);
    const std::string program = fs::weakly_canonical(fs::read_symlink("/proc/self/exe").parent_path()).string();
    // Whether the add-in lies beside the test program depends on how the build lays out its
    // output, so either result can be right and the expected code is chosen from the folder's
    // content.
    const bool inProgramFolder = fs::exists(program + "/libnmhost_test_addin.so");
    EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u"S"), Var(u""), Var(2)}), inProgramFolder ? S_OK : E_FAIL);
    // When loading failed this list may be empty and the loop checks nothing; the check of the
    // return code above covers that case.
    for (const std::string& from : loadedFrom("libnmhost_test_addin.so")) {
        EXPECT_NE(from, folder) << "the add-in beside the copy was loaded";
        EXPECT_EQ(from, program);
    }
}

TEST_F(IeHost, SharedAndFreshSites)
{
    // The add-in's reported information decides whether sites are shared: `shared` says whether
    // two requests for one key must give the same object.
    struct Case {
        const char* addin;
        bool shared;
        const char* source;
    } cases[] = {
        {"info=2000", false, "2000 lies outside 1000..1999: the second request gets a new site"},
        {"info=1000", true, "1000 lies inside: one shared site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        useRegistry("reg" + std::to_string(&c - cases));
        setenv("NMHOST_TEST_ADDIN", c.addin, 1);
        IDispatch* service = openPage(u"IeTest2024");
        ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
        IDispatch* first = create(service, u"TestExt");
        IDispatch* second = create(service, u"TestExt");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Compared by pointer: both come from the same IDispatch answer, so equal pointers mean
        // one site.
        EXPECT_EQ(first == second, c.shared);
        Var v1, v2;
        EXPECT_EQ(scriptCall(first, u"getVersion", {}, &v1), S_OK);
        EXPECT_EQ(scriptCall(second, u"getVersion", {}, &v2), S_OK);
        // With info=2000 the first site answers 2000 and the second, made later, -1. With
        // info=1000 both names mean one object, so both calls answer 1000.
        EXPECT_EQ(v1.v.lVal, c.shared ? 1000 : 2000);
        EXPECT_EQ(v2.v.lVal, c.shared ? 1000 : -1);  // a site made later reads no information
        // releaseObject finds the site whatever the key's prefix.
        EXPECT_EQ(scriptCall(service, u"releaseObject", {Var(second)}), S_OK);
        // create gave out a reference per call. Even when both pointers are equal, two releases
        // are due, and releaseObject above does not stand in for either of them.
        first->Release();
        second->Release();
    }
}

TEST_F(IeHost, LocaleReplacesAndGivesTheUserLanguage)
{
    // The locales are set one after another before loading, and the add-in's log then shows the
    // language that resulted from the whole sequence.
    struct Case {
        std::vector<const char16_t*> locales;
        const char* expectLanguage;
        const char* source;
    } cases[] = {
        {{u"ru_RU", u""}, "SetUserLanguage ru", "an empty locale keeps ru_RU; the language is the text before _"},
        {{u"ru_RU", u"en_US"}, "SetUserLanguage en", "a second locale replaces the first"},
        {{u"de"}, "SetUserLanguage de", "without _ the whole text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        useRegistry("reg" + std::to_string(&c - cases));
        std::remove((m_dir + "/addin.log").c_str());
        IDispatch* service = openPage(u"IeTest2024");
        // The locale must be set before loadAddIn, because the language is handed to the add-in
        // while its site is being connected. An empty text here is a call that changes nothing.
        for (const char16_t* l : c.locales)
            EXPECT_EQ(scriptCall(service, u"setLocale", {Var(l)}), S_OK);
        ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
        EXPECT_TRUE(logged(c.expectLanguage));
    }
}

TEST_F(IeHost, AdaptersHandOverTheLanguageByCapabilities)
{
    // `expected` lists log lines in the order they must appear, and `absent` is a line that must
    // not appear at all. The add-in's answer to SetPlatformCapabilities, set with caps=, selects
    // the path.
    struct Case {
        const char16_t* host;
        const char* addin;
        std::vector<std::string> expected;
        std::string absent;
        const char* source;
    } cases[] = {
        {u"IeTest2024", "caps=2", {"SetPlatformCapabilities 3", "Init", "SetLocale ru_RU", "setMemManager"},
         "SetUserLanguage ru", "answer 2: Init and SetLocale"},
        {u"IeTest2024", "caps=3", {"SetPlatformCapabilities 3", "Init", "SetUserLanguage ru", "setMemManager"},
         "SetLocale ru_RU", "answer 3: Init and SetUserLanguage"},
        {u"IeTest2024", "caps=-1", {"SetPlatformCapabilities 3", "setMemManager"}, "Init",
         "answer -1 skips Init and the language but not setMemManager"},
        {u"IeTestNoCaps", "", {"Init", "SetLocale ru_RU", "setMemManager"}, "SetUserLanguage ru",
         "no SetPlatformCapabilities: as an answer below 3"},
        {u"IeTest2021", "", {"SetPlatformCapabilities 1", "Init", "setMemManager", "SetLocale ru_RU"},
         "SetUserLanguage ru", "the 2021 builds pass 1 and the locale after connecting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        useRegistry("reg" + std::to_string(&c - cases));
        setenv("NMHOST_TEST_ADDIN", c.addin, 1);
        std::remove((m_dir + "/addin.log").c_str());
        IDispatch* service = openPage(c.host);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(scriptCall(service, u"setLocale", {Var(u"ru_RU")}), S_OK);
        ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
        // The log may hold other lines as well, so it is first narrowed to the expected ones. What
        // is left keeps the log's order and repetitions: a line that is missing, doubled or out of
        // place makes the comparison fail.
        std::vector<std::string> seen;
        for (const auto& line : addInLog())
            if (std::find(c.expected.begin(), c.expected.end(), line) != c.expected.end())
                seen.push_back(line);
        EXPECT_EQ(seen, c.expected);
        EXPECT_FALSE(logged(c.absent));
    }
}

TEST_F(IeHost, PropertiesCallsAndScriptArrays)
{
    IDispatch* service = openPage(u"IeTest2024");
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
    IDispatch* site = create(service, u"TestExt");
    ASSERT_NE(site, nullptr);
    Var value;
    // Source of the figures: the test add-in's tables (Text readable and writable, Sink only
    // writable, Counter counting its reads).
    EXPECT_EQ(scriptCall(site, u"setPropertyValue", {Var(u"Text"), Var(u"\u041F\u0440\u0438")}), S_OK);
    EXPECT_EQ(scriptCall(site, u"getPropertyValue", {Var(u"Текст")}, &value), S_OK);
    EXPECT_EQ(text16(value.v), u"\u041F\u0440\u0438");
    // The codes differ: a property that exists but cannot be read gives E_FAIL, while a name not
    // in the table gives the COM code for an unknown member.
    EXPECT_EQ(scriptCall(site, u"getPropertyValue", {Var(u"Sink")}, &value), E_FAIL);
    EXPECT_EQ(scriptCall(site, u"getPropertyValue", {Var(u"Nothing")}, &value), DISP_E_MEMBERNOTFOUND);

    // Each row passes `elements` as a script array and states the array's content afterwards.
    // Values are compared as text, so the number 8 is expected as "8", and an empty variant as an
    // empty text.
    struct Case {
        const char16_t* method;
        std::vector<int> elements;  // -1: a text "a"
        std::vector<std::u16string> after;
        std::u16string result;
        const char* source;
    } cases[] = {
        {u"Sum", {2, 3}, {u"2", u"3"}, u"5", "two elements, two arguments: 2 + 3 by hand"},
        {u"Swap", {7, 8}, {u"8", u"7"}, u"", "by-reference values come back: swapped"},
        {u"Swap", {7}, {u"dflt"}, u"", "one element: the second parameter takes its default, then swapped"},
        {u"Swap", {}, {}, u"", "an empty array passes no arguments"},
        {u"Sum", {1, 2, 4}, {u"1", u"2", u""}, u"3", "three elements for two parameters: the third comes back empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto* array = new ScriptArray;
        for (int e : c.elements)
            array->pushInt(e);
        Var args(static_cast<IDispatch*>(array));
        Var result;
        EXPECT_EQ(scriptCall(site, u"call", {Var(c.method), args}, &result), S_OK);
        EXPECT_EQ(text16(result.v), c.result);
        // The host writes values back into the page's array without changing its length. With Swap
        // and {7}, the second parameter exists for the add-in but adds no second element.
        ASSERT_EQ(array->length(), static_cast<int32_t>(c.after.size()));
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(text16(*array->at(static_cast<int>(i))), c.after[i]);
        // Gives up the reference from `new`, which can be done only after the elements have been
        // read back.
        array->Release();
    }
    // A plain number is no array: every parameter takes its default; Sum then fails.
    Var result;
    EXPECT_EQ(scriptCall(site, u"call", {Var(u"Sum"), Var(5)}, &result), E_FAIL);
    site->Release();
}

TEST_F(IeHost, MemberListsAndTheirLimit)
{
    // nMethods and nProps are the add-in's own counts; the fields ending in Actual count the
    // entries that were listed. They part when the lists are dropped, or when a member lacks a
    // name: 8 + 2 = 10 methods, less the one without a Russian name, leaves 9.
    struct Case {
        const char* addin;
        bool autoFill;
        int nMethods, nMethodsActual, nProps, nPropsActual;
        const char* source;
    } cases[] = {
        {"methods=1492;props=495", true, 1500, 1500, 499, 499, "8 + 1492 methods, 4 + 495 properties: 1999 members"},
        {"methods=1492;props=496", false, 1500, 0, 500, 0, "2000 members: no lists, the counts stay"},
        {"methods=2;gap=1", true, 10, 9, 4, 4, "the extra method 9 has no Russian name and is left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        useRegistry("reg" + std::to_string(&c - cases));
        setenv("NMHOST_TEST_ADDIN", c.addin, 1);
        const std::string text = testExtInfo(u"IeTest2024");
        ASSERT_FALSE(text.empty());
        Json::Value root;
        std::istringstream in(text);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
        // The key names, "AddnInfo" and further down "redable", are spelled as the host writes
        // them. jsoncpp answers a misspelled key with a null value instead of an error, so a
        // changed letter would show up here as false or 0.
        const Json::Value& body = root["AddnInfo"];
        EXPECT_EQ(body["AutoFill"].asBool(), c.autoFill);
        EXPECT_EQ(body["nMethods"].asInt(), c.nMethods);
        EXPECT_EQ(body["nMethodsActual"].asInt(), c.nMethodsActual);
        EXPECT_EQ(body["nProps"].asInt(), c.nProps);
        EXPECT_EQ(body["nPropsActual"].asInt(), c.nPropsActual);
        // For the row without lists this expects 0, which holds whether the key is missing or its
        // array is empty.
        EXPECT_EQ(body["methods"].size(), static_cast<unsigned>(c.nMethodsActual));
        for (char ch : text)
            EXPECT_LT(static_cast<unsigned char>(ch), 0x80u);  // Russian names as \u escapes
        if (c.autoFill) {
            // Source: the test add-in's first method, Sum / Сумма with two parameters.
            EXPECT_EQ(body["methods"][0]["methodName"][1].asString(), "\xD0\xA1\xD1\x83\xD0\xBC\xD0\xBC\xD0\xB0");
            EXPECT_EQ(body["methods"][0]["nParams"].asInt(), 2);
            EXPECT_EQ(body["properties"][2]["redable"].asBool(), false);
            // 2024 builds indent with tabs.
            EXPECT_NE(text.find("\n\t"), std::string::npos);
        }
    }
}

TEST_F(IeHost, CallbacksOnThePageThreadReachTheListener)
{
    IDispatch* service = openPage(u"IeTest2024");
    // Answers the page gives when the add-in calls back, keyed by listener method.
    m_listener->answers["readValue"] = Var(7);
    m_listener->answers["queryBox"] = Var(5);
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
    IDispatch* site = create(service, u"TestExt");
    ASSERT_NE(site, nullptr);
    // Loading has already announced classes to the listener. Clearing the record leaves just the
    // calls made during Events, so the full sequence can be compared.
    m_listener->clear();
    Var result;
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Events"), Var()}, &result), S_OK);
    // Delivered at once, before the add-in's call returned, in the add-in's order.
    std::vector<std::string> methods;
    for (const auto& c : m_listener->recorded())
        methods.push_back(c.method);
    const std::vector<std::string> expected = {"addError", "readValue", "writeValue", "registerProfileAs",
                                               "externalEvent", "setStatusLine", "resetStatusLine"};
    EXPECT_EQ(methods, expected);
    const auto error = m_listener->recorded("addError").at(0);
    // Source: the test add-in raises AddError(1006, "Test", "Ошибка", 7).
    EXPECT_EQ(error.args, (std::vector<std::string>{"1006", "Test", "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0", "7"}));
    // The types are checked next to the texts, because the texts alone would not show that the
    // error code travels as an unsigned 16-bit value and the last number as a signed 32-bit one.
    EXPECT_EQ(error.types, (std::vector<VARTYPE>{VT_UI2, VT_BSTR, VT_BSTR, VT_I4}));
    // Type 3 is VT_I4, so the page's 7 arrives as a number. The add-in's error-code argument keeps
    // the value 99 it had before the call.
    EXPECT_TRUE(logged("Read type=3 code=99"));  // the page's number; the error code untouched
    EXPECT_EQ(m_listener->recorded("writeValue").at(0).args, (std::vector<std::string>{"Key", "42"}));
    EXPECT_TRUE(logged("Depth 1"));
    EXPECT_TRUE(logged("Depth 16"));

    // Confirm gets the page's answer as given: here a number, so the add-in sees no true.
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Ask"), Var()}, &result), S_OK);
    EXPECT_TRUE(logged("Confirm answer type=3"));
    // The page answered 5, which is not zero, and still the result is false: the host passes the
    // variant on without turning it into a truth value.
    EXPECT_EQ(result.v.boolVal, VARIANT_FALSE);
    Var yes;
    // The type and the value are set by hand so that the variant is a real VT_BOOL. Its type
    // number, 11, is what the add-in logs below.
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    m_listener->answers["queryBox"] = yes;
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Ask"), Var()}, &result), S_OK);
    EXPECT_TRUE(logged("Confirm answer type=11"));
    EXPECT_EQ(result.v.boolVal, VARIANT_TRUE);
    // Platform questions: application kind 2.
    m_listener->answers["getUserAgent"] = Var(u"Agent");
    m_listener->answers["getVersion"] = Var(u"11.0");
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Platform"), Var()}, &result), S_OK);
    EXPECT_EQ(text16(result.v), u"11.0|Agent|2|null|-");
    site->Release();
}

TEST_F(IeHost, AListenerWithoutMessageBoxFailsTheAlert)
{
    IDispatch* service = openPage(u"IeTest2024");
    // Makes the listener behave like a page object that has no such method. It is set before the
    // add-in is loaded, so the host does not see the method at any time.
    m_listener->missing.insert(u"messageBox");
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
    IDispatch* site = create(service, u"TestExt");
    ASSERT_NE(site, nullptr);
    auto* array = new ScriptArray;
    array->pushText(u"hello");
    Var result;
    // The call itself succeeds. The failed alert is reported as the add-in's return value, a
    // proper VT_BOOL false and not an empty variant.
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Tell"), Var(static_cast<IDispatch*>(array))}, &result), S_OK);
    EXPECT_EQ(result.v.vt, VT_BOOL);
    EXPECT_EQ(result.v.boolVal, VARIANT_FALSE);
    array->Release();
    site->Release();
}

TEST_F(IeHost, SiteWithoutAdapterAndTypeThree)
{
    // The service is not used directly here; opening the page installs the library, and without
    // that the site's ProgID would not be registered.
    IDispatch* service = openPage(u"IeTest2024");
    ASSERT_NE(service, nullptr);
    // A site created by ProgID, as the service does, given the page's container.
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"IeTest2024.AddInSite", &clsid), S_OK);
    IDispatch* site = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&site)),
              S_OK);
    iehost::IObjectWithSite* withSite = nullptr;
    ASSERT_EQ(site->QueryInterface(iehost::IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)), S_OK);
    auto* container = new PageContainer(kPage);
    // The site gets its page the same way a service does in openPage: it is given a container, and
    // the creator's reference is then dropped.
    withSite->SetSite(container);
    container->Release();
    withSite->Release();
    Var result;
    // Kind 3 is recognised but not supported, so the site stays without an adapter. The two calls
    // after it must then fail cleanly with E_FAIL instead of reaching for one.
    EXPECT_EQ(scriptCall(site, u"initialize", {Var(u"CTest"), Var(0), Var(3), Var(u"")}), E_NOTIMPL);
    EXPECT_EQ(scriptCall(site, u"call", {Var(u"Sum"), Var()}, &result), E_FAIL);
    EXPECT_EQ(scriptCall(site, u"getPropertyValue", {Var(u"Text")}, &result), E_FAIL);
    site->Release();
}

TEST_F(IeHost, ASiteReleasedWithoutDoneUnloadsItsAddIn)
{
    // Information 2000 makes the second request yield a site of its own. With a shared site,
    // `first` would still hold the object and releasing `second` would unload nothing.
    setenv("NMHOST_TEST_ADDIN", "info=2000", 1);
    IDispatch* service = openPage(u"IeTest2024");
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
    IDispatch* first = create(service, u"TestExt");
    IDispatch* second = create(service, u"TestExt");  // a fresh site
    ASSERT_NE(second, nullptr);
    // Removes the lines written while loading and connecting, so that the log checked below holds
    // what the release caused and nothing else.
    std::remove((m_dir + "/addin.log").c_str());
    EXPECT_EQ(scriptCall(service, u"releaseObject", {Var(second)}), S_OK);
    // Gives up the test's own reference, the last one once the service has let go. The script has
    // not called `done`, so the site has to shut its add-in down by itself.
    second->Release();
    // Order and completeness both count: Done comes before DestroyObject, and nothing from the
    // first site, which is still alive, may appear.
    EXPECT_EQ(addInLog(), (std::vector<std::string>{"Done", "DestroyObject"}));
    first->Release();
}

TEST_F(IeHost, ComKindLoadsTheTestComAddIn)
{
    // The COM test add-in keeps a log of its own, named by a different variable from that of the
    // native one.
    setenv("COM_TEST_ADDIN_LOG", (m_dir + "/com.log").c_str(), 1);
    IDispatch* service = openPage(u"IeTestCom");
    ASSERT_NE(service, nullptr);
    // The answers are set before loading so that they are in place for any question the add-in
    // puts to the page.
    m_listener->answers["getUserAgent"] = Var(u"Agent");
    m_listener->answers["getVersion"] = Var(u"11.0");
    // The library's string 100 names Full|NoInit|LocaleOnly|EmptyInfo; NoInit offers no
    // initialisation interface, so its site does not connect and loading stops there, with
    // the classes before it kept.
    EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u"COM"), Var(u""), Var(2)}), E_FAIL);
    // A failed load is not undone: the class announced before the failure stays usable, and the
    // site created below depends on that.
    EXPECT_EQ(announced(), std::vector<std::string>{"COM.TestComFull"});
    std::ifstream log(m_dir + "/com.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The host registers the library itself, for the user, before it creates the classes; the
    // add-in's log is the evidence.
    EXPECT_NE(all.find("DllInstall 1 user"), std::string::npos);

    IDispatch* site = create(service, u"COM.TestComFull");
    ASSERT_NE(site, nullptr);
    auto* args = new ScriptArray;
    args->pushInt(2);
    args->pushInt(3);
    Var result;
    // Source: the test COM add-in's Sum(a, b = 10) -> a + b; 2 + 3 by hand.
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Sum"), Var(static_cast<IDispatch*>(args))}, &result), S_OK);
    EXPECT_EQ(text16(result.v), u"5");
    args->Release();
    // An unreadable COM property answers S_OK and nothing, unlike a native one.
    Var secret;
    EXPECT_EQ(scriptCall(site, u"getPropertyValue", {Var(u"Secret")}, &secret), S_OK);
    EXPECT_EQ(secret.v.vt, VT_EMPTY);
    // Platform: application kind -1 for COM add-ins, and IConnectInfo writes 1 here.
    ASSERT_EQ(scriptCall(site, u"call", {Var(u"Platform"), Var()}, &result), S_OK);
    EXPECT_EQ(text16(result.v), u"-1|11.0|Agent|1");
    // `done` is the script's explicit way to end the site. It comes before the last Release, while
    // the site still has its add-in.
    scriptCall(site, u"done", {});
    site->Release();
}

TEST_F(IeHost, AComAddInsVersionComesFromTheArrayTheHostHandsToGetInfo)
{
    IDispatch* service = openPage(u"IeTestCom");
    ASSERT_NE(service, nullptr);
    // E_FAIL is the expected answer, since one of the library's later classes cannot be connected.
    // The class used below was kept from before that point.
    EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u"COM"), Var(u""), Var(2)}), E_FAIL);
    // The site made while loading read the version: the host hands GetInfo an array of three
    // variants and reads element 0, where the test COM add-in puts 2000 (TestComAddIn.cpp).
    IDispatch* site = create(service, u"COM.TestComFull");
    ASSERT_NE(site, nullptr);
    Var version;
    EXPECT_EQ(scriptCall(site, u"getVersion", {}, &version), S_OK);
    // The type is checked as well: the number must arrive as VT_I4, because reading lVal from a
    // variant of another type would prove nothing.
    EXPECT_EQ(version.v.vt, VT_I4);
    EXPECT_EQ(version.v.lVal, 2000);
    scriptCall(site, u"done", {});
    site->Release();
}

TEST_F(IeHost, AllocMemoryAnswersFalseForABlockThatCannotBeMade)
{
    // The 2024 adapter makes size + 2 zeroed bytes and answers whether it got them; a size
    // whose two extra bytes do not fit in the count cannot be had at all.
    // The count is an unsigned long, of the platform's width.
    const unsigned long largest = std::numeric_limits<unsigned long>::max();
    const struct {
        unsigned long size;
        bool answer;
        const char* why;
    } cases[] = {
        {6, true, "an ordinary block"},
        {0, true, "no bytes asked for: the two zero bytes alone"},
        {largest - 1, false, "the largest count less one: +2 wraps to 0"},
        {largest, false, "the largest count: +2 wraps to 1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.why);
        const std::string size = std::to_string(row.size);
        // The add-in logs the size as it received it together with the answer, so size 6 is
        // expected as "Alloc 6 true". The size is part of the line and shows that the setting
        // arrived whole.
        const std::string expected = "Alloc " + size + (row.answer ? " true" : " false");
        std::remove((m_dir + "/addin.log").c_str());
        // Has to be set before loadAddIn, because the add-in makes its request while it is being
        // loaded.
        setenv("NMHOST_TEST_ADDIN", ("alloc=" + size).c_str(), 1);
        IDispatch* service = openPage(u"IeTest2024");
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
        // On a failure the whole log is printed, since a missing line alone would not tell a wrong
        // answer from a request that was not made.
        EXPECT_TRUE(logged(expected)) << testing::PrintToString(addInLog());
    }
}

TEST_F(IeHost, TheComAddInCallsEveryHostNameThroughDispatch)
{
    IDispatch* service = openPage(u"IeTestCom");
    ASSERT_NE(service, nullptr);
    m_listener->answers["readValue"] = Var(7);
    EXPECT_EQ(scriptCall(service, u"loadAddIn", {Var(u"COM"), Var(u""), Var(2)}), E_FAIL);
    IDispatch* site = create(service, u"COM.TestComFull");
    ASSERT_NE(site, nullptr);

    // Answers are "<HRESULT> id <DISPID>[ arg <index>][ result <value>]" (TestComAddIn.cpp,
    // callHost). Identifiers and parameter types: the host object's name table; codes: the
    // COM error values (DISP_E_MEMBERNOTFOUND 80020003, DISP_E_TYPEMISMATCH 80020005,
    // DISP_E_UNKNOWNNAME 80020006, E_NOTIMPL 80004001). Run in order: getPropVal reads what
    // setPropVal wrote.
    struct Case {
        // The first element is the host method's name and the rest are its arguments. The add-in
        // looks the name up through IDispatch and calls what it finds.
        std::vector<Var> args;
        const char16_t* answer;
        const char* method;  // what the page's listener receives, "" for nothing
        std::vector<std::string> listenerArgs;
        const char* source;
    };
    const Case cases[] = {
        {{Var(u"AddError"), Var(1000), Var(u"Source"), Var(u"Text"), Var(5)}, u"00000000 id 5", "addError",
         {"1000", "Source", "Text", "5"}, "AddError: the listener's answer, S_OK"},
        {{Var(u"RegisterProfileAs"), Var(u"Profile")}, u"00000000 id 2", "registerProfileAs", {"Profile"}, "id 2"},
        {{Var(u"Read"), Var(u"Key")}, u"00000000 id 3 result 7", "readValue", {"Key"},
         "id 3: the page's readValue answer, 7, set above"},
        {{Var(u"Write"), Var(u"Key"), Var(42)}, u"00000000 id 4", "writeValue", {"Key", "42"}, "id 4"},
        {{Var(u"SetEventBufferDepth"), Var(3)}, u"00000000 id 6", "", {}, "id 6"},
        {{Var(u"SetEventBufferDepth"), Var(u"abc")}, u"80020005 id 6 arg 0", "", {},
         "a text that is no number: DISP_E_TYPEMISMATCH at position 0"},
        {{Var(u"GetEventBufferDepth")}, u"80020005 id 7 arg 0", "", {},
         "id 7 writes only into an argument given by reference"},
        {{Var(u"CleanEventBuffer")}, u"00000000 id 8", "", {}, "id 8"},
        {{Var(u"ExternalEvent"), Var(u"A"), Var(u"B"), Var(u"C")}, u"00000000 id 9", "externalEvent",
         {"A", "B", "C"}, "id 9, delivered at once on the page's thread"},
        {{Var(u"setstatusline"), Var(u"Busy")}, u"00000000 id 10", "setStatusLine", {"Busy"},
         "id 10, the name matched without regard to case"},
        {{Var(u"ResetStatusLine")}, u"00000000 id 11", "resetStatusLine", {}, "id 11"},
        {{Var(u"GetAppMainFrame")}, u"80004001 id 12", "", {}, "ids 12 to 14: E_NOTIMPL"},
        {{Var(u"GetAppMDIFrame")}, u"80004001 id 13", "", {}, "ids 12 to 14: E_NOTIMPL"},
        {{Var(u"CreateAddInWindow")}, u"80004001 id 14", "", {}, "ids 12 to 14: E_NOTIMPL"},
        {{Var(u"setPropVal"), Var(u"Text"), Var(u"abc")}, u"00000000 id 17", "", {}, "id 17"},
        {{Var(u"getPropVal"), Var(u"Text")}, u"00000000 id 16 result abc", "", {}, "id 16: what id 17 wrote"},
        {{Var(u"getPropVal"), Var(u"Missing")}, u"80020003 id 16", "", {}, "no such property"},
        {{Var(u"call"), Var(u"Missing")}, u"80020003 id 15", "", {}, "id 15: no such method"},
        {{Var(u"AppDispatch")}, u"80020003 id 1", "", {}, "listed but not callable"},
        {{Var(u"Nothing")}, u"80020006 id -1", "", {}, "an unknown name: -1 and DISP_E_UNKNOWNNAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // The site and the listener serve all the rows, so the record is emptied each time. The
        // property values in the add-in are kept, which the getPropVal rows rely on.
        m_listener->clear();
        auto* args = new ScriptArray;
        for (const Var& v : c.args)
            args->push(v.v);
        Var result;
        // The code of the inner host call is part of the answer text, so `call` itself succeeds in
        // every row, including those whose answer begins with an error code.
        ASSERT_EQ(scriptCall(site, u"call", {Var(u"CallHost"), Var(static_cast<IDispatch*>(args))}, &result), S_OK);
        args->Release();
        EXPECT_EQ(text16(result.v), c.answer);
        const auto calls = m_listener->recorded();
        if (*c.method) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].method, c.method);
            // Only as many arguments are compared as the row names; further ones are ignored. If
            // fewer arrive, min keeps the range within bounds and the shorter vector then fails
            // the comparison.
            const std::vector<std::string> got(calls[0].args.begin(),
                                               calls[0].args.begin() + std::min(calls[0].args.size(),
                                                                                c.listenerArgs.size()));
            EXPECT_EQ(got, c.listenerArgs);
        } else {
            // The rows without a listener method must be answered by the host or the add-in alone,
            // without a call to the page.
            EXPECT_TRUE(calls.empty());
        }
    }
    scriptCall(site, u"done", {});
    site->Release();
}

TEST_F(IeHost, EachLibraryCarriesItsVersionBlock)
{
    // Source: the per-build constants table (base name, module file name, product name and
    // version of each build), Linux names for the files.
    struct Case {
        const char* file;
        // A map makes the order of the entries in the library irrelevant, while the comparison
        // still fails on a missing or an extra key. OLESelfRegister has an empty value and is
        // listed because its presence is what counts.
        std::map<std::u16string, std::u16string> block;
    } cases[] = {
        {"libLectorin" IEHOST_BITS ".so",
         {{u"FileDescription", u"Lectorin" IEHOST_BITS}, {u"InternalName", u"libLectorin" IEHOST_BITS ".so"},
          {u"OriginalFilename", u"libLectorin" IEHOST_BITS ".so"}, {u"ProductName", u"Lectorin extension for IE"},
          {u"FileVersion", u"2.1.0.4"}, {u"ProductVersion", u"2.1.0.4"}, {u"OLESelfRegister", u""}}},
        {"libStribbon" IEHOST_BITS ".so",
         {{u"FileDescription", u"Stribbon" IEHOST_BITS}, {u"InternalName", u"libStribbon" IEHOST_BITS ".so"},
          {u"OriginalFilename", u"libStribbon" IEHOST_BITS ".so"}, {u"ProductName", u"StribbonNative extension for IE"},
          {u"FileVersion", u"10.0.2.4"}, {u"ProductVersion", u"10.0.2.4"}, {u"OLESelfRegister", u""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        HostLibrary& lib = library(c.file);
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        // The version block is exported as data, not through a function. The array has no count;
        // an entry with a null key ends it.
        const auto* table = static_cast<const TessaryVersionValue*>(dlsym(lib.handle, "TessaryVersionTable"));
        ASSERT_NE(table, nullptr);
        std::map<std::u16string, std::u16string> got;
        for (; table->key; ++table) {
            // Checked before the assignment below, since building a string from a null pointer is
            // undefined behaviour. The value may be empty but not null.
            ASSERT_NE(table->value, nullptr);
            got[table->key] = table->value;
        }
        EXPECT_EQ(got, c.block);
    }
}

namespace {

// An object that aggregates one of the host's: it answers IUnknown itself and every other
// interface through the inner object's own IUnknown.
class Outer : public IUnknown {
public:
    // Answering IUnknown here and not from `inner` gives the pair a single identity. Anything else
    // goes to the inner object, whose interfaces then count on this outer object.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Until CreateInstance has filled `inner` there is nothing to pass the request to, so it
        // is refused the way COM expects, with the out pointer cleared.
        if (!inner) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return inner->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the object lives on the test's stack. The count is
    // kept just to be checked.
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    // The inner object's own IUnknown, which does not delegate outwards. Asking it cannot come
    // back to this class and recurse, as a request through any of the inner object's other
    // interfaces would.
    IUnknown* inner = nullptr;
};

} // namespace

TEST_F(IeHost, EveryClassCanBeCreatedAggregated)
{
    HostLibrary& lib = library("libIeTest2024.so");
    ASSERT_NE(lib.handle, nullptr);
    auto getClassObject = lib.entry<DllGetClassObjectFunction>("DllGetClassObject");
    auto canUnload = lib.entry<DllCanUnloadNowFunction>("DllCanUnloadNow");
    // Source: the class table, "can be created plain or aggregated"; each with an interface
    // it answers.
    struct Case {
        // Pointers to the host's identifiers, together with an interface by which the class can be
        // recognised once it has been aggregated.
        const CLSID* clsid;
        const IID* iid;
        const char* source;
    } cases[] = {
        {&iehost::CLSID_AddInServiceEx, &iehost::IID_IAddInServiceEx, "AddInServiceEx"},
        {&iehost::CLSID_AddInSite, &iehost::IID_IAddInSite, "AddInSite"},
        {&iehost::CLSID_AdapterCOM, &iehost::IID_IAdapterDefBase, "AdapterCOM"},
        {&iehost::CLSID_AdapterNative, &iehost::IID_IAdapterDefBase, "AdapterNative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(*c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        Outer outer;
        void* p = nullptr;
        // Aggregated, only IUnknown may be asked for.
        EXPECT_EQ(factory->CreateInstance(&outer, *c.iid, &p), CLASS_E_NOAGGREGATION);
        // The refusal leaves no object behind: the out pointer is null and there is nothing to
        // release.
        EXPECT_EQ(p, nullptr);
        // The inner object's own IUnknown goes straight into `outer.inner`, which completes the
        // pair. From here outer.QueryInterface can reach the inner object's interfaces.
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
        ASSERT_NE(outer.inner, nullptr);
        IUnknown* face = nullptr;
        ASSERT_EQ(outer.QueryInterface(*c.iid, reinterpret_cast<void**>(&face)), S_OK);
        // The interface counts on the outer object and leads back to it.
        EXPECT_EQ(outer.refs, 2u);
        IUnknown* identity = nullptr;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        // COM requires every interface of one object to give the same IUnknown. This second
        // request raises the count to 3; the two releases below bring it back to 1.
        EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
        identity->Release();
        face->Release();
        EXPECT_EQ(outer.refs, 1u);
        // The inner object's own count was touched by creation alone, so this release has to end
        // it, although `face` came from the same object.
        EXPECT_EQ(outer.inner->Release(), 0u);
        outer.inner = nullptr;
        // The factory goes too, so that once the loop is over nothing made by the module is left
        // and it may be unloaded.
        factory->Release();
    }
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(IeHost, MemberListTextOfEachGeneration)
{
    // Source: jsoncpp's own writers over the same value, the 2024 builds' stream writer
    // without comments, the 2021 builds' compact writer (one line and a line feed).
    for (const char16_t* host : {u"IeTest2024", u"IeTest2021"}) {
        SCOPED_TRACE(narrow(host));
        // The hosts of both generations share class keys, so each gets a registry of its own and
        // its ProgID leads to its own library.
        useRegistry("reg-" + narrow(host));
        const std::string text = testExtInfo(host);
        ASSERT_FALSE(text.empty());
        Json::Value root;
        std::istringstream in(text);
        // The text is parsed and then written again by the library. Content that jsoncpp can read
        // is thus taken as given, and what the comparison really tests is the layout: indentation,
        // key order, escapes and the final line end.
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
        std::string expected;
        if (std::u16string(host) == u"IeTest2021") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            // FastWriter is deprecated in jsoncpp but produces the one-line layout wanted here.
            // The warning is switched off around this statement alone.
            expected = Json::FastWriter().write(root);
#pragma GCC diagnostic pop
        } else {
            Json::StreamWriterBuilder builder;
            // Apart from comments the builder keeps its defaults, which include the tab as
            // indentation.
            builder["commentStyle"] = "None";
            expected = Json::writeString(builder, root);
        }
        EXPECT_EQ(text, expected);
    }
}

TEST_F(IeHost, MemberNamesGoIntoTheListAsUtf8)
{
    // The 2024 test host with, beside it, an add-in whose Russian method names are "Smile"
    // followed by U+1F600 (a surrogate pair) and "L", an unpaired U+D800, "x".
    const std::string folder = fs::weakly_canonical(m_dir + "/names").string();
    const std::string host = hostCopy(folder, "libIeTest2024.so");
    // hostCopy has already put the ordinary test add-in here. The file is replaced under the same
    // name, because that is the name the host loads.
    fs::copy_file(libPath("libie_test_names_addin.so"), folder + "/libnmhost_test_addin.so",
                  fs::copy_options::overwrite_existing);
    IDispatch* service = openPage(u"IeTest2024", true, kPage, host);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(scriptCall(service, u"loadAddIn", {Var(u""), Var(u""), Var(2)}), S_OK);
    IDispatch* site = create(service, u"Names");
    ASSERT_NE(site, nullptr);
    Var info;
    ASSERT_EQ(scriptCall(site, u"getInfo", {}, &info), S_OK);
    site->Release();
    // The raw text is kept beside the parsed value: parsing resolves the escapes, so their exact
    // spelling can be checked only in the text.
    const std::string text = narrow(text16(info.v));
    Json::Value root;
    std::istringstream in(text);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << text;
    const Json::Value& methods = root["AddnInfo"]["methods"];
    ASSERT_EQ(methods.size(), 2u);
    struct Case {
        // `russian` is the parsed name in UTF-8 and `escaped` its spelling in the raw text. For
        // U+1F600, 0x1F600 - 0x10000 = 0xF600; its upper ten bits give D800 + 3D = D83D, its lower
        // ten DC00 + 200 = DE00.
        std::string russian;
        const char* escaped;
        const char* source;
    } cases[] = {
        {"Smile\xF0\x9F\x98\x80", "Smile\\ud83d\\ude00", "U+1F600 in UTF-8, written as two escapes"},
        {"L\xEF\xBF\xBDx", "L\\ufffdx", "an unpaired surrogate is U+FFFD in UTF-8 (WideCharToMultiByte, CP_UTF8)"},
    };
    // The rows stand in the order in which the add-in lists its methods, so one index serves both.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].source);
        // Element 1 of methodName is the Russian name. The unpaired surrogate has no UTF-8 form
        // and is already replaced by U+FFFD when the list is made, so the original unit cannot be
        // recovered from it.
        EXPECT_EQ(methods[static_cast<Json::ArrayIndex>(i)]["methodName"][1].asString(), cases[i].russian);
        EXPECT_NE(text.find(cases[i].escaped), std::string::npos) << text;
    }
}
