#include "render/picture_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image/image_writer.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/render_job.h"
#include "render/tile_renderer.h"

namespace tavrin::host {

namespace {

// open_memstream's buffer, freed however the render ends.
class MemoryStream {
public:
    MemoryStream() : stream_(open_memstream(&data_, &size_)) {
        if (stream_ == nullptr) throw std::runtime_error("out of memory starting the picture");
    }
    ~MemoryStream() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* stream() { return stream_; }
    std::string take() {
        const bool ok = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!ok || data_ == nullptr) throw std::runtime_error("out of memory encoding the picture");
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

// The writer as it is, asking `stop` before each piece: an exception from
// the writer stops the whole pipeline.
class StoppableWriter final : public ImageWriter {
public:
    StoppableWriter(ImageWriter& inner, const std::function<bool()>& stop)
        : ImageWriter(inner.width(), inner.height()), inner_(inner), stop_(stop) {}

    void write_rows(const unsigned char* rgb, int rows) override {
        check();
        inner_.write_rows(rgb, rows);
    }
    int piece_rows() const override { return inner_.piece_rows(); }
    void encode_piece(int64_t k, const RowRing& rows, EncodedPiece& out) const override {
        inner_.encode_piece(k, rows, out);
    }
    void write_piece(int64_t k, const RowRing& rows, const EncodedPiece& piece) override {
        check();
        inner_.write_piece(k, rows, piece);
    }
    void finish() override { inner_.finish(); }

private:
    void check() const {
        if (stop_ && stop_()) throw RenderStopped("the picture was stopped before it was complete");
    }

    ImageWriter& inner_;
    const std::function<bool()>& stop_;
};

}  // namespace

std::string render_png_in_memory(const RenderSettings& s, int threads, const std::function<bool()>& stop) {
    MemoryStream memory;
    {
        const auto png = make_png_writer(memory.stream(), s.width, s.height, picture_text(s));
        StoppableWriter writer(*png, stop);
        TileRenderer tiles(s, threads);
        ProgressBar progress(int64_t{s.width} * s.height, false);
        if (threads > 1) {
            stream_picture(tiles, writer, threads, progress);
        } else {
            // One thread: band by band on the caller's, with no pool to start
            // (a server's tile is one band of one block).
            std::vector<unsigned char> band(static_cast<size_t>(s.tile) * static_cast<size_t>(s.width) * 3);
            for (int64_t row0 = 0; row0 < s.height; row0 += s.tile) {
                const int rows = static_cast<int>(std::min<int64_t>(s.tile, s.height - row0));
                tiles.render_rows(row0, rows, band.data(), progress);
                writer.write_rows(band.data(), rows);
            }
        }
        writer.finish();
    }
    return memory.take();
}

}  // namespace tavrin::host
