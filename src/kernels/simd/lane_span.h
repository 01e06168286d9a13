// Lanes of pixels iterated together, for the translation unit of one
// instruction set (included only there, compiled with that set's flags).
//
// Each chain is one vector of W pixels; C chains run side by side so their
// independent steps hide each other's latency. A lane that has escaped
// stops counting while the others go on; every few steps the lanes whose
// pixel is done hand in its count and take the span's next pixels. Each
// lane does exactly the scalar arithmetic of its pixel, so counts match
// the plain path bit for bit.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "escape_count.h"
#include "simd/builtin_spans.h"

namespace tavrin::simd {

inline constexpr int lane_width(Isa isa) { return isa == Isa::Avx512 ? 8 : isa == Isa::Avx2 ? 4 : 2; }

// Independent vectors in flight per thread: enough to cover a step's
// latency, few enough to stay in registers.
inline constexpr int chains(Isa) { return 4; }

// Steps taken between two looks at which lanes are done. A done lane idles
// until the next look; a longer run saves looking.
inline constexpr int kStepsPerLook = 8;

template <int W>
struct LaneTypes {
    typedef double V __attribute__((vector_size(8 * W)));
    typedef int64_t M __attribute__((vector_size(8 * W)));  // lane masks (0 or -1) and counts
};

template <int W>
struct Lanes {
    using V = typename LaneTypes<W>::V;
    using M = typename LaneTypes<W>::M;

    static constexpr uint32_t all = (1u << W) - 1;

    // Bit i set where lane i of m is -1.
    static uint32_t bits(M m) {
#if defined(__AVX512F__)
        if constexpr (W == 8) return _mm512_test_epi64_mask((__m512i)m, (__m512i)m);
#endif
#if defined(__AVX__)
        if constexpr (W == 4) return static_cast<uint32_t>(_mm256_movemask_pd((__m256d)m));
#endif
        if constexpr (W == 2) return static_cast<uint32_t>(_mm_movemask_pd((__m128d)m));
        uint32_t b = 0;
        for (int i = 0; i < W; ++i) b |= (m[i] != 0 ? 1u : 0u) << i;
        return b;
    }

    // -1 in lane i where bit i is set, 0 elsewhere.
    static M mask(uint32_t b) {
        M lane_bit;
        for (int i = 0; i < W; ++i) lane_bit[i] = int64_t{1} << i;
        return (lane_bit & static_cast<int64_t>(b)) != 0;
    }

    // `old` with the lanes named by `take` replaced, in lane order, by
    // src[0], src[1], ...; src holds W readable values.
    static V expand(const double* src, uint32_t take, V old) {
#if defined(__AVX512F__)
        if constexpr (W == 8) return (V)_mm512_mask_expandloadu_pd((__m512d)old, take, src);
#endif
        V loaded;
        std::memcpy(&loaded, src, sizeof loaded);
#if defined(__clang__)
        // Clang has no shuffle with a run-time mask: the same lanes, one by one.
        V gathered = old;
        for (int i = 0; i < W; ++i) {
            if (take & (1u << i)) gathered[i] = loaded[kRank[take][i]];
        }
        return gathered;
#else
        M rank;
        for (int i = 0; i < W; ++i) rank[i] = kRank[take][i];
        return mask(take) ? __builtin_shuffle(loaded, rank) : old;
#endif
    }

private:
    // kRank[b][i]: how many lanes below lane i bit pattern b names.
    struct RankTable {
        int64_t r[1u << W][W];
        constexpr RankTable() : r{} {
            for (uint32_t b = 0; b < (1u << W); ++b)
                for (int i = 0; i < W; ++i) r[b][i] = __builtin_popcount(b & ((1u << i) - 1));
        }
        constexpr const int64_t* operator[](uint32_t b) const { return r[b]; }
    };
    static constexpr RankTable kRank{};
};

// The counts of the points (xs[k], ys[k]), k < count, W lanes per chain.
template <int W, int C, Parameter P, class Step>
void lane_span(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
               uint32_t count, uint32_t max_iter, uint32_t* counts) {
    using L = Lanes<W>;
    using V = typename L::V;
    using M = typename L::M;

    const V four = V{} + 4.0;
    const V fixed_re = V{} + c_re;
    const V fixed_im = V{} + c_im;
    // A lane is done once it fails the test or its count passes max_iter;
    // the count it hands in is capped at max_iter + 1, so running on past
    // the bound between looks changes nothing.
    const M bound = M{} + static_cast<int64_t>(max_iter);
    const int64_t cap = static_cast<int64_t>(max_iter) + 1;

    V zr[C], zi[C], cr[C], ci[C];
    M n[C], live[C];
    uint32_t held[C];      // lanes that carry a pixel
    uint32_t pixel[C][W];  // which one
    for (int c = 0; c < C; ++c) {
        zr[c] = zi[c] = cr[c] = ci[c] = V{};
        n[c] = live[c] = M{};
        held[c] = 0;
    }

    uint32_t next = 0;
    for (;;) {
        uint32_t busy = 0;
#pragma GCC unroll 16
        for (int c = 0; c < C; ++c) {
            const uint32_t finished = held[c] & ~L::bits(live[c] & (n[c] <= bound));
            uint32_t take = next < count ? (L::all & ~held[c]) | finished : 0;
            if ((finished | take) != 0) {
                const M nc = n[c];
                for (uint32_t f = finished; f != 0; f &= f - 1) {
                    const int i = __builtin_ctz(f);
                    counts[pixel[c][i]] = static_cast<uint32_t>(nc[i] < cap ? nc[i] : cap);
                }
                const uint32_t left = count - next;
                while (static_cast<uint32_t>(__builtin_popcount(take)) > left)
                    take &= ~(1u << (31 - __builtin_clz(take)));
                if (take != 0) {
                    const double* sx = xs + next;
                    const double* sy = ys + next;
                    double tail_x[W] = {}, tail_y[W] = {};
                    if (left < static_cast<uint32_t>(W)) {
                        std::memcpy(tail_x, sx, left * sizeof(double));
                        std::memcpy(tail_y, sy, left * sizeof(double));
                        sx = tail_x;
                        sy = tail_y;
                    }
                    const M fresh = L::mask(take);
                    zr[c] = L::expand(sx, take, zr[c]);
                    zi[c] = L::expand(sy, take, zi[c]);
                    if constexpr (P == Parameter::Pixel) {
                        cr[c] = fresh ? zr[c] : cr[c];
                        ci[c] = fresh ? zi[c] : ci[c];
                    }
                    n[c] = fresh ? M{} + 1 : n[c];
                    live[c] |= fresh;
                    for (uint32_t t = take; t != 0; t &= t - 1) pixel[c][__builtin_ctz(t)] = next++;
                }
                held[c] = (held[c] & ~finished) | take;
            }
            busy |= held[c];
        }
        if (busy == 0) return;

#pragma GCC unroll 16
        for (int s = 0; s < kStepsPerLook; ++s) {
#pragma GCC unroll 16
            for (int c = 0; c < C; ++c) {
                const V a = zr[c] * zr[c];
                const V b = zi[c] * zi[c];
                live[c] &= (a + b < four);
                n[c] -= live[c];
                if constexpr (P == Parameter::Pixel) {
                    step(zr[c], zi[c], a, b, cr[c], ci[c]);
                } else {
                    step(zr[c], zi[c], a, b, fixed_re, fixed_im);
                }
            }
        }
    }
}

template <Isa I, Parameter P, class Step>
SpanFn<Step> isa_span() {
    return &lane_span<lane_width(I), chains(I), P, Step>;
}

}  // namespace tavrin::simd
