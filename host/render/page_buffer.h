// A large buffer straight from the system's pages, in huge pages where the
// system lends them on request: a picture's ring is touched by every
// thread at the start and given back at the end, and with 2 MiB pages
// both cost a few faults instead of thousands (and far fewer TLB misses
// while tiles fill it). The bytes start as zeros.
#pragma once

#include <cstddef>

namespace tavrin::host {

class PageBuffer {
public:
    explicit PageBuffer(size_t bytes);  // throws std::bad_alloc
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    unsigned char* data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    unsigned char* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace tavrin::host
