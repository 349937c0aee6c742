/*
 * Maps ids to shared pointers under one mutex, so an object lives while it is registered or while
 * somebody holds what find returned. Removal takes pointers out under the lock and drops them
 * after it, because a destructor that came back to the registry would otherwise lock the same
 * mutex twice. The free functions all go through the single instance.
 */
#include "ObjectHolder.h"

#include "ScriptableClass.h"

namespace webhost {

ObjectHolder* ObjectHolder::m_holder = nullptr;

ObjectHolder& ObjectHolder::get()
{
    // Never destroyed: objects may still be released while the process ends.
    static ObjectHolder* holder = new ObjectHolder();
    m_holder = holder;
    return *holder;
}

void ObjectHolder::add(const std::shared_ptr<ScriptableClassBase>& object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_objects[object->id()] = object;
}

std::shared_ptr<ScriptableClassBase> ObjectHolder::find(uint32_t id) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_objects.find(id);
    // The pointer is copied under the lock, so a concurrent remove cannot end the object while the
    // caller uses it.
    return it == m_objects.end() ? nullptr : it->second;
}

void ObjectHolder::remove(uint32_t id)
{
    std::shared_ptr<ScriptableClassBase> last;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_objects.find(id);
        if (it == m_objects.end())
            return;
        last = std::move(it->second);
        m_objects.erase(it);
    }
    // The object ends here, outside the lock, so that its destructor may use the registry.
}

void ObjectHolder::clear()
{
    // Outlives the inner block, so the destructors run unlocked.
    std::map<uint32_t, std::shared_ptr<ScriptableClassBase>> objects;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        objects.swap(m_objects);
    }
}

size_t ObjectHolder::size() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_objects.size();
}

void register_object(const std::shared_ptr<ScriptableClassBase>& object) { ObjectHolder::get().add(object); }

std::shared_ptr<ScriptableClassBase> get_object(uint32_t id) { return ObjectHolder::get().find(id); }

void remove_object(uint32_t id) { ObjectHolder::get().remove(id); }

} // namespace webhost
