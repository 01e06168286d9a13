/*
 * Writes two-dimensional arrays of 32-bit values as .npy: first the header, then the values one
 * row at a time through a small byte buffer. Integers and floats share the same byte order code,
 * floats by way of their bit patterns.
 */
#include "image/npy_file.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace tavrin::host {

std::string npy_header(const std::string& descr, int64_t rows, int64_t columns) {
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                       ", " + std::to_string(columns) + "), }";
    // Magic, version, a 2-byte length; the whole header a multiple of 64
    // bytes, padded with blanks and ended by a newline.
    const size_t fixed = 10;
    size_t total = fixed + dict.size() + 1;
    // For "<u4" with 2 rows and 3 columns the dictionary has 59 characters, so 10 + 59 + 1 = 70
    // rounds up to 128 and 58 blanks are added.
    total = (total + 63) / 64 * 64;
    dict.append(total - fixed - dict.size() - 1, ' ');
    dict += '\n';
    std::string out = "\x93NUMPY";
    out += '\x01';
    // Appended as a char, since a zero inside the literal would end the string there.
    out += '\x00';
    const size_t length = dict.size();
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    return out + dict;
}

namespace {

// 32-bit values as little-endian bytes, a row at a time.
void write_words(OutputFile& file, const std::string& descr, const uint32_t* words, int64_t rows, int64_t columns) {
    file.write(npy_header(descr, rows, columns));
    std::vector<char> row(static_cast<size_t>(columns) * 4);
    for (int64_t r = 0; r < rows; ++r) {
        const uint32_t* in = words + r * columns;
        // Shifting takes the low byte first whatever the machine's own order: 0x01020304 goes out
        // as 04 03 02 01.
        for (int64_t k = 0; k < columns; ++k)
            for (int b = 0; b < 4; ++b) row[static_cast<size_t>(k * 4 + b)] = static_cast<char>(in[k] >> (8 * b));
        file.write(std::string_view(row.data(), row.size()));
    }
}

}  // namespace

void write_npy(OutputFile& file, const uint32_t* values, int64_t rows, int64_t columns) {
    write_words(file, "<u4", values, rows, columns);
}

void write_npy(OutputFile& file, const float* values, int64_t rows, int64_t columns) {
    static_assert(sizeof(float) == 4);
    std::vector<uint32_t> bits(static_cast<size_t>(columns));
    file.write(npy_header("<f4", rows, columns));
    std::vector<char> row(static_cast<size_t>(columns) * 4);
    for (int64_t r = 0; r < rows; ++r) {
        // Copies bits instead of converting values: 1.0f becomes 0x3f800000, written as 00 00 80
        // 3f.
        std::memcpy(bits.data(), values + r * columns, bits.size() * 4);
        for (int64_t k = 0; k < columns; ++k)
            for (int b = 0; b < 4; ++b) row[static_cast<size_t>(k * 4 + b)] = static_cast<char>(bits[k] >> (8 * b));
        file.write(std::string_view(row.data(), row.size()));
    }
}

}  // namespace tavrin::host
