// Reads a fuzzer's bytes as fields, front to back; past the end every
// field reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <class T>
    T take() {
        T value{};
        const size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
        if (n > 0) std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    // Either any bit pattern (NaNs and infinities included) or a modest
    // value, so that orbits of real points get explored as well.
    double take_double() {
        if (take<uint8_t>() & 1u) return take<double>();
        return static_cast<double>(take<int16_t>()) / 4096.0;
    }

    // Copies what is left, at most `room` bytes; returns how many.
    size_t take_rest(void* out, size_t room) {
        const size_t n = size_ < room ? size_ : room;
        if (n > 0) std::memcpy(out, data_, n);
        data_ += n;
        size_ -= n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace tavrin::fuzz
