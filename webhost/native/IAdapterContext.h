#pragma once
// What a site object sees of the one add-in object it stands for.
#include "Utils.h"

#include <json/json.h>

#include <string>

namespace webhost {

class AddInSite;

class IAdapterContext {
public:
    virtual void initialize(AddInSite* site) = 0;
    virtual void connect(const std::u16string& className, const std::u16string& libraryPath) = 0;
    virtual bool isComponentLoaded() = 0;
    virtual void setLocale(const std::u16string& locale) = 0;
    // The 2021 hosts have no user-interface language; their adapters ignore it.
    virtual void setUserLanguage(const std::u16string& language) = 0;
    virtual long getInfo() = 0;
    virtual void registerExtensionAs(std::u16string& name) = 0;
    virtual void disconnect() = 0;
    // Ends the adapter; it is not used afterwards.
    virtual void destroy() = 0;
    virtual long GetNProps() = 0;
    virtual void GetPropName(long num, long alias, std::u16string& name) = 0;
    virtual bool IsPropReadable(long num) = 0;
    virtual bool IsPropWritable(long num) = 0;
    virtual long FindProp(const char16_t* name) = 0;
    virtual long GetNMethods() = 0;
    virtual void GetMethodName(long num, long alias, std::u16string& name) = 0;
    virtual long GetNParams(long num) = 0;
    virtual bool IsParamIn(long num, long param) = 0;
    virtual bool IsParamOut(long num, long param) = 0;
    virtual bool GetParamDefValue(long num, long param, CNPVariant& value) = 0;
    virtual bool HasRetVal(long num) = 0;
    virtual long FindMethod(const char16_t* name) = 0;
    virtual void getPropVal(const std::u16string& name, CNPVariant& value) = 0;
    virtual void setPropVal(const std::u16string& name, const CNPVariant& value) = 0;
    virtual void call(const std::u16string& name, Json::Value& params, CNPVariant& result) = 0;

protected:
    ~IAdapterContext() = default;
};

} // namespace webhost
