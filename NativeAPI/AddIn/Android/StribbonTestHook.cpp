// Only in the test build: lets the JVM test host connect the JNI bridge, which nothing
// in the add-in itself does.

#include "PJNIHelper.h"

extern "C" __attribute__((visibility("default"))) bool StribbonTestConnect(IAddInDefBaseEx* connection)
{
    return PJNIHelper::connect(connection);
}
