// The skeleton's answers in the three libraries, in one table.
#include <gtest/gtest.h>

#include "SmallTestHost.h"
#include "testsupport.h"

using namespace smalltest;

namespace {

// Methods 0 and 1 are named by position, so a row must follow the order of the library's own
// method table.
struct Expected {
    const char* path;
    const char* className;
    const char* extension;
    const char* method0Alias0;
    const char* method1Alias0;
    long russianVersion; // FindMethod("Версия")
    long params1;
    bool retVal0;
    const char* version; // null: no Version method
};

// Source: the per-library table of the skeleton.
const Expected kLibraries[] = {
    {OCRANEDOCK_PATH, "COcranedockAddInNative", "AddInNativeExtension", "Версия", "РаспознатьКартинку", 0, 7, true, "1.8"},
    {PORTWATCH_PATH, "Scanlatch", "Scanlatch", "Claim", "Close", -1, 0, false, nullptr},
    {PASTEWELL_PATH, "CPastewellAddInNative", "AddInNativeExtension", "Версия", "ПолучитьКартинкуИзБуфера", 0, 0, true, "1.1"},
};

} // namespace

// Walks one object of each library through its life: created, asked before and after it gets host
// memory, refused memory, destroyed. The order matters, as the checks made before setMemManager
// need an object that has no manager yet.
TEST(Skeleton, ThreeLibrariesInOneTable)
{
    for (const Expected& e : kLibraries) {
        SCOPED_TRACE(e.className);
        Library library(e.path);
        ASSERT_TRUE(library.complete()) << dlerror();
        EXPECT_EQ(toUtf8(library.names()), e.className);

        IComponentBase* object = nullptr;
        // An assertion, as the later steps all go through the object.
        ASSERT_NE(library.create(nullptr, &object), 0);
        IComponentBase* kept = object;
        EXPECT_EQ(library.create(nullptr, &object), 0); // a filled cell makes nothing
        EXPECT_EQ(object, kept);

        WCHAR_T* name = nullptr;
        EXPECT_FALSE(object->RegisterExtensionAs(&name)); // before setMemManager
        EXPECT_EQ(object->GetMethodName(0, 0), nullptr);
        Host host;
        Memory memory;
        EXPECT_FALSE(object->Init(nullptr));
        // The cast to the interface comes before the conversion to a void pointer, to match the
        // cast back in Init.
        EXPECT_TRUE(object->Init(static_cast<IAddInDefBase*>(&host)));
        EXPECT_TRUE(object->setMemManager(static_cast<IMemoryManager*>(&memory)));
        EXPECT_EQ(object->GetInfo(), 2000);
        ASSERT_TRUE(object->RegisterExtensionAs(&name));
        EXPECT_EQ(toUtf8(name), e.extension);
        EXPECT_EQ(object->GetNMethods(), 2);
        // The lookup is exact, so lower case finds nothing.
        EXPECT_EQ(object->FindMethod(toUtf16("version").c_str()), -1);
        EXPECT_EQ(object->FindMethod(toUtf16("Версия").c_str()), e.russianVersion);
        EXPECT_EQ(toUtf8(object->GetMethodName(0, 0)), e.method0Alias0);
        EXPECT_EQ(toUtf8(object->GetMethodName(1, 0)), e.method1Alias0);
        EXPECT_EQ(object->GetMethodName(2, 0), nullptr);
        EXPECT_EQ(object->GetMethodName(0, 2), nullptr);
        EXPECT_EQ(object->GetNParams(1), e.params1);
        EXPECT_EQ(object->HasRetVal(0), e.retVal0);
        EXPECT_FALSE(object->HasRetVal(5));
        tVariant v{};
        // A type other than empty is set beforehand, so that an empty result below proves that a
        // miss clears the value.
        v.type = TV_I4;
        // Only the row with seven parameters has a default here: 600 for its last one, index 6
        // counted from 0. Index 5 has none, and asking for it empties the 600 left in v.
        const bool loaderDefault = e.params1 == 7;
        EXPECT_EQ(object->GetParamDefValue(1, 6, &v), loaderDefault);
        EXPECT_EQ(valueText(v), loaderDefault ? "int:600" : "empty");
        EXPECT_FALSE(object->GetParamDefValue(1, 5, &v));
        EXPECT_EQ(valueText(v), "empty");
        if (e.version) {
            tVariant r{};
            EXPECT_TRUE(object->CallAsFunc(0, &r, nullptr, 0));
            EXPECT_EQ(valueText(r), std::string("str:") + e.version);
            EXPECT_FALSE(object->CallAsProc(0, nullptr, 0));
        } else {
            EXPECT_FALSE(object->CallAsFunc(0, &v, nullptr, 0));
        }
        // From here the host refuses memory, so the extension name cannot be copied and the call
        // fails.
        memory.refuse = true;
        EXPECT_FALSE(object->RegisterExtensionAs(&name));
        object->SetLocale(toUtf16("C").c_str());

        // Destroyed before the scope ends, while host and memory are alive and the library's code
        // is still loaded.
        EXPECT_EQ(library.destroy(&object), 0);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(library.destroy(&object), -1); // an empty cell
    }
}

TEST(Skeleton, ExportsExactlyTheThreeEntryPoints)
{
    if (!testsupport::haveTool("nm"))
        GTEST_SKIP() << "nm is missing";
    for (const Expected& e : kLibraries) {
        SCOPED_TRACE(e.path);
        const testsupport::RunResult r = testsupport::run({"nm", "-D", "--defined-only", e.path});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Comparing whole sets also fails on an extra export, not just on a missing one.
        EXPECT_EQ(testsupport::nmNames(r.out), (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}));
    }
}
