#pragma once
// The process-wide registry of scriptable objects by id; it owns them.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace webhost {

class ScriptableClassBase;

class ObjectHolder {
public:
    static ObjectHolder& get();

    void add(const std::shared_ptr<ScriptableClassBase>& object);
    std::shared_ptr<ScriptableClassBase> find(uint32_t id) const;
    void remove(uint32_t id);
    // Releases every object (the end of the host, and tests).
    void clear();
    size_t size() const;

private:
    ObjectHolder() = default;
    static ObjectHolder* m_holder;
    mutable std::mutex m_mutex;
    std::map<uint32_t, std::shared_ptr<ScriptableClassBase>> m_objects;
};

void register_object(const std::shared_ptr<ScriptableClassBase>& object);
std::shared_ptr<ScriptableClassBase> get_object(uint32_t id);
void remove_object(uint32_t id);

} // namespace webhost
