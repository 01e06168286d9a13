// A table of requests that must render to the same bytes on every machine
// the module is built for, and how one of them is rendered and digested.
//
// The expected digests (reference_digests.inc) are printed on x86-64 by
// print_reference_digests; the cross build for 32-bit big-endian PowerPC
// checks the same table, so a difference in byte order, pointer width or
// rounding (a fused multiply-add, a library function) shows up as a
// changed digest. Formulas stay clear of the polar power rule, whose
// pow/atan2/cos/sin may round differently from one C library to another.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "block_fixture.h"
#include "tavrin.h"

namespace tavrin::portable {

struct Region {
    double x_min, y_min, x_max, y_max;
};

struct ReferenceRequest {
    const char* name;
    int16_t fractal_type;
    int16_t power;
    int16_t max_iter;
    Region region;
    double c_re, c_im;
    int16_t width, height;
    int16_t shift_even = 0, shift_odd = 0, color_period = 12;
    int16_t formula_mode = 0;
    const char* formula_text = "";
    // Rows run backwards in memory: a negative stride.
    bool rows_reversed = false;
};

// GoogleTest shows a case by its name rather than by its bytes.
inline void PrintTo(const ReferenceRequest& q, std::ostream* os) { *os << q.name; }

// Views on a set's boundary with orbits of thousands of steps. Where the
// orbits there are chaotic (the seahorse valley, deep views on the edges of
// the higher-power sets and of the Julia-like sets) a single changed
// rounding, a fused multiply-add say, changes counts. Near a parabolic
// point (a Julia set whose c lies just outside the neck at -0.75) orbits
// instead creep through a narrow gate.
inline constexpr Region kWholeSet{-2.25, -1.5, 0.75, 1.5};
inline constexpr Region kSeahorse{-0.7436439, 0.1318259, -0.7436438, 0.1318260};
inline constexpr Region kCubicEdge{0.1430684156, 1.0996977881, 0.1431327160, 1.0997620885};
inline constexpr Region kFourthEdge{0.3993537809, 0.9685892490, 0.3994180813, 0.9686535494};
inline constexpr Region kSeventhEdge{0.7062274949, 0.5136477623, 0.7062917953, 0.5137120627};
inline constexpr Region kJuliaEdge{0.0006590792, 0.0000482253, 0.0007233796, 0.0001125257};
inline constexpr Region kDragonEdge{0.8744855967, -0.0518261317, 0.8747427984, -0.0515689300};
inline constexpr Region kSalamanderEdge{0.0, -0.0015432099, 0.0030864198, 0.0015432099};
inline constexpr Region kMeteorEdge{0.5306284294, 0.4990997942, 0.5307141632, 0.4991855281};
inline constexpr Region kUnitSquare{-1.5, -1.5, 1.5, 1.5};

// Columns: name, fractal_type, power, max_iter, view, c_re, c_im, width,
// height; then, where given, shift_even, shift_odd, color_period,
// formula_mode, formula_text, rows_reversed.
inline const std::vector<ReferenceRequest>& reference_requests() {
    static const std::vector<ReferenceRequest> requests = {
        {"mandelbrot_whole", 0, 2, 200, kWholeSet, 0.0, 0.0, 40, 32},
        {"mandelbrot_seahorse", 0, 2, 8000, kSeahorse, 0.0, 0.0, 24, 24, 2, 3, 8000},
        {"mandcubed", 0, 3, 300, kUnitSquare, 0.0, 0.0, 32, 32, 1, 0, 7},
        {"mandcubed_edge", 0, 3, 6000, kCubicEdge, 0.0, 0.0, 24, 24, 0, 0, 6000},
        {"mandfourth", 0, 4, 300, kUnitSquare, 0.0, 0.0, 32, 32, 0, 4, 90},
        {"mandfourth_edge", 0, 4, 6000, kFourthEdge, 0.0, 0.0, 24, 24, 1, 1, 6000},
        {"mandexpo_5", 0, 5, 300, kUnitSquare, 0.0, 0.0, 24, 24},
        {"mandexpo_7", 0, 7, 300, kUnitSquare, 0.0, 0.0, 24, 24, 5, 5, 30},
        {"mandexpo_7_edge", 0, 7, 6000, kSeventhEdge, 0.0, 0.0, 24, 24, 0, 0, 6000},
        {"mandexpo_12", 0, 12, 200, kUnitSquare, 0.0, 0.0, 24, 24},
        {"mandexpo_negative", 0, -3, 200, kUnitSquare, 0.0, 0.0, 16, 16},
        {"julia", 1, 2, 500, kUnitSquare, -0.8, 0.156, 32, 32, 0, 0, 400},
        {"julia_edge", 1, 2, 6000, kJuliaEdge, -0.74364385, 0.13182595, 24, 24, 0, 0, 6000},
        {"julia_parabolic", 1, 2, 6000, {-0.4, -0.3, 0.4, 0.3}, -0.75, 0.002, 24, 18, 3, 1, 6000},
        {"juliacubed", 1, 3, 300, kUnitSquare, 0.4, 0.1, 32, 32, 0, 0, 11, 0, "", true},
        {"juliafourth", 1, 4, 300, kUnitSquare, 0.484, 0.0, 32, 32, 0, 0, 60},
        {"juliaexpo_6", 1, 6, 300, kUnitSquare, 0.55, 0.48, 24, 24},
        {"juliaexpo_9", 1, 9, 200, kUnitSquare, -0.62, 0.43, 24, 24, 6, 2, 13},
        {"dragon", 2, 0, 400, {-0.5, -1.0, 1.5, 1.0}, 1.646, 0.2, 32, 32},
        {"dragon_edge", 2, 0, 6000, kDragonEdge, 2.98366, -0.19043, 24, 24, 0, 0, 6000},
        {"salamander", 3, 0, 400, kUnitSquare, 1.0, 0.3, 32, 32, 1, 2, 60},
        {"salamander_edge", 3, 0, 6000, kSalamanderEdge, 0.74364385, -0.13182595, 24, 24, 0, 0, 6000},
        {"meteors", 4, 0, 300, {-2.0, -2.0, 2.0, 2.0}, 0.0, 0.0, 32, 32, 0, 0, 40},
        {"meteors_edge", 4, 0, 6000, kMeteorEdge, 0.0, 0.0, 24, 24, 0, 0, 6000},
        {"formula_mand_power_n", 6, 5, 200, kUnitSquare, 0.0, 0.0, 24, 24, 0, 0, 40, 0, "((z^n)+c)"},
        {"formula_mand_numbers", 6, 2, 200, kWholeSet, 0.0, 0.0, 24, 24, 2, 1, 30, 0,
         "((((z*z)*1.25)+c)-((i*y)/3.5))"},
        {"formula_mand_seahorse", 6, 2, 8000, kSeahorse, 0.0, 0.0, 16, 16, 0, 0, 8000, 0, "((z*z)+c)"},
        {"formula_julia_letters", 6, 2, 200, kUnitSquare, 0.3, 0.5, 24, 24, 0, 3, 50, 1,
         "((z\xB3-(a*z))+((b*x)+c))"},
        {"formula_julia_edge", 6, 2, 6000, kJuliaEdge, -0.74364385, 0.13182595, 16, 16, 0, 0, 6000, 1,
         "(z\xB2+c)"},
        {"pearls", 5, 0, 300, {-2.0, -2.0, 2.0, 2.0}, 0.7, 0.5, 32, 32, 0, 0, 90, 0, "", true},
    };
    return requests;
}

// Rows carry a few padding bytes, which must keep the fixture's pattern.
inline int stride_of(const ReferenceRequest& q) {
    const int pitch = q.width + 3;
    return q.rows_reversed ? -pitch : pitch;
}

// One rendered request: the fixture's three planes, guards included, and
// mean_iter.
struct Rendering {
    std::vector<uint8_t> planes;
    double mean_iter;
};

inline Rendering render(const ReferenceRequest& q) {
    testing::BlockFixture f(q.width, q.height, stride_of(q));
    render_params& p = f.block();
    p.x_min = q.region.x_min;
    p.y_min = q.region.y_min;
    p.x_max = q.region.x_max;
    p.y_max = q.region.y_max;
    p.c_re = q.c_re;
    p.c_im = q.c_im;
    p.mean_iter = -1.0;
    p.fractal_type = q.fractal_type;
    p.formula_mode = q.formula_mode;
    p.power = q.power;
    p.max_iter = q.max_iter;
    p.shift_even = q.shift_even;
    p.shift_odd = q.shift_odd;
    p.color_period = q.color_period;
    std::strncpy(p.formula_text, q.formula_text, sizeof p.formula_text - 1);
    iTavrin0(&p);
    return {f.bytes(), p.mean_iter};
}

// 64-bit FNV-1a over the planes: the same value on every machine, since it
// reads bytes only.
inline uint64_t planes_digest(const Rendering& r) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t byte : r.planes) {
        h ^= byte;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct ExpectedRendering {
    const char* name;
    double mean_iter;
    uint64_t planes_digest;
};

}  // namespace tavrin::portable
