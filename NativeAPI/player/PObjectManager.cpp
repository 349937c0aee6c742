/*
 * Keeps a process-wide table from an object's address to the object. The PObject constructor
 * enters it and the destructor removes it, so a lookup can test an address without dereferencing
 * it. The table functions first ask registry(), which gives null once the table has been
 * destroyed, and then hold the table's lock while they touch the map.
 */
#include "PObjectManager.h"

#include <map>
#include <mutex>

namespace {

struct PObjectManagerPrivateGlobal {
    std::mutex lock;
    std::map<unsigned long, PObject*> objects;
    // Static, because it is read after the table's destructor has run, when members of the table
    // may no longer be touched.
    static bool alive;
    PObjectManagerPrivateGlobal() { alive = true; }
    ~PObjectManagerPrivateGlobal() { alive = false; }
};
bool PObjectManagerPrivateGlobal::alive = false;

// Built on first use so that objects constructed during static initialisation of
// other files find it; objects outliving it at unload are simply no longer tracked.
PObjectManagerPrivateGlobal* registry()
{
    static PObjectManagerPrivateGlobal global;
    return PObjectManagerPrivateGlobal::alive ? &global : nullptr;
}

// Created while the library loads, as the framework's first process-wide object.
[[maybe_unused]] PObjectManagerPrivateGlobal* const gObjectManagerAtLoad = registry();

unsigned long idOf(const PObject* object)
{
    return reinterpret_cast<unsigned long>(object);
}

} // namespace

PObject::PObject() : PObject(0) {}

PObject::PObject(int type) : d(new PObjectPrivate)
{
    d->type = type;
    // Comes after the record is filled, since type() and name() use d without testing it.
    PObjectManager::registerObject(this);
}

PObject::~PObject()
{
    // Runs before d is released, so the table never leads to an object whose record is gone.
    PObjectManager::unregisterObject(this);
}

int PObject::type() const
{
    return d->type;
}

void PObject::setName(const PString& name)
{
    d->name = name;
}

PString PObject::name() const
{
    return d->name;
}

unsigned long PObject::guid() const
{
    return idOf(this);
}

void PObjectManager::registerObject(PObject* object)
{
    PObjectManagerPrivateGlobal* g = registry();
    if (!object || !g)
        return;
    std::lock_guard<std::mutex> guard(g->lock);
    g->objects[idOf(object)] = object;
}

void PObjectManager::unregisterObject(PObject* object)
{
    PObjectManagerPrivateGlobal* g = registry();
    if (!object || !g)
        return;
    std::lock_guard<std::mutex> guard(g->lock);
    g->objects.erase(idOf(object));
}

PObject* PObjectManager::getObject(const unsigned long& guid)
{
    PObjectManagerPrivateGlobal* g = registry();
    if (!g)
        return nullptr;
    std::lock_guard<std::mutex> guard(g->lock);
    auto it = g->objects.find(guid);
    return it == g->objects.end() ? nullptr : it->second;
}

bool PObjectManager::isValid(PObject* object)
{
    // Only the address is compared, so a newer object at a reused address counts as valid too.
    return object && getObject(idOf(object)) == object;
}
