// The library's three entry points.
#include "Ocranedock.h"

extern "C" {

TESSARY_ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return small::classNames(ocranedock::kOcranedockTable);
}

TESSARY_ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase** object)
{
    return small::createObject<ocranedock::COcranedockAddInNative>(object);
}

TESSARY_ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    return small::destroyObject(object);
}
}
