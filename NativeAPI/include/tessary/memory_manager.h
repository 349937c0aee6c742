#ifndef TESSARY_MEMORY_MANAGER_H
#define TESSARY_MEMORY_MANAGER_H

// The host's allocator. Every string or binary value an add-in hands to the host
// lives in a block obtained here; the host frees it.
class IMemoryManager {
public:
    virtual ~IMemoryManager() {}
    // Stores a new block of `size` bytes in *block; false when nothing was allocated.
    virtual bool AllocMemory(void** block, unsigned long size) = 0;
    // Releases the block *block points to.
    virtual void FreeMemory(void** block) = 0;
};

#endif
