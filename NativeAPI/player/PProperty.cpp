/*
 * Reads and writes an add-in property through callbacks held in its record. setValue checks the
 * value against the property's type, calls the setter and, if that accepts, the notifyer; the
 * getValue forms call the getter with an allocator from the caller or the record. Exceptions on
 * the way are gathered into a PError that finish() stores or throws. The callback's answer travels
 * separately from that error.
 */
#include "PProperty.h"

#include <cstring>

namespace {

#if PLAYER_SCOPED_TRACE
const char* const kSetMethod = "setValue";
const char* const kGetMethod = "getValue";
#else
const char* const kSetMethod = "";
const char* const kGetMethod = "";
#endif

// Called after the try blocks, so its throw is not caught by them. A given `error` is overwritten
// on success too, which clears an earlier failure. The accessors return their own answer and not
// this one.
bool finish(const PError& working, PError* error)
{
    if (error)
        *error = working;
    else if (working.code() != 0)
        throw working;
    return working.code() == 0;
}

} // namespace

PProperty::PProperty() = default;

PProperty::PProperty(const PString& name, const PSemanticEntry& semantic, const PPropertyGetter& getter,
                     const PPropertySetter& setter, const PPropertyNotifyer& notifyer)
{
    PPropertyPrivate* p = d.writableRecord();
    p->id = reinterpret_cast<std::uintptr_t>(this);
    p->name = name;
    p->semantic = semantic;
    setGetter(getter);
    setSetter(setter);
    setNotifyer(notifyer);
}

void PProperty::setGetter(const PPropertyGetter& getter) { d.writableRecord()->getter = getter; }
void PProperty::setSetter(const PPropertySetter& setter) { d.writableRecord()->setter = setter; }
void PProperty::setNotifyer(const PPropertyNotifyer& notifyer) { d.writableRecord()->notifyer = notifyer; }
void PProperty::setAllocator(IMemoryManager* allocator) { d.writableRecord()->allocator = allocator; }

std::uintptr_t PProperty::id() const { return d.record()->id; }
PString PProperty::name() const { return d.record()->name; }
PSemanticEntry PProperty::semantic() const { return d.record()->semantic; }

bool PProperty::isValid() const
{
    const PPropertyPrivate* p = d.record();
    // A setter is not required, so a read-only property is valid, while one without a getter is
    // not.
    return p->name.size() != 0 && p->semantic.type() >= 1 && static_cast<bool>(p->getter);
}

bool PProperty::isReadable() const { return static_cast<bool>(d.record()->getter); }
bool PProperty::isWritable() const { return static_cast<bool>(d.record()->setter); }

bool PProperty::setValue(const tVariant* value, PError* error) const
{
    const PPropertyPrivate* p = d.record();
    PError working;
    bool answer = false;
    try {
        // Comes first so that the setter never sees a value its type refuses; the failure arrives
        // as an exception and skips both callbacks.
        p->semantic.check(value, nullptr);
        if (!p->setter) {
            working = P_ERROR_M(0, "", kSetMethod);
        } else {
            // The answer survives a notifyer that throws, because the setter has already accepted
            // the value. A caller that passed `error` then gets true together with the error.
            answer = p->setter(value);
            if (answer && p->notifyer)
                p->notifyer(*value);
        }
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = P_ERROR_M(2, "", kSetMethod);
    }
    finish(working, error);
    return answer;
}

bool PProperty::getValue(tVariant* value, PError* error) const
{
    return getValue(value, d.record()->allocator, error);
}

bool PProperty::getValue(tVariant* value, IMemoryManager* allocator, PError* error) const
{
    const PPropertyPrivate* p = d.record();
    PError working;
    bool answer = false;
    try {
        if (!value)
            working = P_ERROR_M(101, "", kGetMethod);
        else if (!p->getter)
            working = P_ERROR_M(105, "", kGetMethod);
        else
            answer = p->getter(value, allocator);
    } catch (const PError& e) {
        working = e;
        answer = false;
    } catch (...) {
        working = P_ERROR_M(2, "", kGetMethod);
        answer = false;
    }
    finish(working, error);
    return answer;
}

tVariant PProperty::getValue(PError* error) const
{
    const PPropertyPrivate* p = d.record();
    tVariant value;
    // Zeroed first, so a missing getter or one that throws before writing still returns a defined
    // variant when `error` is given. The getter's bool is ignored in this form.
    std::memset(&value, 0, sizeof(value));
    PError working;
    try {
        if (!p->getter)
            working = P_ERROR_M(105, "", kGetMethod);
        else
            p->getter(&value, p->allocator);
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = P_ERROR_M(2, "", kGetMethod);
    }
    finish(working, error);
    return value;
}

// With no place to store an error, a failed check or a throwing callback reaches the caller as a
// PError exception.
bool PProperty::operator()(const tVariant* value) const { return setValue(value, nullptr); }
