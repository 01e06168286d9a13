// How deep a view may go before double precision misplaces its pixels.
//
// A sample's place is fixed by two roundings of the host (place_block puts
// a block's first column at x_min + col0*dx and its far edge at
// x_min + w*dx) and by the module's scan, which steps x by repeated
// addition of its own dx' = (x_max - x_min)/w across the block. Each of
// those additions rounds by up to half an ulp of the running x, so the
// error grows along a block and snaps back at the next one: a seam, and
// once it reaches a whole pixel, columns that repeat.
//
// The bound used here, for an axis of W samples cut into blocks of w, a
// view of width `width` whose coordinates reach at most |centre| + width/2:
//
//   error <= (w + 2) * half_ulp(|centre| + 1.5*width)   roundings of x
//          + (w + 8) * 2^-53 * width                    errors of dx, dx'
//          + (2W + 8w + 8) * 2^-1074                    subnormal results
//
// where half_ulp(m) is half the spacing of the doubles in the binade of m
// (the whole spacing 2^-1074 among the subnormals), and 1.5*width covers
// every magnitude reached on the way, block edges and running x included. A view is accepted when this stays below half a sample on both
// axes, so within the limit every sample is less than half a sample from
// its exact place and no two columns or rows can meet. "Sample" is a pixel,
// or with --supersample K one of its K x K samples.
//
// The limit is stated as the narrowest width (or the deepest zoom: the
// family's default view width over the view's width) such that every wider
// view around the same centre passes as well, so the explorer can stop at
// it. The bound follows the real worst case closely: a block's additions of
// one dx' all round the same way while x stays in one binade.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/view.h"

namespace tavrin::host {

// The samples of a picture and of its blocks, as the tile renderer lays
// them out: tiles of `tile` pixels, each one block of tile*K samples a side.
struct SampleGrid {
    int64_t width;   // samples across the whole picture
    int64_t height;
    int64_t block_width;  // samples across the widest block
    int64_t block_height;
};

SampleGrid sample_grid(int width, int height, int tile, int supersample);

// The narrowest width of a view around (center_x, center_y) whose height is
// `aspect` times its width, such that it and every wider view around that
// centre keep each sample within half a sample of its place. Infinite when
// no finite view does.
double narrowest_view_width(double center_x, double center_y, double aspect, const SampleGrid& grid);

// default_width / narrowest_view_width(...): the deepest zoom at that
// centre and size (0 when none is possible).
double deepest_zoom(double default_width, double center_x, double center_y, double aspect,
                    const SampleGrid& grid);

// Why a view cannot be rendered as it is, worded to follow the value that
// set it ("--zoom: '2e13' <problem>; allowed: <allowed>").
struct ViewProblem {
    std::string problem;
    std::string allowed;
    // Double precision is what stops the view (too deep, or a centre too
    // far out): an engine with more precision could render it.
    bool past_precision = false;
};

// The reason, if any: bounds that are not finite, inverted bounds, a width
// that overflows, a centre too far out for the size (not even the family's
// default view, `family_width` wide, would keep its pixels apart there),
// equal bounds, or a view deeper than the limit (naming the deepest zoom at
// that centre and size, and the largest tile that would reach the view, if
// one does). Zooms count from `zoom_base`, the width --zoom divided, or
// from the family's width when it is 0; `tile` and `supersample` are the
// render's.
std::optional<ViewProblem> view_problem(const View& view, int width, int height, int tile, int supersample,
                                        double family_width, double zoom_base = 0.0);

}  // namespace tavrin::host
