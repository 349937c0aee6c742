// Every operation of the scanner object names itself to the trace hook; the earlier build
// (built from this file once more) makes one call fewer: none from SetLocale.
#include <functional>

#include <gtest/gtest.h>

#include "Scanlatch.h"
#include "SmallTestHost.h"
#include "TraceRecorder.h"

using namespace smalltest;

namespace {

#ifdef PORTWATCH_EARLIER_BUILD
constexpr bool kEarlier = true;
#else
constexpr bool kEarlier = false;
#endif

} // namespace

// Runs the steps in order and after each compares the drained recorder with a list of exactly that
// step's name, so a missing, doubled or nested trace fails. What the calls return is not checked:
// CallAsProc gets index 5, which matches no method, and must still be traced.
TEST(ScanlatchTrace, EveryOperationCallsTheHook)
{
    Host host;
    Memory memory;
    portwatch::Scanlatch object;
    IComponentBase* o = &object;
    // Drops names recorded earlier, as the recorder's list is shared by the whole program.
    portwatch::takeTraced();

    // GetPropVal(1) fills this with DataBits, 8 as TV_I4, and SetPropVal(1) then writes it back.
    tVariant value = tVariant();
    WCHAR_T* name = nullptr;
    const addinhost::HostString claim = toUtf16("Claim"), port = toUtf16("Port"), locale = toUtf16("en_US");
    // Init and setMemManager come first because later steps need the host and the memory manager.
    struct Step {
        const char* operation;
        std::function<void()> call;
    } steps[] = {
        {"Init", [&] { o->Init(&host); }},
        {"setMemManager", [&] { o->setMemManager(&memory); }},
        {"GetInfo", [&] { o->GetInfo(); }},
        {"RegisterExtensionAs", [&] { o->RegisterExtensionAs(&name); }},
        {"GetNProps", [&] { o->GetNProps(); }},
        {"FindProp", [&] { o->FindProp(port.c_str()); }},
        {"GetPropName", [&] { o->GetPropName(0, 0); }},
        {"GetPropVal", [&] { o->GetPropVal(1, &value); }},
        {"SetPropVal", [&] { o->SetPropVal(1, &value); }},
        {"IsPropReadable", [&] { o->IsPropReadable(0); }},
        {"IsPropWritable", [&] { o->IsPropWritable(0); }},
        {"GetNMethods", [&] { o->GetNMethods(); }},
        {"FindMethod", [&] { o->FindMethod(claim.c_str()); }},
        {"GetMethodName", [&] {
             // The returned name is memory the caller has to free, and FreeMemory takes the
             // address of the pointer.
             WCHAR_T* method = const_cast<WCHAR_T*>(o->GetMethodName(0, 1));
             memory.FreeMemory(reinterpret_cast<void**>(&method));
         }},
        {"GetNParams", [&] { o->GetNParams(0); }},
        {"GetParamDefValue", [&] { o->GetParamDefValue(0, 0, &value); }},
        {"HasRetVal", [&] { o->HasRetVal(0); }},
        {"CallAsProc", [&] { o->CallAsProc(5, nullptr, 0); }},
        {"CallAsFunc", [&] { o->CallAsFunc(0, &value, nullptr, 0); }},
        {"SetLocale", [&] { o->SetLocale(locale.c_str()); }},
        {"OnReader", [&] { object.OnReader(u"123"); }},
        {"Done", [&] { o->Done(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        step.call();
        const bool silent = kEarlier && std::string(step.operation) == "SetLocale";
        EXPECT_EQ(portwatch::takeTraced(),
                  silent ? std::vector<std::string>() : std::vector<std::string>{step.operation});
    }
    // Set by the RegisterExtensionAs step and freed here through the same memory manager; null
    // means there is nothing to free.
    if (name)
        memory.FreeMemory(reinterpret_cast<void**>(&name));
}
