// Rank 0's dealing of tiles, without MPI: tiles handed out and returned in
// any order come out as the picture's rows in order, and none overwrites a
// row that is still needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

#include "cluster/tile_dealer.h"

namespace {

using tavrin::host::RenderSettings;
using tavrin::host::TileRenderer;
using tavrin::host::cluster::TileBatch;
using tavrin::host::cluster::TileDealer;

// The byte depends on column, row and channel, so a tile stored in the wrong place shows up: x 1,
// y 2, channel 1 gives 7 + 26 + 101 = 134. As 7 is odd, columns less than 256 apart differ within
// a row.
unsigned char pixel_byte(int64_t x, int64_t y, int channel) {
    return static_cast<unsigned char>((x * 7 + y * 13 + channel * 101) & 255);
}

// What a rank would send for tile i: its pixels, row by row.
std::vector<unsigned char> tile_pixels(const TileRenderer& tiles, int64_t i) {
    // Tiles are numbered row by row: with 5 columns, tile 12 is band 2, column 2.
    const int64_t band = i / tiles.columns(), column = i % tiles.columns();
    std::vector<unsigned char> rgb;
    // The bounds are those of this band and column, while the offsets use the full tile size, so a
    // tile cut by the picture's edge still gets picture coordinates.
    for (int y = 0; y < tiles.tile_height(band); ++y)
        for (int x = 0; x < tiles.tile_width(column); ++x)
            for (int ch = 0; ch < 3; ++ch)
                rgb.push_back(pixel_byte(column * tiles.tile() + x, band * tiles.tile() + y, ch));
    return rgb;
}

struct DealCase {
    const char* name;
    int width, height, tile;
    // The ring is counted in rows, the batch in tiles.
    int64_t ring, batch;
    int clients;     // batches out at once
    int writer_lag;  // complete rows the "writer" leaves unread, at most
    unsigned seed;
};

// gtest finds this overload by the argument's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const DealCase& c, std::ostream* os) { *os << c.name; }

class Dealing : public ::testing::TestWithParam<DealCase> {};

TEST_P(Dealing, ReturnsRowsInOrderAndNeverOverwritesAKeptRow) {
    const DealCase& c = GetParam();
    RenderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.tile = c.tile;
    const TileRenderer grid(s, 1);
    TileDealer dealer(grid, c.ring, c.batch);
    // The engine's numbers are fixed by the standard, but those of the distribution and of shuffle
    // are not, so another library may deal in another order.
    std::mt19937 random(c.seed);
    const size_t row_bytes = static_cast<size_t>(c.width) * 3;
    auto expected_row = [&](int64_t y) {
        std::vector<unsigned char> row;
        for (int x = 0; x < c.width; ++x)
            for (int ch = 0; ch < 3; ++ch) row.push_back(pixel_byte(x, y, ch));
        return row;
    };

    std::vector<TileBatch> out;
    int64_t read = 0;  // rows copied out by the "writer"
    bool all_out = false;
    // Ends once the dealer has nothing left, no batch is out and the writer has read the whole
    // picture.
    while (!all_out || !out.empty() || read < c.height) {
        while (!all_out && static_cast<int>(out.size()) < c.clients) {
            // `read` tells the dealer which rows it may overwrite. No value means all tiles are
            // dealt; a count of 0 means none can be dealt for now.
            const auto batch = dealer.next(read);
            if (!batch) {
                all_out = true;
                break;
            }
            if (batch->count == 0) break;
            ASSERT_LE(batch->count, c.batch);
            out.push_back(*batch);
        }
        // The ring is full only while complete rows wait for the writer.
        if (out.empty() && !all_out) {
            // With no batch out, only reading can free rows, so a complete unread row must exist
            // or the loop would make no progress.
            ASSERT_LT(read, dealer.complete_rows()) << "no tile out, every row read, yet none dealt";
        }
        if (!out.empty()) {
            const size_t pick = std::uniform_int_distribution<size_t>(0, out.size() - 1)(random);
            // Copied, because the erase below removes the element.
            const TileBatch batch = out[pick];
            out.erase(out.begin() + static_cast<long>(pick));
            std::vector<int64_t> order;
            for (int64_t i = batch.first; i < batch.first + batch.count; ++i) order.push_back(i);
            std::shuffle(order.begin(), order.end(), random);
            for (int64_t i : order) dealer.deliver(i, tile_pixels(grid, i).data());
        }
        // Every complete row not yet read must still be whole in the ring.
        const int64_t complete = dealer.complete_rows();
        ASSERT_GE(complete, read);
        // Unread rows are compared again in each round, so a later tile that lands on a kept row
        // is noticed.
        for (int64_t y = read; y < complete; ++y) {
            const unsigned char* row = dealer.ring().row(y);
            ASSERT_TRUE(std::equal(row, row + row_bytes, expected_row(y).begin())) << "row " << y;
        }
        // With a lag of 5 and 21 complete rows the writer has read 16. The lag drops to 0 at the
        // end, or the loop would never finish; max stops `read` from going back while fewer rows
        // than the lag are complete.
        const int64_t keep = (out.empty() && all_out) ? 0 : c.writer_lag;
        read = std::max(read, complete - keep);
    }
    EXPECT_EQ(dealer.complete_rows(), c.height);
}

const DealCase kDeals[] = {
    {"one_tile", 5, 4, 8, 4, 3, 2, 0, 1},
    {"ring_of_one_band", 37, 29, 8, 8, 2, 3, 0, 2},
    {"ring_not_a_multiple_of_the_tile", 50, 61, 7, 19, 4, 4, 5, 3},
    {"batches_across_bands", 33, 40, 4, 13, 5, 6, 3, 4},
    {"many_clients_single_tiles", 64, 64, 8, 24, 1, 16, 7, 5},
    {"ring_taller_than_picture", 20, 20, 8, 100, 2, 3, 0, 6},
};

INSTANTIATE_TEST_SUITE_P(Grids, Dealing, ::testing::ValuesIn(kDeals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dealing, RefusesTilesThatAreNotOutOrAlreadyIn) {
    RenderSettings s;
    s.width = 32;
    s.height = 32;
    s.tile = 8;
    const TileRenderer grid(s, 1);
    TileDealer dealer(grid, 16, 4);
    // The grid has 4 tiles to a band, so this batch is the first band, tiles 0 to 3, and tile 4 is
    // not out.
    const auto batch = dealer.next(0);
    ASSERT_TRUE(batch && batch->count == 4);
    const std::vector<unsigned char> rgb(8 * 8 * 3);
    EXPECT_THROW(dealer.deliver(4, rgb.data()), std::logic_error);
    EXPECT_THROW(dealer.deliver(-1, rgb.data()), std::logic_error);
    dealer.deliver(2, rgb.data());
    EXPECT_THROW(dealer.deliver(2, rgb.data()), std::logic_error);
}

}  // namespace
