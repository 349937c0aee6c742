#ifndef KEYVALUE_H
#define KEYVALUE_H

#include <memory>
#include <unordered_map>
#include <vector>

#include "PString.h"

template <class K, class V>
class KeyValueInterface {
public:
    virtual ~KeyValueInterface() = default;
    virtual void setValue(const K& key, const V& value) = 0;
    virtual V value(const K& key, const V& defaultValue) const = 0;
};

// The private record of a KeyValue is the map itself.
template <class K, class V, class Map>
struct KeyValuePrivate : public Map {
    KeyValuePrivate() { this->max_load_factor(1.0f); }
    KeyValuePrivate(const KeyValuePrivate& other) : Map(other) { this->max_load_factor(other.max_load_factor()); }
};

// Copy-on-write hash map: copies share the map until one of them writes.
template <class K, class V, class Map = std::unordered_map<K, V>>
class KeyValue : public KeyValueInterface<K, V> {
public:
    typedef KeyValuePrivate<K, V, Map> Private;

    KeyValue() : d(std::make_shared<Private>()) {}
    KeyValue(const KeyValue& other) = default;
    KeyValue& operator=(const KeyValue& other) = default;
    ~KeyValue() override = default;

    void setValue(const K& key, const V& value) override
    {
        detach();
        (*d)[key] = value;
    }

    V value(const K& key, const V& defaultValue) const override
    {
        if (!d)
            return defaultValue;
        auto it = lookup(key);
        return it == d->end() ? defaultValue : it->second;
    }

    std::vector<K> keys() const
    {
        std::vector<K> result;
        if (!d)
            return result;
        result.reserve(d->size());
        for (const auto& entry : *d)
            result.push_back(entry.first);
        return result;
    }

    void clear()
    {
        detach();
        if (!d->empty())
            d->clear();
    }

    // Makes this map equal to `other`. A map of its own holding the same keys in the same order
    // takes the values in place; any other becomes a copy of `other`'s, order and buckets included.
    void assign(const KeyValue& other)
    {
        if (d == other.d)
            return;
        if (!other.d) {
            d.reset();
            return;
        }
        if (d && d.use_count() == 1 && d->size() == other.d->size()) {
            auto to = d->begin();
            auto from = other.d->begin();
            for (; from != other.d->end(); ++from, ++to) {
                if (!(to->first == from->first))
                    break;
                to->second = from->second;
            }
            if (from == other.d->end())
                return;
        }
        d = std::make_shared<Private>(*other.d);
    }

    bool contains(const K& key) const { return d && lookup(key) != d->end(); }
    std::size_t size() const { return d ? d->size() : 0; }

    void detach()
    {
        if (!d)
            d = std::make_shared<Private>();
        else if (d.use_count() > 1)
            d = std::make_shared<Private>(*d);
    }

    bool sharesWith(const KeyValue& other) const { return d == other.d; }

private:
    // A small map is searched entry by entry: comparing a few keys costs less than hashing one.
    typename Map::const_iterator lookup(const K& key) const
    {
        const Map& map = *d;
        if (map.size() <= 8) {
            for (auto it = map.begin(); it != map.end(); ++it)
                if (map.key_eq()(it->first, key))
                    return it;
            return map.end();
        }
        return map.find(key);
    }

    std::shared_ptr<Private> d;
};

#endif
