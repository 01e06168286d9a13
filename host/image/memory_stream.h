// A picture's bytes gathered in memory, for hosts that answer with them
// (the server, Python): a stdio stream, so that every writer that writes a
// file writes here too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tavrin::host {

class MemoryStream {
public:
    // Throws std::runtime_error when there is no memory for it.
    MemoryStream();
    // Frees what was gathered, however the work ended.
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* stream() { return stream_; }
    // Closes the stream and gives its bytes; throws when memory ran out.
    std::string take();

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_ = nullptr;
};

}  // namespace tavrin::host
