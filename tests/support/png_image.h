// Decoding the program's pictures for comparison, through libpng.
#pragma once

#include <string>
#include <vector>

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first, three bytes per pixel
};

// Throws std::runtime_error when the file is no readable PNG.
RgbImage read_png(const std::string& path);
// Writes `image` as a PNG with no text chunks: a picture tavrin did not
// write. Throws std::runtime_error when it cannot.
void write_plain_png(const std::string& path, const RgbImage& image);
// Binary PPM (P6) with maximum 255.
RgbImage read_ppm(const std::string& path);
