// Rank 0's dealing of tiles, without MPI: tiles handed out and returned in
// any order come out as the picture's rows in order, never beyond the
// window of bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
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

unsigned char pixel_byte(int64_t x, int64_t y, int channel) {
    return static_cast<unsigned char>((x * 7 + y * 13 + channel * 101) & 255);
}

// What a rank would send for tile i: its pixels, row by row.
std::vector<unsigned char> tile_pixels(const TileRenderer& tiles, int64_t i) {
    const int64_t band = i / tiles.columns(), column = i % tiles.columns();
    std::vector<unsigned char> rgb;
    for (int y = 0; y < tiles.tile_height(band); ++y)
        for (int x = 0; x < tiles.tile_width(column); ++x)
            for (int ch = 0; ch < 3; ++ch) rgb.push_back(pixel_byte(column * tiles.tile() + x, band * tiles.tile() + y, ch));
    return rgb;
}

struct DealCase {
    const char* name;
    int width, height, tile;
    int64_t window, batch;
    int clients;        // batches out at once
    int writer_lag;     // bands taken but not yet written
    unsigned seed;
};

void PrintTo(const DealCase& c, std::ostream* os) { *os << c.name; }

class Dealing : public ::testing::TestWithParam<DealCase> {};

TEST_P(Dealing, ReturnsRowsInOrderWithinTheWindow) {
    const DealCase& c = GetParam();
    RenderSettings s;
    s.width = c.width;
    s.height = c.height;
    s.tile = c.tile;
    const TileRenderer grid(s, 1);
    TileDealer dealer(grid, c.window, c.batch);
    std::mt19937 random(c.seed);

    std::vector<TileBatch> out;
    std::deque<TileDealer::Band> taken;  // waiting to be "written"
    std::vector<unsigned char> file;
    int64_t written = 0, expected_band = 0;
    bool all_out = false;
    auto write_one = [&] {
        const TileDealer::Band band = taken.front();
        taken.pop_front();
        file.insert(file.end(), band.rgb, band.rgb + static_cast<size_t>(band.rows) * c.width * 3);
        ++written;
    };
    while (!all_out || !out.empty() || !taken.empty()) {
        while (!all_out && static_cast<int>(out.size()) < c.clients) {
            const auto batch = dealer.next(written);
            if (!batch) {
                all_out = true;
                break;
            }
            if (batch->count == 0) break;
            // Never a tile of a band whose slot still holds an unwritten one.
            ASSERT_LT((batch->first + batch->count - 1) / grid.columns(), written + dealer.window_bands());
            ASSERT_LE(batch->count, c.batch);
            out.push_back(*batch);
        }
        // The window is full only while bands wait for the writer.
        if (out.empty() && !all_out) {
            ASSERT_FALSE(taken.empty()) << "no tile out, none dealt, nothing to write";
        }
        if (!out.empty()) {
            const size_t pick = std::uniform_int_distribution<size_t>(0, out.size() - 1)(random);
            const TileBatch batch = out[pick];
            out.erase(out.begin() + static_cast<long>(pick));
            std::vector<int64_t> order;
            for (int64_t i = batch.first; i < batch.first + batch.count; ++i) order.push_back(i);
            std::shuffle(order.begin(), order.end(), random);
            for (int64_t i : order) dealer.deliver(i, tile_pixels(grid, i).data());
        }
        while (const auto band = dealer.take_complete_band()) {
            ASSERT_EQ(band->index, expected_band++);
            taken.push_back(*band);
        }
        while (static_cast<int>(taken.size()) > c.writer_lag || (out.empty() && all_out && !taken.empty()))
            write_one();
    }

    ASSERT_EQ(expected_band, grid.bands());
    std::vector<unsigned char> expected;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int ch = 0; ch < 3; ++ch) expected.push_back(pixel_byte(x, y, ch));
    EXPECT_TRUE(file == expected);
}

const DealCase kDeals[] = {
    {"one_tile", 5, 4, 8, 2, 3, 2, 0, 1},
    {"ragged_edges_window_of_one", 37, 29, 8, 1, 2, 3, 0, 2},
    {"window_of_two_with_a_slow_writer", 50, 61, 7, 2, 4, 4, 1, 3},
    {"batches_across_bands", 33, 40, 4, 3, 5, 6, 2, 4},
    {"many_clients_single_tiles", 64, 64, 8, 4, 1, 16, 3, 5},
    {"window_wider_than_picture", 20, 20, 8, 100, 2, 3, 0, 6},
};

INSTANTIATE_TEST_SUITE_P(Grids, Dealing, ::testing::ValuesIn(kDeals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dealing, RefusesTilesThatAreNotOutOrAlreadyIn) {
    RenderSettings s;
    s.width = 32;
    s.height = 32;
    s.tile = 8;
    const TileRenderer grid(s, 1);
    TileDealer dealer(grid, 2, 4);
    const auto batch = dealer.next(0);
    ASSERT_TRUE(batch && batch->count == 4);
    const std::vector<unsigned char> rgb(8 * 8 * 3);
    EXPECT_THROW(dealer.deliver(4, rgb.data()), std::logic_error);
    EXPECT_THROW(dealer.deliver(-1, rgb.data()), std::logic_error);
    dealer.deliver(2, rgb.data());
    EXPECT_THROW(dealer.deliver(2, rgb.data()), std::logic_error);
}

}  // namespace
