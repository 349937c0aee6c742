#ifndef SIGVAULT_HANDLER_FRAME_H
#define SIGVAULT_HANDLER_FRAME_H

// The frame every handler runs its body in: what it raises is reported, the call answers true.

#include "CXMLDSign.h"

template <typename Body>
bool CXMLDSign::guarded(tVariant* result, Catches catches, Body&& body)
{
    try {
        return body();
    } catch (const addon_exception::AddonException& e) {
        reportFamily(result, e);
    } catch (const PError& e) {
        if (catches == Catches::FamilyAndPError)
            reportPError(result, e);
        else
            reportEntry1(result);
    } catch (...) {
        reportEntry1(result);
    }
    return true;
}

#endif
