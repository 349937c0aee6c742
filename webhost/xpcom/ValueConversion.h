#ifndef QUILLFOX_VALUE_CONVERSION_H
#define QUILLFOX_VALUE_CONVERSION_H

// Values between the page (variants) and a native add-in (tVariant). Strings and byte
// blocks on the add-in's side live in blocks of the adapter's memory manager.

#include <ctime>
#include <string>
#include <vector>

#include <tessary/memory_manager.h>
#include <tessary/tvariant.h>
#include <xpcom/glue.h>
#include <xpcom/variant.h>

namespace quillfox {

// The page value into target. A page value of a type that has no add-in form leaves the
// target as it was; otherwise the target's old storage is released first.
void pageToAddIn(nsIVariant* page, tVariant& target, IMemoryManager& memory);

// A new page variant for the add-in value; text and byte blocks of the add-in are released
// and the value emptied. Null only when no variant could be created.
xpcom::Ptr<nsIWritableVariant> addInToPage(tVariant& value, IMemoryManager& memory);

// Releases the value's storage and empties it.
void releaseAddInValue(tVariant& value, IMemoryManager& memory);

// The C library's 24-character form of calendar fields and a line feed; empty when the
// fields do not fit that form.
std::string fixedDateText(const struct tm& fields);

// A day count (days since 30 December 1899, the fraction the time of day) as calendar
// fields; false when it is not a representable date.
bool dayCountToFields(double dayCount, struct tm& fields);

// Method arguments for a native add-in: the values and the count to pass.
struct AddInArguments {
    std::vector<tVariant> values;
    long count = 0;
};
AddInArguments pageToAddInArguments(nsIVariant* params, long declared, IMemoryManager& memory);
void releaseAddInArguments(AddInArguments& arguments, IMemoryManager& memory);

} // namespace quillfox

#endif
