// iTavrin0_counts on every instruction set: its counts and escape values
// are the plain path's bit for bit (guards around the planes untouched),
// and the colour wheel applied to its counts gives iTavrin0's bytes and
// mean_iter, over seeded random requests, random formulas and long-orbit
// boundary views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "block_fixture.h"
#include "builtin_requests.h"
#include "forced_isa.h"
#include "formula_requests.h"
#include "kernels/block_view.h"
#include "kernels/colour_wheel.h"
#include "kernels/count_sink.h"
#include "lane_comparison.h"
#include "tavrin.h"

namespace {

using tavrin::simd::Isa;
using tavrin::testing::BlockFixture;
using tavrin::testing::ForcedIsa;
using tavrin::testing::lane_isas;
using tavrin::testing::Request;

// One plane of T with guard elements, pixel (r, k) at r * stride + k.
template <class T>
class Plane {
public:
    static constexpr long kGuard = 16;

    Plane(int width, int height, int stride, T fill) : fill_(fill) {
        long lo = 0, hi = -1;
        if (width > 0 && height > 0) {
            const long last = static_cast<long>(height - 1) * stride;
            lo = std::min(0L, last);
            hi = std::max(0L, last) + width - 1;
        }
        origin_ = kGuard - lo;
        data_.assign(static_cast<size_t>(kGuard + (hi - lo + 1) + kGuard), fill);
    }
    T* origin() { return data_.data() + origin_; }
    T at(int r, int k, int stride) const { return data_[static_cast<size_t>(origin_ + long(r) * stride + k)]; }
    const std::vector<T>& all() const { return data_; }

private:
    T fill_;
    long origin_ = 0;
    std::vector<T> data_;
};

struct Counted {
    std::vector<uint32_t> counts;  // the whole plane, guards included
    std::vector<uint32_t> escape_bits;
    double mean_iter;
};

// Count planes with their own strides: one element wider than the block
// and, for the escape values, stepping backwards when the block does.
Counted render_counts(const Request& q, Isa isa) {
    const int w = std::max(q.width, 0), h = std::max(q.height, 0);
    const int count_stride = w + 1, escape_stride = q.stride < 0 ? -(w + 3) : w + 3;
    Plane<uint32_t> counts(w, h, count_stride, 0xDEADBEEFu);
    Plane<float> escape(w, h, escape_stride, -7.0f);
    render_params b = q.block;
    b.width = static_cast<int16_t>(q.width);
    b.height = static_cast<int16_t>(q.height);
    b.stride = static_cast<int16_t>(q.stride);
    b.red = b.green = b.blue = nullptr;  // neither read nor written
    b.mean_iter = -12345.0;
    const tavrin_count_planes planes{counts.origin(), escape.origin(), count_stride, escape_stride};
    {
        ForcedIsa forced(isa);
        EXPECT_TRUE(forced.ok());
        iTavrin0_counts(&b, &planes);
    }
    Counted out{counts.all(), {}, b.mean_iter};
    for (float f : escape.all()) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        out.escape_bits.push_back(bits);
    }
    return out;
}

// The wheel over counts read back from a plane: what iTavrin0 writes.
tavrin::testing::Rendered wheel_over(const Request& q, const Counted& c) {
    BlockFixture f(q.width, q.height, q.stride);
    render_params& b = f.block();
    unsigned char *red = b.red, *green = b.green, *blue = b.blue;
    b = q.block;
    b.red = red, b.green = green, b.blue = blue;
    b.width = static_cast<int16_t>(q.width);
    b.height = static_cast<int16_t>(q.height);
    b.stride = static_cast<int16_t>(q.stride);
    const tavrin::BlockView v = tavrin::view_of(&b);
    const int count_stride = std::max(q.width, 0) + 1;
    const long origin = Plane<uint32_t>::kGuard;  // the count stride is positive
    if (c.mean_iter == -12345.0) return {f.bytes(), c.mean_iter};  // nothing selected, nothing written
    for (uint32_t r = 0; r < v.height; ++r)
        for (uint32_t k = 0; k < v.width; ++k)
            tavrin::colour_pixel(v, static_cast<ptrdiff_t>(r) * v.stride + k,
                                 c.counts[static_cast<size_t>(origin + long(r) * count_stride + k)]);
    return {f.bytes(), c.mean_iter};
}

::testing::AssertionResult counts_as_plain(const Request& q, Isa isa) {
    const Counted want = render_counts(q, Isa::Scalar);
    const Counted got = render_counts(q, isa);
    const std::string what = tavrin::testing::describe(q);
    if (std::memcmp(&want.mean_iter, &got.mean_iter, sizeof(double)) != 0)
        return ::testing::AssertionFailure() << "mean_iter " << got.mean_iter << " for " << what;
    for (size_t i = 0; i < want.counts.size(); ++i)
        if (want.counts[i] != got.counts[i])
            return ::testing::AssertionFailure() << "count element " << i << " is " << got.counts[i]
                                                 << " instead of " << want.counts[i] << " for " << what;
    for (size_t i = 0; i < want.escape_bits.size(); ++i)
        if (want.escape_bits[i] != got.escape_bits[i])
            return ::testing::AssertionFailure() << "escape value element " << i << " differs for " << what;

    const tavrin::testing::Rendered wheel = tavrin::testing::render(q, isa);
    const tavrin::testing::Rendered painted = wheel_over(q, got);
    if (std::memcmp(&wheel.mean_iter, &got.mean_iter, sizeof(double)) != 0)
        return ::testing::AssertionFailure() << "mean_iter " << got.mean_iter << " where iTavrin0 has "
                                             << wheel.mean_iter << " for " << what;
    if (wheel.bytes != painted.bytes)
        return ::testing::AssertionFailure() << "the wheel over the counts is not iTavrin0's picture for " << what;
    return ::testing::AssertionSuccess();
}

using CountsMatch = tavrin::testing::EachLaneSet;

TEST_P(CountsMatch, SeededRandomRequests) {
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 1500; ++i)
        ASSERT_TRUE(counts_as_plain(tavrin::testing::random_request(rng), GetParam())) << "case " << i;
}

TEST_P(CountsMatch, SeededRandomFormulas) {
    tavrin::testing::FormulaMaker maker(20261221);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(counts_as_plain(tavrin::testing::formula_request(maker.formula(), rng), GetParam()))
            << "case " << i;
}

TEST_P(CountsMatch, BoundaryViewsWithLongOrbits) {
    for (const auto& view : tavrin::testing::kBoundaryViews) {
        SCOPED_TRACE(view.name);
        EXPECT_TRUE(counts_as_plain(tavrin::testing::boundary_request(view), GetParam()));
    }
    std::mt19937_64 rng(1);
    Request q = tavrin::testing::formula_request("((z^3)+(c+(0*z)))", rng);
    q.block.formula_mode = 0;
    q.block.max_iter = 3999;
    q.width = 31, q.height = 9, q.stride = 31;
    q.block.x_min = -0.65, q.block.x_max = -0.55, q.block.y_min = 0.45, q.block.y_max = 0.55;
    EXPECT_TRUE(counts_as_plain(q, GetParam()));
}

// Each way the lanes run a formula (a power of z plus c, plus a part
// without z, any other program) and its escape values, in both modes and
// over a view where most pixels escape after a few steps or many.
TEST_P(CountsMatch, EachFormulaPath) {
    const char* texts[] = {"((z^2)+c)", "((z*z)+c)",        "((z^3)+0.25)",  "((z^2)+(c*c))",
                           "((z^4)+(c*0.5))", "(((z*z)*c)+c)", "(((z^2)+c)/(z-c))"};
    std::mt19937_64 rng(5);
    for (const char* text : texts)
        for (int16_t mode : {0, 1}) {
            Request q = tavrin::testing::formula_request(text, rng);
            q.block.formula_mode = mode;
            q.block.max_iter = 300;
            q.width = 37, q.height = 7, q.stride = 37;
            q.block.x_min = -1.9, q.block.x_max = 0.6, q.block.y_min = -0.2, q.block.y_max = 1.1;
            q.block.c_re = -0.4, q.block.c_im = 0.6;
            EXPECT_TRUE(counts_as_plain(q, GetParam())) << text << " mode " << mode;
        }
}

INSTANTIATE_TEST_SUITE_P(EachSet, CountsMatch, ::testing::ValuesIn(lane_isas()),
                         [](const auto& info) { return std::string(tavrin::simd::isa_name(info.param)); });

// The plain path on its own: either plane may be left out, a selector
// outside its table writes nothing, and the counts are the documented ones.
TEST(Counts, KnownPixelsAndPlanesLeftOut) {
    // Row 0 at y = 0: (-2, 0) fails the first test, (-1, 0) and (0, 0)
    // never escape, (1, 0) escapes after one step.
    render_params b{};
    b.fractal_type = 0, b.power = 2, b.max_iter = 50, b.color_period = 12;
    b.width = 4, b.height = 1, b.stride = 4;
    b.x_min = -2.0, b.x_max = 2.0, b.y_min = 0.0, b.y_max = 1.0;  // x = -2, -1, 0, 1
    uint32_t counts[4] = {};
    float escape[4] = {};
    tavrin_count_planes planes{counts, nullptr, 4, 0};
    iTavrin0_counts(&b, &planes);
    EXPECT_EQ(std::vector<uint32_t>(counts, counts + 4), (std::vector<uint32_t>{1, 51, 51, 2}));
    EXPECT_DOUBLE_EQ(b.mean_iter, (1 + 51 + 51 + 2) / 4.0);

    planes = {nullptr, escape, 0, 4};
    iTavrin0_counts(&b, &planes);
    EXPECT_EQ(escape[1], 51.0f);  // at the bound: the count itself
    EXPECT_EQ(escape[2], 51.0f);
    EXPECT_GE(escape[3], 2.0f);
    EXPECT_LE(escape[3], 3.0f);

    b.fractal_type = 7;
    b.mean_iter = 42.0;
    counts[0] = 9;
    planes = {counts, escape, 4, 4};
    iTavrin0_counts(&b, &planes);
    EXPECT_EQ(b.mean_iter, 42.0);
    EXPECT_EQ(counts[0], 9u);
}

// Escape values are smooth where counts band. A band edge of the wheel is
// where the count steps by one between two flat runs (n n | n+1 n+1 along a
// row); there the escape values must not jump: their step between the two
// middle pixels stays within 4 times the larger step beside it (plus
// 0.05). The counts themselves jump at every such place. Each family with
// a rule of its own is looked at (pearls with |c| < 1 have no band edges
// to speak of: orbits there leave the disc and come back).
TEST(Counts, EscapeValuesHaveNoBandEdges) {
    const struct {
        const char* name;
        int16_t type, power;
        double c_re, c_im, half;
    } kViews[] = {
        {"mandelbrot", 0, 2, 0, 0, 2.0},      {"mandcubed", 0, 3, 0, 0, 1.6},
        {"mandexpo 7", 0, 7, 0, 0, 1.4},      {"julia", 1, 2, -0.8, 0.156, 1.6},
        {"dragon", 2, 2, 1.5, 0.3, 1.6},      {"salamander", 3, 2, 0.6, 0.4, 1.6},
        {"meteors", 4, 2, 0, 0, 3.0},
    };
    constexpr int kSize = 160;
    for (const auto& v : kViews) {
        SCOPED_TRACE(v.name);
        render_params b{};
        b.fractal_type = v.type, b.power = v.power, b.max_iter = 200, b.color_period = 12;
        b.c_re = v.c_re, b.c_im = v.c_im;
        b.width = b.height = kSize;
        b.x_min = -v.half, b.x_max = v.half, b.y_min = -v.half, b.y_max = v.half;
        std::vector<uint32_t> counts(kSize * kSize);
        std::vector<float> escape(kSize * kSize);
        const tavrin_count_planes planes{counts.data(), escape.data(), kSize, kSize};
        iTavrin0_counts(&b, &planes);
        int band_edges = 0, jumps = 0;
        for (int r = 0; r < kSize; ++r)
            for (int k = 1; k + 2 < kSize; ++k) {
                const size_t i = static_cast<size_t>(r) * kSize + k;
                const uint32_t n = counts[i], m = counts[i + 1];
                if (counts[i - 1] != n || counts[i + 2] != m || (m != n + 1 && n != m + 1)) continue;
                ++band_edges;
                const double beside = std::max(std::fabs(escape[i] - escape[i - 1]), std::fabs(escape[i + 2] - escape[i + 1]));
                if (std::fabs(escape[i + 1] - escape[i]) > 4.0 * beside + 0.05) ++jumps;
            }
        EXPECT_GT(band_edges, 300);
        EXPECT_LE(jumps, band_edges / 100) << jumps << " jumps at " << band_edges << " band edges";
        for (size_t i = 0; i < counts.size(); ++i) {
            EXPECT_LE(escape[i], static_cast<float>(counts[i]) + 33.0f);
            EXPECT_GE(escape[i], static_cast<float>(counts[i]) - 1.0f);
        }
    }
}

// The values depend on the request alone: blocks rendered at the same
// time on several threads give the bits of one rendered alone.
TEST(Counts, SameOnEveryThread) {
    auto render_on_this_thread = [](std::vector<float>* escape, std::vector<uint32_t>* counts) {
        for (int16_t type : {int16_t{0}, int16_t{4}, int16_t{6}}) {
            render_params b{};
            b.fractal_type = type, b.power = 2, b.max_iter = 300, b.color_period = 12;
            b.width = 40, b.height = 30;
            b.x_min = -1.9, b.x_max = 0.7, b.y_min = -1.2, b.y_max = 1.2;
            std::strcpy(b.formula_text, "((z*z)+(c/(z+i)))");
            const size_t at = escape->size();
            escape->resize(at + 40 * 30);
            counts->resize(at + 40 * 30);
            const tavrin_count_planes planes{counts->data() + at, escape->data() + at, 40, 40};
            iTavrin0_counts(&b, &planes);
        }
    };
    std::vector<float> want_escape;
    std::vector<uint32_t> want_counts;
    render_on_this_thread(&want_escape, &want_counts);
    std::vector<std::vector<float>> escapes(4);
    std::vector<std::vector<uint32_t>> counts(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(render_on_this_thread, &escapes[t], &counts[t]);
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(counts[t], want_counts);
        EXPECT_EQ(std::memcmp(escapes[t].data(), want_escape.data(), want_escape.size() * sizeof(float)), 0);
    }
}

// The logarithm the escape values use, against the library's.
TEST(Counts, PortableLogarithm) {
    for (double x : {1.0, 1.5, 2.0, 3.999, 4.0, 65536.0, 1e-300, 1e300, 0.7071, 1.4142, 123.456})
        EXPECT_NEAR(tavrin::portable_log2(x), std::log2(x), 4e-15 * std::max(1.0, std::fabs(std::log2(x)))) << x;
}

}  // namespace
