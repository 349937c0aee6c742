#ifndef PSHAREDDATAPTR_H
#define PSHAREDDATAPTR_H

#include <memory>
#include <utility>

// Copy-on-write holder of a private record: copies share the record until one of
// them detaches. The owner count is atomic (std::shared_ptr).
template <class T>
class PSharedDataPtr {
public:
    PSharedDataPtr() : d(std::make_shared<T>()) {}
    explicit PSharedDataPtr(std::shared_ptr<T> record) : d(std::move(record)) {}
    PSharedDataPtr(const PSharedDataPtr& other) = default;
    PSharedDataPtr(PSharedDataPtr&& other) noexcept = default;
    PSharedDataPtr& operator=(const PSharedDataPtr& other) = default;
    PSharedDataPtr& operator=(PSharedDataPtr&& other) noexcept = default;
    virtual ~PSharedDataPtr() = default;

    // Gives this holder its own copy of a shared record; a sole owner keeps its record.
    // A holder left without a record (moved from) gets a fresh default one.
    virtual void detach()
    {
        if (!d)
            d = std::make_shared<T>();
        else if (d.use_count() > 1)
            d = std::make_shared<T>(*d);
    }

    // The record as it is, shared: writing through it is seen by every holder.
    T* record() const { return d.get(); }
    // The record after detach: safe to write.
    T* writableRecord()
    {
        detach();
        return d.get();
    }
    long useCount() const { return d.use_count(); }
    bool isShared() const { return d.use_count() > 1; }
    bool sharesWith(const PSharedDataPtr& other) const { return d == other.d; }

protected:
    std::shared_ptr<T> d;
};

// The record every default-made value of one type shares: an empty value costs no allocation,
// and its first write gives it a record of its own. Holders keep it alive past this copy; late
// in the program's exit, once the shared record is gone, each value gets its own.
template <class T>
std::shared_ptr<T> sharedEmptyRecord()
{
    static bool gone = false;
    struct Shared {
        std::shared_ptr<T> record = std::make_shared<T>();
        ~Shared() { gone = true; }
    };
    static const Shared shared;
    return gone ? std::make_shared<T>() : shared.record;
}

#endif
