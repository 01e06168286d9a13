// The picture from tiles to file on a pool of threads: the same bytes for
// every thread count and ring length as rows written one after another, a
// PNG that libpng and zlib read back whole (one zlib stream, its check
// included), and errors of any stage that stop every thread.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_writer.h"
#include "png_image.h"
#include "program_runner.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/view.h"

namespace {

using namespace tavrin::host;

// Shapes differ only in size and tile height here; the centre, view width, iteration bound and
// colour period stay the same, so two files of one shape can differ only by the way they were
// written.
RenderSettings settings(int width, int height, int tile) {
    RenderSettings s;
    s.width = width;
    s.height = height;
    s.tile = tile;
    s.iterations = 120;
    s.period = 30;
    s.view = view_around(-0.6, 0.1, 3.2, width, height);
    return s;
}

// The file's bytes, read back from a temporary stream.
std::string contents(std::FILE* f) {
    std::fflush(f);
    // The position after the last write is taken as the file's length, so nothing may seek in the
    // stream before this call. The rewind has to come after it.
    std::string bytes(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    return bytes;
}

// Declared before the writer in each function that uses it, so it is destroyed after the writer
// and the stream is still open for as long as the writer exists. Closing a tmpfile also deletes
// it.
struct TempFile {
    std::FILE* f = std::tmpfile();
    ~TempFile() { std::fclose(f); }
};

const TextChunks kText{{"Software", "tavrin"}, {"tavrin-settings", "{\"width\": 1, \"text\": \"kept \\u00e9\"}"}};

// Every row rendered first, then handed to the writer `rows_per_call` at a
// time, in order: the plainest way to the same file.
std::string written_in_order(ImageFormat format, const RenderSettings& s, int rows_per_call,
                             std::vector<unsigned char>& rgb) {
    // `rgb` is an output as well: it keeps the rendered pixels, which the tests compare with what
    // they decode from the files.
    TileRenderer tiles(s, 1);
    ProgressBar progress(0, false);
    rgb.assign(static_cast<size_t>(s.width) * 3 * static_cast<size_t>(s.height), 0);
    tiles.render_rows(0, s.height, rgb.data(), progress);
    TempFile out;
    const auto writer = make_image_writer(format, out.f, s.width, s.height, kText);
    for (int row = 0; row < s.height; row += rows_per_call) {
        // The last call takes what is left: 30 rows at 7 a call go as 7, 7, 7, 7 and 2.
        const int rows = std::min(rows_per_call, s.height - row);
        writer->write_rows(rgb.data() + static_cast<size_t>(row) * static_cast<size_t>(s.width) * 3, rows);
    }
    writer->finish();
    return contents(out.f);
}

std::string streamed(ImageFormat format, const RenderSettings& s, int threads, int64_t ring) {
    TileRenderer tiles(s, threads);
    ProgressBar progress(0, false);
    TempFile out;
    const auto writer = make_image_writer(format, out.f, s.width, s.height, kText);
    stream_picture(tiles, *writer, threads, progress, ring);
    writer->finish();
    return contents(out.f);
}

// The concatenated IDAT data and the text chunks, with every chunk's CRC checked.
struct PngParts {
    std::string idat;
    std::vector<std::pair<std::string, std::string>> text;
    int idat_chunks = 0;
};

PngParts png_parts(const std::string& png) {
    PngParts parts;
    // Skips the 8-byte PNG signature. After it each chunk is a 4-byte length, a 4-byte type, the
    // body and a 4-byte CRC, so 12 bytes more than its body; an empty chunk such as IEND is
    // exactly 12.
    size_t at = 8;
    // PNG integers are big-endian. The casts to unsigned char keep a byte of 0x80 or more from
    // being sign-extended where char is signed.
    auto be32 = [&](size_t i) {
        return uint32_t{static_cast<unsigned char>(png[i])} << 24 |
               uint32_t{static_cast<unsigned char>(png[i + 1])} << 16 |
               uint32_t{static_cast<unsigned char>(png[i + 2])} << 8 | static_cast<unsigned char>(png[i + 3]);
    };
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(at);
        const std::string type = png.substr(at + 4, 4);
        const std::string body = png.substr(at + 8, length);
        // The CRC covers type and body but not the length field, hence the start at `at + 4` and
        // the 4 extra bytes.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        EXPECT_EQ(crc, be32(at + 8 + length)) << type;
        if (type == "IDAT") {
            parts.idat += body;
            ++parts.idat_chunks;
        }
        if (type == "tEXt") {
            const size_t nul = body.find('\0');
            parts.text.emplace_back(body.substr(0, nul), body.substr(nul + 1));
        }
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    return parts;
}

// The picture as libpng reads it.
std::vector<unsigned char> libpng_pixels(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw std::runtime_error(image.message);
    // Set between the two calls: the first fills in the file's own format, and both PNG_IMAGE_SIZE
    // and the second call go by the value found here. A row stride of 0 below means rows packed
    // without padding, as in `rgb`.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) throw std::runtime_error(image.message);
    return rgb;
}

struct StreamCase {
    const char* name;
    int width, height, tile;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamedPicture : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedPicture, SameBytesForEveryThreadCountAndRing) {
    const StreamCase& c = GetParam();
    const RenderSettings s = settings(c.width, c.height, c.tile);
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Ppm}) {
        std::vector<unsigned char> rgb;
        const std::string expected = written_in_order(format, s, 7, rgb);
        // Rows handed over one by one make the same file.
        EXPECT_EQ(written_in_order(format, s, 1, rgb), expected);
        struct Run {
            int threads;
            int64_t ring;  // 0: the default; 1: the least that works
        };
        for (const Run run : {Run{1, 1}, Run{3, 1}, Run{8, 0}, Run{5, 2 * c.tile + 3}, Run{16, 1}}) {
            EXPECT_EQ(streamed(format, s, run.threads, run.ring), expected)
                << (format == ImageFormat::Png ? "png" : "ppm") << ", " << run.threads << " threads, ring "
                << run.ring;
        }
        // A PPM is a short header and the bare rows, so the whole file can be spelled out. Without
        // this, the comparisons above would also pass if both ways of writing made the same wrong
        // file.
        if (format == ImageFormat::Ppm) {
            const std::string header = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
            EXPECT_EQ(expected, header + std::string(rgb.begin(), rgb.end()));
        }
    }
}

TEST_P(StreamedPicture, PngReadsBackAsOneZlibStreamOfUpFilteredRows) {
    const StreamCase& c = GetParam();
    const RenderSettings s = settings(c.width, c.height, c.tile);
    std::vector<unsigned char> rgb;
    // Called for the pixels it leaves in `rgb`; the PPM file itself is dropped.
    written_in_order(ImageFormat::Ppm, s, 64, rgb);
    const std::string png = streamed(ImageFormat::Png, s, 4, 1);

    EXPECT_EQ(libpng_pixels(png), rgb);
    const PngParts parts = png_parts(png);
    EXPECT_EQ(parts.text, kText);
    // zlib checks the stream's adler32 against the data, so a check
    // combined wrongly from the pieces fails here.
    const size_t line = static_cast<size_t>(c.width) * 3 + 1;
    // The spare byte lets a stream that is one byte too long show up as a wrong size. For the 97 x
    // 1001 shape a line is 292 bytes, so 292292 are expected in a buffer of 292293; a longer
    // stream fails in uncompress.
    std::vector<unsigned char> raw(line * static_cast<size_t>(c.height) + 1);
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(parts.idat.data()),
                         parts.idat.size()),
              Z_OK);
    // uncompress stops at the end of the first zlib stream, so pieces written as separate streams
    // would come out short here.
    ASSERT_EQ(raw_size, line * static_cast<size_t>(c.height));
    for (int y = 0; y < c.height; ++y) {
        const unsigned char* filtered = raw.data() + static_cast<size_t>(y) * line;
        // Filter type 2 is Up: each byte is stored as its difference from the byte above, modulo
        // 256, and the row above the first counts as zeros. With 200 above, a pixel byte of 10 is
        // stored as 66, and 66 + 200 = 266 wraps back to 10.
        ASSERT_EQ(filtered[0], 2) << "row " << y;
        for (size_t i = 0; i + 1 < line; ++i) {
            const size_t at = static_cast<size_t>(y) * (line - 1) + i;
            const unsigned char above = y == 0 ? 0 : rgb[at - (line - 1)];
            ASSERT_EQ(static_cast<unsigned char>(filtered[1 + i] + above), rgb[at]) << "row " << y << " byte " << i;
        }
    }
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamedPicture,
    ::testing::Values(StreamCase{"one_pixel", 1, 1, 64}, StreamCase{"one_tile", 40, 30, 64},
                      // Many pieces and bands, heights that fit neither.
                      StreamCase{"tall", 97, 1001, 16}, StreamCase{"odd_tiles", 301, 203, 7},
                      // Rows so long that each piece is one row.
                      StreamCase{"piece_per_row", 90000, 5, 64}, StreamCase{"single_column", 1, 700, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer that fails at one piece, in one stage.
class FailingWriter final : public ImageWriter {
public:
    FailingWriter(int64_t width, int64_t height, int64_t bad, bool in_encode)
        : ImageWriter(width, height), bad_(bad), in_encode_(in_encode) {}
    void write_rows(const unsigned char*, int) override {}
    // With the 400 rows used below this makes 134 pieces, 0 to 133, the last holding a single row.
    int piece_rows() const override { return 3; }
    // Reads only members fixed at construction, so calls from several threads at once do not race.
    void encode_piece(int64_t k, const RowRing&, EncodedPiece&) const override {
        if (in_encode_ && k == bad_) throw std::runtime_error("encoding failed");
    }
    void write_piece(int64_t k, const RowRing&, const EncodedPiece&) override {
        // Throws before `last_written` is set, so the failed piece is not recorded as written.
        if (!in_encode_ && k == bad_) throw std::runtime_error("writing failed");
        last_written = k;
    }
    void finish() override {}
    // Starts below every piece number, so a failure at piece 0 still satisfies `last_written <
    // bad`.
    int64_t last_written = -1;

private:
    int64_t bad_;
    bool in_encode_;
};

TEST(StreamedPictureErrors, FirstErrorOfAnyStageStopsEveryThread) {
    const RenderSettings s = settings(50, 400, 8);
    struct Case {
        int64_t bad;
        bool in_encode;
        const char* message;
    };
    // The first piece fails in either stage, then one in the middle (40, rows 120 to 122) while
    // encoding and the very last (133) while writing.
    for (const Case c : {Case{0, true, "encoding failed"}, Case{40, true, "encoding failed"},
                         Case{0, false, "writing failed"}, Case{133, false, "writing failed"}}) {
        for (int threads : {1, 6}) {
            TileRenderer tiles(s, threads);
            ProgressBar progress(0, false);
            FailingWriter writer(s.width, s.height, c.bad, c.in_encode);
            try {
                stream_picture(tiles, writer, threads, progress, 1);
                ADD_FAILURE() << "no error for piece " << c.bad;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            // Holds only if pieces are written in order: when piece 40 fails to encode, pieces up
            // to 39 may be in the file, but nothing from 40 on.
            EXPECT_LT(writer.last_written, c.bad);
        }
    }
}

TEST(StreamedPictureErrors, FullDiskIsAnError) {
    // On Linux this device opens normally and fails each write as if the disk were full. The
    // 900000 bytes of pixels far exceed a usual stdio buffer, so the error appears during
    // streaming, without waiting for finish().
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    const RenderSettings s = settings(600, 500, 64);
    TileRenderer tiles(s, 4);
    ProgressBar progress(0, false);
    const auto writer = make_image_writer(ImageFormat::Ppm, full, s.width, s.height, {});
    EXPECT_THROW(stream_picture(tiles, *writer, 4, progress), std::runtime_error);
    std::fclose(full);
}

TEST(StreamedPicture, RingStaysWithinItsBudgetForAnyHeight) {
    // About 32 MiB of rows; at least two bands and a piece whatever they
    // cost; never more rows than the picture has.
    struct Case {
        int64_t width, height, tile;
        int piece_rows;
        int64_t rows;
    };
    // The 32 MiB budget gives 2730 rows of 12288 bytes, then 279 of 120000. At 300000 bytes a row
    // it would give only 111, fewer than two bands of 512, so the minimum of 1026 wins. The last
    // picture is cut to its 50 rows, although two bands alone would be 128.
    for (const Case c : {Case{4096, 100000, 64, 21, (int64_t{32} << 20) / (4096 * 3)},
                         Case{40000, 40000, 64, 3, (int64_t{32} << 20) / (40000 * 3)},
                         Case{100000, 100000, 512, 1, 2 * 512 + 1 + 1}, Case{100, 50, 64, 10, 50}})
        EXPECT_EQ(ring_rows(c.width, c.height, c.tile, c.piece_rows), c.rows) << c.width << "x" << c.height;
}

}  // namespace
