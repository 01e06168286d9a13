// Orbits that come back exactly to an earlier point stop there with the
// bound's count: on interior views the steps taken fall, and the planes and
// mean_iter are those of running every orbit to the bound, on the plain
// path and on every lane set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "forced_isa.h"
#include "kernels/scan.h"
#include "lane_comparison.h"
#include "tavrin.h"

namespace {

using tavrin::simd::Isa;
using tavrin::testing::ForcedIsa;
using tavrin::testing::Request;

// Runs every orbit to its end while in scope.
class WithoutCycleStop {
public:
    WithoutCycleStop() { tavrin::set_cycle_stop(false); }
    ~WithoutCycleStop() { tavrin::set_cycle_stop(true); }
    WithoutCycleStop(const WithoutCycleStop&) = delete;
    WithoutCycleStop& operator=(const WithoutCycleStop&) = delete;
};

struct Rendering {
    tavrin::testing::Rendered rendered;
    uint64_t steps;
};

Rendering render_counting(const Request& q, Isa isa) {
    // The steps belong to this thread's last block: the render just made.
    Rendering r{tavrin::testing::render(q, isa), 0};
    r.steps = tavrin::last_block_steps();
    return r;
}

// The same request with the cycle stop and without it.
struct StoppedAndFull {
    Rendering stopped, full;
};

StoppedAndFull render_both(const Request& q, Isa isa) {
    StoppedAndFull r;
    r.stopped = render_counting(q, isa);
    WithoutCycleStop off;
    r.full = render_counting(q, isa);
    return r;
}

struct InteriorView {
    const char* name;
    int fractal_type, power, mode;
    const char* formula;
    double x, y, half;  // centre and half width
    double c_re, c_im;
};

// Mostly the inside of each set, where orbits settle on attracting cycles
// and, in floating point, on exact ones.
const InteriorView kInteriorViews[] = {
    {"mandelbrot", 0, 2, 0, "", -0.2, 0.1, 0.3, 0, 0},
    {"mandcubed", 0, 3, 0, "", 0.0, 0.0, 0.3, 0, 0},
    {"mandfourth", 0, 4, 0, "", 0.0, 0.0, 0.3, 0, 0},
    {"mandexpo 7", 0, 7, 0, "", 0.0, 0.0, 0.3, 0, 0},
    {"julia", 1, 2, 0, "", 0.0, 0.0, 0.3, -0.2, 0.1},
    {"juliacubed", 1, 3, 0, "", 0.0, 0.0, 0.3, 0.1, 0.1},
    {"juliafourth", 1, 4, 0, "", 0.0, 0.0, 0.3, 0.1, -0.1},
    {"juliaexpo 6", 1, 6, 0, "", 0.0, 0.0, 0.3, 0.1, 0.2},
    {"dragon", 2, 2, 0, "", 0.5, 0.0, 0.2, 2.0, 0.2},
    {"salamander", 3, 2, 0, "", 0.0, 0.0, 0.5, 0.1, 0.0},
    {"meteors", 4, 2, 0, "", 0.5, 0.0, 0.1, 0, 0},
    {"pearls", 5, 2, 0, "", 0.0, 0.5, 1.0, -0.3, 0.3},
    {"formula mandel", 6, 2, 0, "((z^2)+c)", -0.2, 0.1, 0.3, 0, 0},
    {"formula julia", 6, 2, 1, "((z*z)+c)", 0.0, 0.0, 0.3, -0.2, 0.1},
    {"formula mandel program", 6, 2, 0, "((z^2)+(c*1))", -0.2, 0.1, 0.3, 0, 0},
    {"formula division", 6, 2, 0, "(((z*z)+c)/(1+(z*0.5)))", 0.0, 0.1, 0.2, 0, 0},
    {"formula polar power", 6, 2, 1, "((z^2.5)+c)", 0.0, 0.0, 0.2, 0.1, 0.1},
};

Request interior_request(const InteriorView& v) {
    Request q;
    q.width = 37;
    q.height = 19;
    q.stride = 40;
    render_params& b = q.block;
    b.fractal_type = static_cast<int16_t>(v.fractal_type);
    b.power = static_cast<int16_t>(v.power);
    b.formula_mode = static_cast<int16_t>(v.mode);
    std::strncpy(b.formula_text, v.formula, sizeof b.formula_text - 1);
    b.max_iter = 3001;
    b.color_period = 53;
    b.shift_odd = 3;
    b.x_min = v.x - v.half;
    b.x_max = v.x + v.half;
    b.y_min = v.y - v.half;
    b.y_max = v.y + v.half;
    b.c_re = v.c_re;
    b.c_im = v.c_im;
    return q;
}

// The plain path and each lane set the CPU has.
std::vector<Isa> every_path() {
    std::vector<Isa> paths{Isa::Scalar};
    for (Isa isa : tavrin::testing::lane_isas())
        if (tavrin::simd::isa_available(isa)) paths.push_back(isa);
    return paths;
}

class CycleStop : public ::testing::TestWithParam<Isa> {};

TEST_P(CycleStop, InteriorViewsTakeFewerStepsForTheSameBytes) {
    for (const InteriorView& v : kInteriorViews) {
        SCOPED_TRACE(v.name);
        const Request q = interior_request(v);
        const auto [stopped, full] = render_both(q, GetParam());
        EXPECT_EQ(stopped.rendered.bytes, full.rendered.bytes);
        EXPECT_EQ(std::memcmp(&stopped.rendered.mean_iter, &full.rendered.mean_iter, sizeof(double)), 0)
            << stopped.rendered.mean_iter << " against " << full.rendered.mean_iter;
        // Run to the end, the steps and one per pixel are the counts' sum,
        // which mean_iter divides by the pixels.
        const uint64_t pixels = static_cast<uint64_t>(q.width) * static_cast<uint64_t>(q.height);
        EXPECT_EQ(static_cast<double>(full.steps + pixels) / static_cast<double>(pixels), full.rendered.mean_iter);
        // Most pixels are inside and stop long before the bound.
        EXPECT_LT(stopped.steps, full.steps / 3) << stopped.steps << " of " << full.steps;
    }
}

// Orbits in which one part comes back exactly while the other runs away:
// no cycle, as both parts must repeat. Each escapes after hundreds of steps.
TEST_P(CycleStop, OnePartRepeatingIsNoCycle) {
    const InteriorView kViews[] = {
        {"real part fixed", 6, 2, 1, "((a+y)+b)", 0.0, 0.0, 0.3, 0.5, 0.01},
        {"imaginary part fixed", 6, 2, 1, "((x+a)+b)", 0.0, 0.0, 0.3, 0.01, 0.5},
        {"real part of period two", 6, 2, 1, "(((0-x)+y)+b)", 0.3, 0.0, 0.2, 0.0, 0.01},
    };
    for (const InteriorView& v : kViews) {
        SCOPED_TRACE(v.name);
        const Request q = interior_request(v);
        const auto [stopped, full] = render_both(q, GetParam());
        EXPECT_EQ(stopped.rendered.bytes, full.rendered.bytes);
        EXPECT_EQ(stopped.rendered.mean_iter, full.rendered.mean_iter);
        EXPECT_EQ(stopped.steps, full.steps);
        EXPECT_GT(full.rendered.mean_iter, 100.0);
        EXPECT_LT(full.rendered.mean_iter, q.block.max_iter);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, CycleStop, ::testing::ValuesIn(every_path()),
                         [](const auto& info) { return std::string(tavrin::simd::isa_name(info.param)); });

}  // namespace
