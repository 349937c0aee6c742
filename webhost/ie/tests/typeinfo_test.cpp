// The type information a container reads: ITypeInfo of each object's dispatch interface
// (names, DISPIDs, parameters as the interface tables give them, matching what the objects'
// dispatch answers) and the per-user TypeLib registration that leads to the same library.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <oaidl.h>

#include "Interfaces.h"
#include "PageHarness.h"
#include "testsupport.h"

using namespace iehost_test;

namespace {

// Compares what the type library says about the objects with a table written out by hand, with the
// objects' own dispatch and with the registry. The fixture installs the library for the user into
// a registry of its own, so the tests can create objects by CLSID and find the library by its
// LIBID. One walk goes through the objects' interfaces and functions; the other tests follow
// single paths, such as references between types, removal of the registration and modules that
// have no library. Strings handed out by COM go through one helper that copies and frees them.
const char16_t kLibidText[] = u"{DE58416A-BBA9-47C8-A410-AD235EDCF652}";

// One row of a dispatch interface. A retval parameter is not in params but in result, so
// createInstance has one parameter and the result VT_PTR.
struct ExpectedFunction {
    DISPID id;
    const char16_t* name;
    std::vector<std::u16string> params;  // the ones script passes
    VARTYPE result;                      // the out-and-retval parameter's type, VT_VOID without one
    bool hidden;
};

// The functions stand in the order of the type information: a row's position is the index given to
// GetFuncDesc, while its DISPID is one higher. An empty list means that the interface must report
// no functions of its own.
struct ExpectedInterface {
    const char* what;
    const IID* iid;
    const char16_t* name;
    bool extensible;
    std::vector<ExpectedFunction> functions;
};

// Source: the interface tables of the type library.
const std::vector<ExpectedInterface>& expected()
{
    // Built once and kept for the whole run, so references into it stay valid between calls.
    static const std::vector<ExpectedInterface> faces = {
        {"service", &iehost::IID_IAddInServiceExTypeLib, u"IAddInServiceEx", false,
         {{1, u"init", {u"listener"}, VT_VOID, false},
          {2, u"loadAddIn", {u"name", u"url", u"type"}, VT_VOID, false},
          {3, u"createInstance", {u"name"}, VT_PTR, false},
          {4, u"releaseObject", {u"src"}, VT_VOID, false},
          {5, u"setLocale", {u"locale"}, VT_VOID, false}}},
        {"site", &iehost::IID_IAddInSite, u"IAddInSite", true,
         {{1, u"initialize", {u"clsid", u"getInfo", u"type", u"filename"}, VT_VOID, true},
          {2, u"getName", {}, VT_BSTR, false},
          {3, u"getObject", {}, VT_UNKNOWN, false},
          {4, u"getPropertyValue", {u"name"}, VT_VARIANT, false},
          {5, u"setPropertyValue", {u"name", u"value"}, VT_VOID, false},
          {6, u"call", {u"name", u"params"}, VT_VARIANT, false},
          {7, u"done", {}, VT_VOID, false},
          {8, u"getVersion", {}, VT_I4, false},
          {9, u"getInfo", {}, VT_BSTR, false}}},
        {"COM adapter", &iehost::IID_IAdapterCOM, u"IAdapterCOM", false, {}},
        {"native adapter", &iehost::IID_IAdapterNative, u"IAdapterNative", false, {}},
    };
    return faces;
}

// Takes ownership: the text is copied and the BSTR freed, so it must not be used again. Null gives
// an empty string, as a null BSTR means in COM.
std::u16string take(BSTR b)
{
    std::u16string t = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return t;
}

class TypeInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = testsupport::tempDir();
        // Has to come before install, which writes the registrations the tests read back.
        setenv("TESSARY_REGISTRY", (m_dir + "/reg").c_str(), 1);
        setenv("NMHOST_TEST_ADDIN_LOG", (m_dir + "/addin.log").c_str(), 1);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_library.reset(new HostLibrary(libPath()));
        // If this fails, SetUp returns and the test body does not run, but TearDown still does.
        ASSERT_NE(m_library->handle, nullptr) << dlerror();
        ASSERT_EQ(m_library->install(TRUE, u"user"), S_OK);
    }
    void TearDown() override
    {
        // The library goes while COM is still initialized, so a test must have released its
        // objects by its end.
        m_library.reset();
        CoUninitialize();
    }
    // The adjacent literals join at compile time, so the name follows the build's bitness. The
    // registry tests compare registered paths with exactly this string.
    static std::string libPath() { return std::string(TESSARY_LIB_DIR) + "/libLectorin" IEHOST_BITS ".so"; }
    // The caller owns the reference and has to check for null, since a failed creation is only
    // recorded here.
    IDispatch* created(const CLSID& clsid)
    {
        IDispatch* object = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }

    std::string m_dir;
    std::unique_ptr<HostLibrary> m_library;
};

} // namespace

TEST(IeLibraries, ExportTheFiveEntryPointsAndTheirResources)
{
    if (!testsupport::haveTool("nm"))
        GTEST_SKIP() << "nm is missing";
    // Source: the five COM entry points; the type library, string table and version block are
    // the resources, which the COM layer reads as exported tables here.
    for (const char* file : {"libLectorin" IEHOST_BITS ".so", "libStribbon" IEHOST_BITS ".so"}) {
        SCOPED_TRACE(file);
        const testsupport::RunResult r =
            testsupport::run({"nm", "-D", "--defined-only", std::string(TESSARY_LIB_DIR) + "/" + file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Compared as a whole set, so an additional exported symbol fails the test just as a
        // missing one does.
        EXPECT_EQ(testsupport::nmNames(r.out),
                  (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer",
                                         "DllUnregisterServer", "TessaryStringTable", "TessaryTypeLibraryResource",
                                         "TessaryVersionTable"}));
    }
}

TEST_F(TypeInfo, EachObjectDescribesItsDispatchInterface)
{
    // In the same order as expected(), because one index k picks both the class and its row.
    const CLSID* classes[] = {&iehost::CLSID_AddInServiceEx, &iehost::CLSID_AddInSite, &iehost::CLSID_AdapterCOM,
                              &iehost::CLSID_AdapterNative};
    for (size_t k = 0; k < expected().size(); ++k) {
        const ExpectedInterface& face = expected()[k];
        SCOPED_TRACE(face.what);
        IDispatch* object = created(*classes[k]);
        ASSERT_NE(object, nullptr);
        UINT count = 0;
        EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        ITypeInfo* info = nullptr;
        // An object describes one interface, so 0 is the only valid index. The pointer must still
        // be null after the refusal.
        EXPECT_EQ(object->GetTypeInfo(1, 0x0409, &info), DISP_E_BADINDEX);
        EXPECT_EQ(info, nullptr);
        ASSERT_EQ(object->GetTypeInfo(0, 0x0409, &info), S_OK);
        ASSERT_NE(info, nullptr);

        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(attr->guid == *face.iid);
        EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
        // Counts the interface's own functions, not those inherited from IDispatch: 5 for the
        // service, 9 for the site and 0 for the two adapters.
        EXPECT_EQ(attr->cFuncs, face.functions.size());
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        // The flag is negative, so an extensible interface is one without it; in the table that is
        // the site alone.
        EXPECT_EQ((attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE) == 0, face.extensible);
        // The attributes belong to the type information and go back through its own release call.
        // Nothing may be read from attr after this.
        info->ReleaseTypeAttr(attr);
        BSTR name = nullptr, doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
        EXPECT_EQ(take(name), face.name);
        EXPECT_EQ(take(doc), std::u16string(face.name) + u" Interface");

        for (size_t i = 0; i < face.functions.size(); ++i) {
            const ExpectedFunction& f = face.functions[i];
            SCOPED_TRACE(narrow(f.name));
            FUNCDESC* desc = nullptr;
            // Asks by position, counted from 0, whereas GetNames and GetDocumentation below ask by
            // DISPID, counted from 1.
            ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(i), &desc), S_OK);
            EXPECT_EQ(desc->memid, f.id);
            EXPECT_EQ(desc->cParams, static_cast<SHORT>(f.params.size()));
            EXPECT_EQ(desc->elemdescFunc.tdesc.vt, f.result);
            EXPECT_EQ((desc->wFuncFlags & FUNCFLAG_FHIDDEN) != 0, f.hidden);
            // The function table follows the seven operations of IDispatch.
            EXPECT_EQ(desc->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
            info->ReleaseFuncDesc(desc);

            // Slot 0 receives the method's name and the slots after it the parameters' names. The
            // longest row, initialize, has four parameters and so fills five of the eight slots.
            BSTR names[8] = {};
            UINT got = 0;
            ASSERT_EQ(info->GetNames(f.id, names, 8, &got), S_OK);
            ASSERT_EQ(got, f.params.size() + 1);
            EXPECT_EQ(take(names[0]), f.name);
            // Each name is a BSTR the caller owns, so take() both compares and frees it.
            for (size_t p = 0; p < f.params.size(); ++p)
                EXPECT_EQ(take(names[p + 1]), f.params[p]);
            ASSERT_EQ(info->GetDocumentation(f.id, nullptr, &doc, nullptr, nullptr), S_OK);
            EXPECT_EQ(take(doc), u"method " + std::u16string(f.name));

            // The object's own dispatch answers from the same table: the DISPID by name,
            // and a call with fewer arguments than the type information lists is refused.
            OLECHAR* asked[] = {const_cast<OLECHAR*>(f.name)};
            DISPID byObject = 0, byType = 0;
            EXPECT_EQ(object->GetIDsOfNames(IID_NULL, asked, 1, 0x0409, &byObject), S_OK);
            EXPECT_EQ(info->GetIDsOfNames(asked, 1, &byType), S_OK);
            EXPECT_EQ(byObject, f.id);
            EXPECT_EQ(byType, f.id);
            // Methods without parameters are left out, because an empty argument list is complete
            // for them and the call would really run, done included.
            if (!f.params.empty()) {
                DISPPARAMS none = {nullptr, nullptr, 0, 0};
                EXPECT_EQ(object->Invoke(f.id, IID_NULL, 0x0409, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                          DISP_E_PARAMNOTOPTIONAL);
            }
        }
        OLECHAR unknown[] = u"noSuchMethod";
        OLECHAR* asked[] = {unknown};
        DISPID id = 0;
        // The failing side of the lookup: a name outside the table must be reported, not mapped to
        // some DISPID.
        EXPECT_EQ(info->GetIDsOfNames(asked, 1, &id), DISP_E_UNKNOWNNAME);

        ITypeLib* lib = nullptr;
        UINT index = 99;
        ASSERT_EQ(info->GetContainingTypeLib(&lib, &index), S_OK);
        // The lambda runs at once and hands its BSTR straight to take(), which frees it. Index -1
        // asks for the documentation of the library itself.
        EXPECT_EQ(take([&] {
                      BSTR n = nullptr;
                      lib->GetDocumentation(-1, &n, nullptr, nullptr, nullptr);
                      return n;
                  }()),
                  u"AddInIELib");
        lib->Release();
        info->Release();
        object->Release();
    }
}

TEST_F(TypeInfo, ParameterNamesAndTheSiteResult)
{
    IDispatch* service = created(iehost::CLSID_AddInServiceEx);
    ASSERT_NE(service, nullptr);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(service->GetTypeInfo(0, 0, &info), S_OK);
    // Parameters by name, as positions.
    OLECHAR method[] = u"LOADADDIN", url[] = u"url", type[] = u"type";
    // The first name is the method and the rest are its parameters. The method is written in
    // capitals because lookup by name ignores case.
    OLECHAR* names[] = {method, url, type};
    MEMBERID ids[3] = {};
    ASSERT_EQ(info->GetIDsOfNames(names, 3, ids), S_OK);
    // The first answer is loadAddIn's DISPID, while the others are positions among its parameters
    // counted from 0: name 0, url 1, type 2. The two answers of 2 therefore mean different things.
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    // createInstance hands out an IAddInSite pointer.
    FUNCDESC* desc = nullptr;
    // Index 2 is the third function, createInstance, whose DISPID is 3.
    ASSERT_EQ(info->GetFuncDesc(2, &desc), S_OK);
    ASSERT_EQ(desc->elemdescFunc.tdesc.vt, VT_PTR);
    ASSERT_EQ(desc->elemdescFunc.tdesc.lptdesc->vt, VT_USERDEFINED);
    ITypeInfo* site = nullptr;
    // The result is a pointer to a user-defined type, known only by a reference handle. The handle
    // is read out of desc, so it must be resolved before desc is released.
    ASSERT_EQ(info->GetRefTypeInfo(desc->elemdescFunc.tdesc.lptdesc->hreftype, &site), S_OK);
    info->ReleaseFuncDesc(desc);
    BSTR name = nullptr;
    ASSERT_EQ(site->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(take(name), u"IAddInSite");
    site->Release();
    // Every interface derives from IDispatch.
    HREFTYPE base = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &base), S_OK);
    ITypeInfo* dispatch = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(base, &dispatch), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(attr->guid == IID_IDispatch);
    dispatch->ReleaseTypeAttr(attr);
    dispatch->Release();
    // ITypeInfo::Invoke goes through the object's dispatch.
    Var locale(u"ru_RU");
    // Borrows the VARIANT inside locale, so locale has to outlive both calls. There is one
    // positional argument and no named ones.
    DISPPARAMS one = {&locale.v, nullptr, 1, 0};
    EXPECT_EQ(info->Invoke(static_cast<IDispatch*>(service), 5, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
              S_OK);
    // No method of the service has DISPID 42, so the same arguments must now be refused.
    EXPECT_EQ(info->Invoke(static_cast<IDispatch*>(service), 42, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    info->Release();
    service->Release();
}

TEST_F(TypeInfo, RegisteredLibraryLeadsBackToTheModule)
{
    // The fixture has already installed the library for the user, so this test begins with
    // reading.
    CLSID libid;
    ASSERT_EQ(CLSIDFromString(kLibidText, &libid), S_OK);
    BSTR path = nullptr;
    // The numbers ask for version 1.0 and locale 0x0409, US English. The registry writes that
    // locale in hexadecimal without leading zeros, hence the "409" in the keys below.
    ASSERT_EQ(QueryPathOfRegTypeLib(libid, 1, 0, 0x0409, &path), S_OK);
    EXPECT_EQ(narrow(take(path)), libPath());
    // Registered under the library's own locale.
    const std::u16string version = std::u16string(u"TypeLib\\") + kLibidText + u"\\1.0";
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, version), u"AddInIE 1.0 Type Library");
    // Under the system kind of the build alone: win32 for the IE32 library, win64 for IE64.
    const std::u16string kind = sizeof(void*) == 8 ? u"win64" : u"win32", other = sizeof(void*) == 8 ? u"win32" : u"win64";
    EXPECT_EQ(narrow(defaultValue(HKEY_CLASSES_ROOT, version + u"\\409\\" + kind)), libPath());
    // The key of the other bitness must give no path, or a process of that kind would be led to a
    // library it cannot load.
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, version + u"\\409\\" + other), u"");
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, version + u"\\FLAGS"), u"0");
    // The dual interfaces name the library, so that their calls can be marshalled.
    const std::u16string face = u"Interface\\{0A8BA41F-D078-49FB-A830-DD7525C2562C}";
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, face), u"IAddInServiceEx");
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, face + u"\\TypeLib"), kLibidText);
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, face + u"\\TypeLib", u"Version"), u"1.0");
    // This is the class of Automation's general marshaler. It builds proxies from the type
    // library, which it finds through the TypeLib and Version values checked above.
    EXPECT_EQ(defaultValue(HKEY_CLASSES_ROOT, face + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");

    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(libid, 1, 0, 0x0409, &lib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(attr->guid == libid);
    EXPECT_EQ(attr->lcid, 0x0409u);
    // The system kind follows the pointer size of this build, as the registry key did.
    EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(take(name), u"AddInIELib");
    EXPECT_EQ(take(doc), u"AddInIE 1.0 Type Library");
    // Five interfaces and four classes; the site class's default interface is IAddInSiteEx,
    // which continues after the nine methods of IAddInSite.
    EXPECT_EQ(lib->GetTypeInfoCount(), 9u);
    ITypeInfo* siteClass = nullptr;
    // Looked up by the class's GUID, so the test does not depend on the order of types within the
    // library.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(iehost::CLSID_AddInSite, &siteClass), S_OK);
    TYPEATTR* classAttr = nullptr;
    ASSERT_EQ(siteClass->GetTypeAttr(&classAttr), S_OK);
    EXPECT_EQ(classAttr->typekind, TKIND_COCLASS);
    siteClass->ReleaseTypeAttr(classAttr);
    ASSERT_EQ(siteClass->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(take(doc), u"AddInSite Class");
    INT flags = 0;
    // Implementation 0 must be marked as the default interface; the reference followed next is
    // that of the same index.
    EXPECT_EQ(siteClass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE href = 0;
    ASSERT_EQ(siteClass->GetRefTypeOfImplType(0, &href), S_OK);
    ITypeInfo* siteEx = nullptr;
    ASSERT_EQ(siteClass->GetRefTypeInfo(href, &siteEx), S_OK);
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(siteEx->GetFuncDesc(0, &desc), S_OK);
    // The first function siteEx lists itself is not DISPID 1 but 10, going on from getInfo, the
    // site's last with 9.
    EXPECT_EQ(desc->memid, 10);
    EXPECT_EQ(desc->cParams, 1);
    // The offset counts the slots before it, 7 of IDispatch and 9 of IAddInSite. That makes 16 * 8
    // = 128 bytes with 64-bit pointers and 16 * 4 = 64 with 32-bit ones.
    EXPECT_EQ(desc->oVft, static_cast<SHORT>((7 + 9) * sizeof(void*)));
    siteEx->ReleaseFuncDesc(desc);
    // Names of the base interface are found through the derived one.
    OLECHAR getInfo[] = u"getInfo";
    OLECHAR* asked[] = {getInfo};
    MEMBERID id = 0;
    EXPECT_EQ(siteEx->GetIDsOfNames(asked, 1, &id), S_OK);
    // Keeps the DISPID it has in IAddInSite, so a caller may use either interface's type
    // information.
    EXPECT_EQ(id, 9);
    siteEx->Release();
    siteClass->Release();
    lib->Release();

    // Removal takes the library's keys and its interfaces' keys.
    ASSERT_EQ(m_library->install(FALSE, nullptr), S_OK);
    // Looks at the top keys, so every subkey read earlier has to be gone with them.
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, std::u16string(u"TypeLib\\") + kLibidText));
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, face));
    EXPECT_EQ(LoadRegTypeLib(libid, 1, 0, 0x0409, &lib), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeInfo, ModulesWithoutATypeLibrary)
{
    ITypeLib* lib = nullptr;
    // The test COM add-in carries no type library; a missing file is no library either.
    for (const std::string& file : {std::string(TESSARY_LIB_DIR) + "/libcom_test_addin.so",
                                    std::string(TESSARY_LIB_DIR) + "/no-such-library.so"}) {
        SCOPED_TRACE(file);
        const std::u16string wide(file.begin(), file.end());
        EXPECT_EQ(LoadTypeLib(wide.c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
        // A failed load must leave the pointer null in both cases; the successful load below uses
        // the same variable.
        EXPECT_EQ(lib, nullptr);
    }
    const std::string path = libPath();
    const std::u16string own(path.begin(), path.end());
    // Loads by file path, without going through the registration.
    ASSERT_EQ(LoadTypeLib(own.c_str(), &lib), S_OK);
    ITypeInfo* info = nullptr;
    // The library holds nine types, with indexes 0 to 8, so 9 is the first one out of range.
    EXPECT_EQ(lib->GetTypeInfo(9, &info), TYPE_E_ELEMENTNOTFOUND);
    // This identifier is not the one the library uses for the service's interface; the table above
    // compares with IID_IAddInServiceExTypeLib. The library must therefore not find it.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(iehost::IID_IAddInServiceEx, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    lib->Release();
}
