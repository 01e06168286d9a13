/*
 * Wraps open_memstream: what is written collects in a malloc'd buffer, which take copies out and
 * the destructor frees.
 */
#include "image/memory_stream.h"

#include <cstdlib>
#include <stdexcept>

namespace tavrin::host {

MemoryStream::MemoryStream() : stream_(open_memstream(&data_, &size_)) {
    if (stream_ == nullptr) throw std::runtime_error("out of memory starting the picture");
}

MemoryStream::~MemoryStream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(data_);
}

std::string MemoryStream::take() {
    // Closing flushes, which brings data_ and size_ up to date.
    const bool ok = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!ok || data_ == nullptr) throw std::runtime_error("out of memory encoding the picture");
    return std::string(data_, size_);
}

}  // namespace tavrin::host
