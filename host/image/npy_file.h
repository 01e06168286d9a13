// NumPy's .npy format (version 1.0): a little-endian array of rows x
// columns, row 0 first, as numpy.load reads it.
#pragma once

#include <cstdint>
#include <string>

#include "image/output_file.h"

namespace tavrin::host {

// The header of a C-ordered (rows, columns) array of `descr` ("<u4", "<f4").
std::string npy_header(const std::string& descr, int64_t rows, int64_t columns);

// Header and values into `file`, little-endian on every machine.
void write_npy(OutputFile& file, const uint32_t* values, int64_t rows, int64_t columns);
void write_npy(OutputFile& file, const float* values, int64_t rows, int64_t columns);

}  // namespace tavrin::host
