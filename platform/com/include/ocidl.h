/*
 * Declares the interfaces through which an object loads and saves its settings as named VARIANT
 * values. Read also takes an error log, to which a failure can be reported as an EXCEPINFO.
 */
#ifndef OCIDL_STANDIN_H
#define OCIDL_STANDIN_H

// Property bags and the error log that goes with them.

#include "ole2.h"

extern COMLAYER_API const IID IID_IErrorLog;
extern COMLAYER_API const IID IID_IPropertyBag;

class IErrorLog : public IUnknown {
public:
    virtual HRESULT AddError(const OLECHAR* propertyName, EXCEPINFO* exception) = 0;

protected:
    ~IErrorLog() = default;
};

class IPropertyBag : public IUnknown {
public:
    virtual HRESULT Read(const OLECHAR* propertyName, VARIANT* value, IErrorLog* errorLog) = 0;
    virtual HRESULT Write(const OLECHAR* propertyName, VARIANT* value) = 0;

protected:
    ~IPropertyBag() = default;
};

#endif
