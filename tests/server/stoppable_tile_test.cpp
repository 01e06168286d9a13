// A render that may be stopped goes in pieces smaller than its blocks; the
// pieces must scan the very points of the whole block, so the bytes are the
// same as a render that cannot be stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render/picture_memory.h"
#include "server/view_query.h"

namespace {

using tavrin::host::QueryKind;
using tavrin::host::QueryPairs;
using tavrin::host::RenderSettings;
using tavrin::host::RenderStopped;

struct PieceCase {
    const char* name;
    QueryPairs query;
    bool tile;  // the tile (z, x, y) = (2, 1, 1) of the query's grid, else the picture
};

TEST(StoppableRender, PiecesGiveTheBytesOfWholeBlocks) {
    std::vector<PieceCase> cases = {
        {"mandelbrot_tile", {{"iterations", "200"}}, true},
        {"supersampled_tile", {{"family", "julia"}, {"supersample", "4"}, {"iterations", "60"}}, true},
        {"formula_tile", {{"formula", "((z^3)+c)"}, {"mode", "mandel"}, {"iterations", "40"}}, true},
        // Steps that no edge near a piece's far end gives exactly: the pieces
        // shrink to fit.
        {"awkward_bounds", {{"bounds", "-1.9000000000000001,-1.1,0.70000000000000007,1.3"},
                            {"size", "300x233"}, {"tile", "300"}, {"iterations", "90"}}, false},
        {"far_from_zero", {{"center", "-1.7497591451303665,0"}, {"view-width", "3e-9"}, {"size", "200x150"},
                           {"tile", "200"}}, false},
        {"wide_block_supersampled", {{"family", "dragon"}, {"size", "512x64"}, {"tile", "512"},
                                     {"supersample", "2"}}, false},
        {"small_tiles", {{"family", "meteors"}, {"size", "130x70"}, {"tile", "16"}}, false},
    };
    // Near the deepest zoom a sample spans a few steps of the doubles: a
    // point off by one rounding changes counts there.
    QueryPairs deep = {{"center", "-0.743643887037151,0.13182590420533"}, {"size", "256x256"}, {"tile", "256"},
                       {"supersample", "2"}, {"iterations", "3000"}};
    {
        const auto r = tavrin::host::resolve_query_with_frame(deep, QueryKind::Picture);
        char zoom[32];
        std::snprintf(zoom, sizeof zoom, "%.17g", 0.9 * tavrin::host::deepest_zoom(r.settings, r.frame));
        deep.push_back({"zoom", zoom});
    }
    cases.push_back({"near_the_deepest_zoom", deep, false});
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderSettings s = c.tile ? tavrin::host::tile_settings(c.query, 2, 1, 1)
                                        : tavrin::host::resolve_query(c.query, QueryKind::Picture);
        int asked = 0;
        const std::string whole = tavrin::host::render_png_in_memory(s, 1);
        const std::string pieces = tavrin::host::render_png_in_memory(s, 1, [&] {
            ++asked;
            return false;
        });
        EXPECT_TRUE(whole == pieces);  // PNGs too long to print
        EXPECT_GT(asked, 1);
        if (s.width > 64) {
            EXPECT_TRUE(tavrin::host::render_png_in_memory(s, 3, [] { return false; }) == whole);
        }
    }
}

TEST(StoppableRender, AStopInsideATileEndsItsOneBlock) {
    const RenderSettings s = tavrin::host::tile_settings({{"iterations", "500"}}, 0, 0, 0);
    int asked = 0;
    EXPECT_THROW(tavrin::host::render_png_in_memory(s, 1, [&] { return ++asked > 3; }), RenderStopped);
    // The tile's 65536 pixels are some 64 pieces: it stopped in the fourth.
    EXPECT_EQ(asked, 4);
}

}  // namespace
