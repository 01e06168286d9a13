// Binary PPM (P6): a short header, then the rows as they are. Pieces need
// no encoding: their rows go from the ring to the file.
#include <algorithm>
#include <stdexcept>

#include "image/image_writer.h"

namespace tavrin::host {

namespace {

// Rows per piece: about 1 MiB, so each write is large.
constexpr int64_t kPieceBytes = int64_t{1} << 20;

class PpmWriter final : public ImageWriter {
public:
    PpmWriter(std::FILE* out, int64_t width, int64_t height) : ImageWriter(width, height), out_(out) {
        if (std::fprintf(out_, "P6\n%lld %lld\n255\n", static_cast<long long>(width),
                         static_cast<long long>(height)) < 0)
            throw std::runtime_error("cannot write the picture");
    }

    void write_rows(const unsigned char* rgb, int rows) override {
        put(rgb, static_cast<size_t>(width()) * 3 * static_cast<size_t>(rows));
    }

    int piece_rows() const override {
        return static_cast<int>(std::clamp<int64_t>(kPieceBytes / (width() * 3), 1, height()));
    }

    void encode_piece(int64_t, const RowRing&, EncodedPiece&) const override {}

    void write_piece(int64_t k, const RowRing& rows, const EncodedPiece&) override {
        const int64_t first = k * piece_rows();
        const int64_t end = std::min(height(), first + piece_rows());
        // Runs of rows that lie next to each other in the ring: one write each.
        for (int64_t r = first; r < end;) {
            const int64_t run = std::min(end - r, rows.capacity - (r - rows.first) % rows.capacity);
            put(rows.row(r), static_cast<size_t>(run) * rows.row_bytes);
            r += run;
        }
    }

    void finish() override {}

private:
    void put(const unsigned char* data, size_t bytes) {
        if (std::fwrite(data, 1, bytes, out_) != bytes) throw std::runtime_error("cannot write the picture");
    }

    std::FILE* out_;
};

}  // namespace

std::unique_ptr<ImageWriter> make_ppm_writer(std::FILE* out, int64_t width, int64_t height) {
    return std::make_unique<PpmWriter>(out, width, height);
}

}  // namespace tavrin::host
