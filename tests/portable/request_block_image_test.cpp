// The request block as a host lays it out: raw bytes at the documented
// offsets, in the machine's byte order, rendered through. On 32-bit
// big-endian PowerPC this is the module's own layout: 88 fixed bytes, plane
// addresses of 4 bytes, the formula text at 88. With 8-byte pointers the
// same test checks the wider layout of the public header.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reference_requests.h"
#include "tavrin.h"

namespace tavrin::portable {
namespace {

#if defined(__powerpc__) && !defined(__powerpc64__)
static_assert(std::endian::native == std::endian::big, "the PowerPC target is big-endian");
static_assert(sizeof(void*) == 4, "the PowerPC target has 32-bit addresses");
static_assert(offsetof(render_params, formula_text) == 88, "the fixed part is 88 bytes");
#endif

constexpr bool kBigEndian = std::endian::native == std::endian::big;
constexpr size_t kAddress = sizeof(void*);

constexpr size_t by_width(size_t four, size_t eight) { return kAddress == 4 ? four : eight; }

// The offsets as documented, written out here rather than taken from the
// structure, so that the structure is checked against them.
constexpr size_t kXMin = 0, kYMin = 8, kXMax = 16, kYMax = 24, kCRe = 32, kCIm = 40;
constexpr size_t kMeanIter = 48, kRed = 56;
constexpr size_t kGreen = by_width(60, 64), kBlue = by_width(64, 72);
constexpr size_t kFractalType = by_width(68, 80), kFormulaMode = by_width(70, 82);
constexpr size_t kPower = by_width(72, 84), kMaxIter = by_width(74, 86);
constexpr size_t kShiftEven = by_width(76, 88), kShiftOdd = by_width(78, 90);
constexpr size_t kColorPeriod = by_width(80, 92), kWidth = by_width(82, 94);
constexpr size_t kHeight = by_width(84, 96), kStride = by_width(86, 98);
constexpr size_t kFormulaText = by_width(88, 100);

// A request block's bytes, each value encoded by shifts in the machine's
// byte order: nothing here relies on the compiler's own layout.
class BlockImage {
public:
    BlockImage() { bytes_.fill(0); }

    void put_double(size_t at, double value) { put_bits(at, std::bit_cast<uint64_t>(value), 8); }
    void put_int16(size_t at, int16_t value) { put_bits(at, static_cast<uint16_t>(value), 2); }
    void put_address(size_t at, const unsigned char* p) {
        put_bits(at, reinterpret_cast<uintptr_t>(p), kAddress);
    }
    void put_text(const char* text) { std::memcpy(&bytes_[kFormulaText], text, std::strlen(text) + 1); }
    double get_double(size_t at) const { return std::bit_cast<double>(get_bits(at, 8)); }

    render_params block() const {
        render_params p;
        std::memcpy(&p, bytes_.data(), sizeof p);
        return p;
    }
    void take(const render_params& p) { std::memcpy(bytes_.data(), &p, sizeof p); }
    const std::array<unsigned char, sizeof(render_params)>& bytes() const { return bytes_; }

private:
    void put_bits(size_t at, uint64_t bits, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = 8 * (kBigEndian ? width - 1 - i : i);
            bytes_[at + i] = static_cast<unsigned char>(bits >> shift);
        }
    }
    uint64_t get_bits(size_t at, size_t width) const {
        uint64_t bits = 0;
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = 8 * (kBigEndian ? width - 1 - i : i);
            bits |= static_cast<uint64_t>(bytes_[at + i]) << shift;
        }
        return bits;
    }

    std::array<unsigned char, sizeof(render_params)> bytes_;
};

// Big-endian bytes as written by hand, reversed on a little-endian machine.
std::vector<unsigned char> in_machine_order(std::vector<unsigned char> big_endian) {
    if (!kBigEndian) std::reverse(big_endian.begin(), big_endian.end());
    return big_endian;
}

std::vector<unsigned char> slice(const BlockImage& image, size_t at, size_t width) {
    return {image.bytes().begin() + static_cast<ptrdiff_t>(at),
            image.bytes().begin() + static_cast<ptrdiff_t>(at + width)};
}

TEST(RequestBlockImage, EncodesDoublesAndShortsAsIeeeAndTwosComplement) {
    BlockImage image;
    image.put_double(kXMin, -2.5);
    image.put_double(kCIm, 0.1);
    image.put_int16(kPower, -3);
    image.put_int16(kMaxIter, 0x1234);
    EXPECT_EQ(slice(image, kXMin, 8), in_machine_order({0xC0, 0x04, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(image, kCIm, 8), in_machine_order({0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}));
    EXPECT_EQ(slice(image, kPower, 2), in_machine_order({0xFF, 0xFD}));
    EXPECT_EQ(slice(image, kMaxIter, 2), in_machine_order({0x12, 0x34}));
}

TEST(RequestBlockImage, EveryFieldIsReadFromItsDocumentedBytes) {
    unsigned char r = 0, g = 0, b = 0;
    BlockImage image;
    image.put_double(kXMin, -2.25);
    image.put_double(kYMin, -1.5);
    image.put_double(kXMax, 0.75);
    image.put_double(kYMax, 1.5);
    image.put_double(kCRe, -0.8);
    image.put_double(kCIm, 0.156);
    image.put_double(kMeanIter, 12.5);
    image.put_address(kRed, &r);
    image.put_address(kGreen, &g);
    image.put_address(kBlue, &b);
    image.put_int16(kFractalType, 6);
    image.put_int16(kFormulaMode, 1);
    image.put_int16(kPower, -300);
    image.put_int16(kMaxIter, 32767);
    image.put_int16(kShiftEven, 2);
    image.put_int16(kShiftOdd, -4);
    image.put_int16(kColorPeriod, 258);
    image.put_int16(kWidth, 513);
    image.put_int16(kHeight, 7);
    image.put_int16(kStride, -1030);
    image.put_text("((z*z)+c)");

    const render_params p = image.block();
    EXPECT_EQ(p.x_min, -2.25);
    EXPECT_EQ(p.y_min, -1.5);
    EXPECT_EQ(p.x_max, 0.75);
    EXPECT_EQ(p.y_max, 1.5);
    EXPECT_EQ(p.c_re, -0.8);
    EXPECT_EQ(p.c_im, 0.156);
    EXPECT_EQ(p.mean_iter, 12.5);
    EXPECT_EQ(p.red, &r);
    EXPECT_EQ(p.green, &g);
    EXPECT_EQ(p.blue, &b);
    EXPECT_EQ(p.fractal_type, 6);
    EXPECT_EQ(p.formula_mode, 1);
    EXPECT_EQ(p.power, -300);
    EXPECT_EQ(p.max_iter, 32767);
    EXPECT_EQ(p.shift_even, 2);
    EXPECT_EQ(p.shift_odd, -4);
    EXPECT_EQ(p.color_period, 258);
    EXPECT_EQ(p.width, 513);
    EXPECT_EQ(p.height, 7);
    EXPECT_EQ(p.stride, -1030);
    EXPECT_STREQ(p.formula_text, "((z*z)+c)");
}

// Renders a reference request through a block built from raw bytes and
// compares planes and mean with the same request built field by field.
class RenderThroughImage : public ::testing::TestWithParam<ReferenceRequest> {};

TEST_P(RenderThroughImage, GivesTheImageOfTheSameRequestBuiltByName) {
    const ReferenceRequest& q = GetParam();
    const Rendering want = render(q);

    testing::BlockFixture f(q.width, q.height, stride_of(q));

    BlockImage image;
    image.put_double(kXMin, q.region.x_min);
    image.put_double(kYMin, q.region.y_min);
    image.put_double(kXMax, q.region.x_max);
    image.put_double(kYMax, q.region.y_max);
    image.put_double(kCRe, q.c_re);
    image.put_double(kCIm, q.c_im);
    image.put_double(kMeanIter, -1.0);
    image.put_address(kRed, f.block().red);
    image.put_address(kGreen, f.block().green);
    image.put_address(kBlue, f.block().blue);
    image.put_int16(kFractalType, q.fractal_type);
    image.put_int16(kFormulaMode, q.formula_mode);
    image.put_int16(kPower, q.power);
    image.put_int16(kMaxIter, q.max_iter);
    image.put_int16(kShiftEven, q.shift_even);
    image.put_int16(kShiftOdd, q.shift_odd);
    image.put_int16(kColorPeriod, q.color_period);
    image.put_int16(kWidth, q.width);
    image.put_int16(kHeight, q.height);
    image.put_int16(kStride, static_cast<int16_t>(stride_of(q)));
    image.put_text(q.formula_text);
    const BlockImage before = image;

    render_params block = image.block();
    iTavrin0(&block);
    image.take(block);

    EXPECT_EQ(image.get_double(kMeanIter), want.mean_iter);
    EXPECT_EQ(f.bytes(), want.planes);
    for (size_t i = 0; i < image.bytes().size(); ++i) {
        if (i >= kMeanIter && i < kMeanIter + 8) continue;
        EXPECT_EQ(image.bytes()[i], before.bytes()[i]) << "byte " << i << " of the block was written";
    }
}

// Small requests of several families, one reading its formula text at the
// end of the fixed part; the reference table covers every family.
const ReferenceRequest kImageRequests[] = {
    {"mandelbrot", 0, 2, 100, kWholeSet, 0.0, 0.0, 13, 9, 1, 2, 7},
    {"juliaexpo_7", 1, 7, 80, kUnitSquare, 0.55, 0.48, 11, 10, 0, 3, 5, 0, "", true},
    {"pearls", 5, 0, 60, {-2.0, -2.0, 2.0, 2.0}, 0.7, 0.5, 9, 12},
    {"formula", 6, 3, 60, kUnitSquare, 0.3, 0.2, 10, 9, 0, 0, 12, 1, "((z^n)+(c*0.5))"},
};

INSTANTIATE_TEST_SUITE_P(Families, RenderThroughImage, ::testing::ValuesIn(kImageRequests),
                         [](const ::testing::TestParamInfo<ReferenceRequest>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavrin::portable
