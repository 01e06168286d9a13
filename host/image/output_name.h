// What a picture's name says about it: PNG or PPM by its extension, which
// must agree with a format given beside it. Every host that writes a
// picture under a name it was given (the program's -o, Python's save)
// decides by this one rule; the file itself is an OutputFile.
#pragma once

#include <stdexcept>
#include <string>

#include "image/image_writer.h"

namespace tavrin::host {

// How the host names the two settings in its messages.
struct OutputNaming {
    std::string output;       // "-o"
    std::string format;       // "--format"
    std::string give_format;  // "--format png|ppm"
};

struct OutputNameError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The format of a picture written to `path`, `format` being "png", "ppm"
// or "" (not given). The extension (any case) decides when no format is
// given; a stream (-, a pipe, a device) has none to go by and gets PNG.
// Throws OutputNameError for another format, an extension that disagrees
// with it, or a file name without either.
ImageFormat output_format(const std::string& path, const std::string& format, const OutputNaming& naming);

}  // namespace tavrin::host
