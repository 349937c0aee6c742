#ifndef QUILLFOX_COM_CONVERSION_H
#define QUILLFOX_COM_CONVERSION_H

// Values between the page (variants) and an add-in built on COM technology (VARIANT), and
// COM result codes as the component's result codes.

#include <ole2.h>

#include <xpcom/variant.h>

namespace quillfox {

// The page value into target (cleared first); NS_ERROR_INVALID_ARG for types COM has no
// form for.
nsresult pageToComValue(nsIVariant* page, VARIANT& target);

// The VARIANT into the page variant; NS_ERROR_INVALID_ARG (the variant left empty) for a
// missing value or target and for types not converted.
nsresult comValueToPage(const VARIANT* value, nsIWritableVariant* target);

// S_OK and the failures that COM shares keep their values; everything else, S_FALSE
// included, is NS_ERROR_FAILURE.
nsresult comResultToXpcom(HRESULT result);

} // namespace quillfox

#endif
