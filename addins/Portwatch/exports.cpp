// The library's three entry points.
#include "Scanlatch.h"

extern "C" {

TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return small::classNames(portwatch::kScanlatchTable);
}

TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)
{
    return small::createObject<portwatch::Scanlatch>(object);
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    return small::destroyObject(object);
}
}
