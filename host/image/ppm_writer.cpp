// Binary PPM (P6): a short header, then the rows as they are.
#include <stdexcept>

#include "image/image_writer.h"

namespace tavrin::host {

namespace {

class PpmWriter final : public ImageWriter {
public:
    PpmWriter(std::FILE* out, int64_t width, int64_t height) : out_(out), width_(width) {
        if (std::fprintf(out_, "P6\n%lld %lld\n255\n", static_cast<long long>(width),
                         static_cast<long long>(height)) < 0)
            throw std::runtime_error("cannot write the picture");
    }

    void write_rows(const unsigned char* rgb, int rows) override {
        const size_t bytes = static_cast<size_t>(width_) * 3 * static_cast<size_t>(rows);
        if (std::fwrite(rgb, 1, bytes, out_) != bytes) throw std::runtime_error("cannot write the picture");
    }

    void finish() override {}

private:
    std::FILE* out_;
    int64_t width_;
};

}  // namespace

std::unique_ptr<ImageWriter> make_ppm_writer(std::FILE* out, int64_t width, int64_t height) {
    return std::make_unique<PpmWriter>(out, width, height);
}

}  // namespace tavrin::host
