// Encoded tiles kept in memory, least recently used first out, bounded by
// the bytes of their keys and bodies. Safe from any thread.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavrin::host {

class TileCache {
public:
    explicit TileCache(size_t capacity_bytes) : capacity_(capacity_bytes) {}

    // nullptr when `key` is not kept.
    std::shared_ptr<const std::string> find(const std::string& key);
    // A body larger than the whole capacity is not kept.
    void put(const std::string& key, std::shared_ptr<const std::string> body);

    size_t bytes() const;
    size_t entries() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const std::string> body;
    };
    static size_t cost(const Entry& e) { return e.key.size() + e.body->size(); }

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    size_t bytes_ = 0;
};

}  // namespace tavrin::host
