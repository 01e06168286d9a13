/*
 * Keeps a recency list and an index of iterators into it in step under one mutex; bodies go out as
 * shared pointers, so an evicted one lives on while a caller holds it.
 */
#include "server/tile_cache.h"

namespace tavrin::host {

std::shared_ptr<const std::string> TileCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the iterator held in index_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->body;
}

void TileCache::put(const std::string& key, std::shared_ptr<const std::string> body) {
    const size_t size = key.size() + body->size();
    if (size > capacity_) return;
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
        bytes_ -= cost(*it->second);
        order_.erase(it->second);
        index_.erase(it);
    }
    // As size is at most capacity_, this ends before order_ is empty.
    while (bytes_ + size > capacity_) {
        bytes_ -= cost(order_.back());
        index_.erase(order_.back().key);
        order_.pop_back();
    }
    order_.push_front(Entry{key, std::move(body)});
    index_.emplace(key, order_.begin());
    bytes_ += size;
}

size_t TileCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t TileCache::entries() const {
    std::lock_guard lock(mutex_);
    return index_.size();
}

}  // namespace tavrin::host
