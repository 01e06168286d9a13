// A picture's writer as it is, watched on the way: asked to stop before
// each piece or band of rows is written (the server's timeouts and hang-ups,
// Python's Ctrl-C), and, when the host keeps the pixels too, copying each
// piece's rows out of the ring once they are complete.
#pragma once

#include <functional>
#include <stdexcept>

#include "image/image_writer.h"

namespace tavrin::host {

// Thrown when `stop` asked to give up before the picture was complete.
struct RenderStopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WatchedWriter final : public ImageWriter {
public:
    // `stop` (when given) is asked on the writing thread only; `copy`, when
    // given, receives every row: height rows of width*3 bytes, top first.
    WatchedWriter(ImageWriter& inner, std::function<bool()> stop, unsigned char* copy = nullptr);

    void write_rows(const unsigned char* rgb, int rows) override;
    int piece_rows() const override { return inner_.piece_rows(); }
    void encode_piece(int64_t k, const RowRing& rows, EncodedPiece& out) const override {
        inner_.encode_piece(k, rows, out);
    }
    void write_piece(int64_t k, const RowRing& rows, const EncodedPiece& piece) override;
    void finish() override { inner_.finish(); }

private:
    void check() const;
    unsigned char* copy_row(int64_t r) const;

    ImageWriter& inner_;
    std::function<bool()> stop_;
    unsigned char* copy_;
    int64_t next_row_ = 0;  // write_rows only
};

}  // namespace tavrin::host
