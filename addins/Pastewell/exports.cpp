// The library's three entry points.
#include "Pastewell.h"

extern "C" {

TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return small::classNames(pastewell::kPastewellTable);
}

TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)
{
    return small::createObject<pastewell::CPastewellAddInNative>(object);
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    return small::destroyObject(object);
}
}
