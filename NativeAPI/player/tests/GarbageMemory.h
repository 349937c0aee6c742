#ifndef PLAYER_TESTS_GARBAGEMEMORY_H
#define PLAYER_TESTS_GARBAGEMEMORY_H

#include <cstdlib>
#include <cstring>
#include <map>

#include "tessary/memory_manager.h"

// A host allocator that does not clear what it hands out: every fresh block is filled
// with 0xCD, so a missing terminator shows. It can also be told to refuse.
class GarbageMemory : public IMemoryManager {
public:
    ~GarbageMemory() override
    {
        for (auto& b : blocks)
            std::free(b.first);
    }

    bool AllocMemory(void** block, unsigned long size) override
    {
        ++calls;
        if (!block)
            return false;
        if (refuse) {
            *block = nullptr;
            return false;
        }
        void* p = std::malloc(size ? size : 1);
        std::memset(p, 0xCD, size ? size : 1);
        blocks[p] = size;
        *block = p;
        return true;
    }

    void FreeMemory(void** block) override
    {
        if (!block || !*block)
            return;
        auto it = blocks.find(*block);
        if (it != blocks.end()) {
            std::free(it->first);
            blocks.erase(it);
        }
        *block = nullptr;
    }

    bool owns(const void* p) const { return blocks.count(const_cast<void*>(p)) != 0; }
    unsigned long sizeOf(const void* p) const
    {
        auto it = blocks.find(const_cast<void*>(p));
        return it == blocks.end() ? 0 : it->second;
    }

    bool refuse = false;
    int calls = 0;
    std::map<void*, unsigned long> blocks;
};

#endif
