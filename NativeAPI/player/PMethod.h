#ifndef PMETHOD_H
#define PMETHOD_H

#include <cstdint>
#include <functional>

#include "PError.h"
#include "PMethodSemantic.h"
#include "PSharedDataPtr.h"
#include "PString.h"
#include "tessary/memory_manager.h"
#include "tessary/tvariant.h"

// result, first parameter, parameter count, host memory. The answer is not consulted:
// a handler reports failure by throwing a PError.
typedef std::function<bool(tVariant*, tVariant*, int64_t, IMemoryManager*)> PMethodHandler;

struct PMethodPrivate {
    std::uintptr_t id = 0;
    PString name;
    PMethodSemantic semantic;
    PMethodHandler handler;
    IMemoryManager* allocator = nullptr;
};

// One method of an add-in object: a name, a signature and the add-in's handler.
class PMethod {
public:
    PMethod();
    PMethod(const PString& name, const PMethodSemantic& semantic, const PMethodHandler& handler);
    PMethod(const PMethod& other) = default;
    PMethod& operator=(const PMethod& other) = default;
    ~PMethod() = default;

    // Each of these changes only this copy.
    void setHandler(const PMethodHandler& handler);
    void setAllocator(IMemoryManager* allocator);

    std::uintptr_t id() const;
    PString name() const;
    PMethodSemantic semantics() const;
    bool hasRetValue() const;
    bool isValid() const;

    // Checks the call against the signature, clears the result and runs the handler.
    bool operator()(tVariant* result, tVariant* params, long count, PError* error = nullptr) const;
    // The same with the handler given `allocator`: the shared record stays as it is.
    bool call(tVariant* result, tVariant* params, long count, IMemoryManager* allocator,
              PError* error = nullptr) const;

private:
    PSharedDataPtr<PMethodPrivate> d;
};

#endif
