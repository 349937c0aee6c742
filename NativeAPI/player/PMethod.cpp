/*
 * Runs an add-in's handler on variants supplied by the caller. call() tests the request against
 * the stored signature, prepares the result and passes everything on, while operator() takes the
 * same path with the allocator kept in the record. A failure at any step becomes one PError, and a
 * single place at the end stores or throws it. Setters go through writableRecord() and readers
 * through record().
 */
#include "PMethod.h"

#include <cstring>

#include "pconversion.h"

namespace {

#if PLAYER_SCOPED_TRACE
const char* const kCallMethod = "operator ()";
#else
const char* const kCallMethod = "";
#endif

} // namespace

PMethod::PMethod() = default;

PMethod::PMethod(const PString& name, const PMethodSemantic& semantic, const PMethodHandler& handler)
{
    PMethodPrivate* p = d.writableRecord();
    // The address at construction is stored in the record, so a copy reports the id of the object
    // it came from.
    p->id = reinterpret_cast<std::uintptr_t>(this);
    p->name = name;
    p->semantic = semantic;
    setHandler(handler);
}

void PMethod::setHandler(const PMethodHandler& handler) { d.writableRecord()->handler = handler; }
void PMethod::setAllocator(IMemoryManager* allocator) { d.writableRecord()->allocator = allocator; }

std::uintptr_t PMethod::id() const { return d.record()->id; }
PString PMethod::name() const { return d.record()->name; }
PMethodSemantic PMethod::semantics() const { return d.record()->semantic; }
bool PMethod::hasRetValue() const { return d.record()->semantic.hasRetValue(); }

bool PMethod::isValid() const
{
    const PMethodPrivate* p = d.record();
    return p->name.size() != 0 && static_cast<bool>(p->handler);
}

bool PMethod::operator()(tVariant* result, tVariant* params, long count, PError* error) const
{
    return call(result, params, count, d.record()->allocator, error);
}

bool PMethod::call(tVariant* result, tVariant* params, long count, IMemoryManager* allocator, PError* error) const
{
    const PMethodPrivate* p = d.record();
    PError working;
    try {
        const long declared = static_cast<long>(p->semantic.parametersCount());
        if (!result && p->semantic.hasRetValue())
            throw P_ERROR_M(112, "", kCallMethod);
        // With an array, count must equal the declared number; without one, both must be 0. For
        // two declared parameters, an array with count 2 passes, but null with count 2 gives 113.
        if (params ? count != declared : (declared != 0 || count != 0))
            throw P_ERROR_M(113, "", kCallMethod);
        if (params)
            p->semantic.check(params, nullptr);
        if (!p->handler)
            throw P_ERROR_M(114, "", kCallMethod);
        if (result) {
            // Cleared before the handler runs, so a handler that writes nothing leaves zeroes and
            // not the caller's old bytes.
            std::memset(result, 0, sizeof(*result));
#if PLAYER_SCOPED_TRACE
            if (p->semantic.result().type() == TV_BOOL)
                player::bool2var(result, false);
#endif
        }
        p->handler(result, params, count, allocator);
    } catch (const PError& e) {
        working = e;
    } catch (...) {
        working = P_ERROR_M(2, "", kCallMethod);
    }
    // Kept outside the try block, so that the throw reaches the caller and is not caught above.
    if (error)
        *error = working;
    else if (working.code() != 0)
        throw working;
    return working.code() == 0;
}
