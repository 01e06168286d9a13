/*
 * Reads PNG files through libpng and binary PPM files by hand into one packed RGB layout, and
 * writes that layout as PNG. A libpng failure is thrown with its own message.
 */
#include "png_image.h"

#include <png.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "program_runner.h"

RgbImage read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    // Must be set before PNG_IMAGE_SIZE, which depends on it: at three bytes per pixel, a 4 by 2
    // picture takes 24.
    image.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    return out;
}

void write_plain_png(const std::string& path, const RgbImage& in) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(in.width);
    image.height = static_cast<png_uint_32>(in.height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, in.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + path + ": " + image.message);
}

RgbImage read_ppm(const std::string& path) {
    const std::string text = read_file(path);
    std::istringstream in(text);
    std::string magic;
    int maxval = 0;
    RgbImage out;
    in >> magic >> out.width >> out.height >> maxval;
    // Drops the single whitespace byte after the maximum, so tellg gives the first pixel byte: 11
    // for a header of P6, 2 2 and 255 on three lines.
    in.get();
    if (magic != "P6" || maxval != 255) throw std::runtime_error(path + " is no binary PPM");
    const size_t header = static_cast<size_t>(in.tellg());
    out.rgb.assign(text.begin() + static_cast<long>(header), text.end());
    return out;
}
