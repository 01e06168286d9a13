// Lanes of pixels iterated together, for the units of one instruction set
// (included only there, compiled with that set's flags, which name the set:
// TAVRIN_LANE_SET and TAVRIN_LANE_ISA). Everything here lives in the set's
// own namespace, so code built for one set can never stand in for
// another's at link time.
//
// Each chain is one vector of W pixels; C chains run side by side so their
// independent steps hide each other's latency. A lane that has escaped
// stops counting while the others go on; every K steps the lanes whose
// pixel is done log its count and take the span's next pixels, with
// expand and compress shuffles rather than lane-by-lane moves. Each lane
// does exactly the scalar arithmetic of its pixel, so counts match the
// plain path bit for bit.
//
// The iterator is generic over a stepper, which advances every chain by a
// number of steps (the escape test, the count, the step); PointSteps runs
// a step written for one point, chain by chain. A layer with steps of
// another shape brings its own stepper and its own span() specialisation.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/broadcast.h"
#include "kernels/escape_count.h"
#include "kernels/simd/isa.h"
#include "kernels/simd/lane_sets.h"
#include "kernels/smooth_fraction.h"

#if !defined(TAVRIN_LANE_SET) || !defined(TAVRIN_LANE_ISA)
#error "lane_span.h belongs in a unit built by tavrin_lane_units()"
#endif

namespace tavrin::simd::TAVRIN_LANE_SET {

inline constexpr Isa kIsa = Isa::TAVRIN_LANE_ISA;

inline constexpr int kWidth = kIsa == Isa::Avx512 ? 8 : kIsa == Isa::Avx2 ? 4 : 2;

// Independent vectors in flight per thread: enough to cover a step's
// latency, few enough to stay in registers.
inline constexpr int kChains = 4;

// Steps taken between two looks at which lanes are done. A done lane idles
// until the next look; a longer run saves looking. Measured on every set,
// 8 beats 4, 16 and 32.
inline constexpr int kStepsPerLook = 8;

// Steps between two looks for cycles: a longer gap keeps the check's cost
// on escaping pixels small (about 6% here), a shorter one stops interior
// orbits sooner. SSE2 has no 64-bit compare, so its check costs more and
// runs less often.
inline constexpr int kStepsPerCycleLook = kIsa == Isa::Sse2 ? 64 : 16;

template <int W>
struct LaneTypes {
    typedef double V __attribute__((vector_size(8 * W)));
    typedef int64_t M __attribute__((vector_size(8 * W)));  // lane masks (0 or -1), counts, indices
};

// What the lanes of W doubles need beyond arithmetic. With AVX-512 the
// running lanes are a mask register and expanding and compressing are
// single instructions; narrower sets use vector masks and shuffles from
// small tables.
template <int W>
struct Lanes {
    using V = typename LaneTypes<W>::V;
    using M = typename LaneTypes<W>::M;
    static constexpr uint32_t all = (1u << W) - 1;

#if defined(__AVX512F__)
    static constexpr bool kMaskRegisters = W == 8;
    struct MaskLive { __mmask8 k; };
#else
    static constexpr bool kMaskRegisters = false;
    struct MaskLive {};
#endif
    struct VectorLive { M m; };
    using Live = std::conditional_t<kMaskRegisters, MaskLive, VectorLive>;

    static M splat(int64_t x) { return M{} + x; }

    static M iota() {
        M m;
        for (int i = 0; i < W; ++i) m[i] = i;
        return m;
    }

    // v in the lanes named by b, 0 elsewhere.
    static M select(uint32_t b, M v) {
#if defined(__AVX512F__)
        if constexpr (W == 8) return (M)_mm512_maskz_mov_epi64(static_cast<__mmask8>(b), (__m512i)v);
#endif
        return mask(b) & v;
    }

    // -1 in lane i where bit i is set, 0 elsewhere.
    static M mask(uint32_t b) {
        M lane_bit;
        for (int i = 0; i < W; ++i) lane_bit[i] = int64_t{1} << i;
        return (lane_bit & static_cast<int64_t>(b)) != 0;
    }

    static uint32_t bits(M m) {
#if defined(__AVX__)
        if constexpr (W == 4) return static_cast<uint32_t>(_mm256_movemask_pd((__m256d)m));
#endif
        if constexpr (W == 2) return static_cast<uint32_t>(_mm_movemask_pd((__m128d)m));
        uint32_t b = 0;
        for (int i = 0; i < W; ++i) b |= (m[i] != 0 ? 1u : 0u) << i;
        return b;
    }

    static uint32_t bits(Live live) {
        if constexpr (kMaskRegisters) return live.k;
        else return bits(live.m);
    }

    // Bit i set where a[i] and b[i] have the same bits (so +0 and -0 differ).
    static uint32_t same(V a, V b) {
#if defined(__AVX512F__)
        if constexpr (W == 8) return _mm512_cmpeq_epi64_mask((__m512i)a, (__m512i)b);
#endif
        return bits((M)a == (M)b);
    }

    // Bit i set where n[i] <= bound[i].
    static uint32_t at_most(M n, M bound) {
#if defined(__AVX512F__)
        if constexpr (W == 8) return _mm512_cmple_epi64_mask((__m512i)n, (__m512i)bound);
#endif
        return bits(n <= bound);
    }

    static Live live_lanes(uint32_t b) {
        if constexpr (kMaskRegisters) return Live{static_cast<__mmask8>(b)};
        else return Live{mask(b)};
    }

    // The lanes of `live` that pass the escape test sum < 4.
    static Live still_inside(Live live, V sum, V four) {
#if defined(__AVX512F__)
        if constexpr (kMaskRegisters)
            return Live{_mm512_mask_cmp_pd_mask(live.k, (__m512d)sum, (__m512d)four, _CMP_LT_OQ)};
        else
#endif
            return Live{live.m & (sum < four)};
    }

    // n + 1 in the live lanes.
    static M counted(M n, Live live) {
#if defined(__AVX512F__)
        if constexpr (kMaskRegisters)
            return (M)_mm512_mask_sub_epi64((__m512i)n, live.k, (__m512i)n, (__m512i)splat(-1));
        else
#endif
            return n - live.m;
    }

    // fresh in the live lanes, old elsewhere.
    static V where_live(Live live, V fresh, V old) {
#if defined(__AVX512F__)
        if constexpr (kMaskRegisters) return (V)_mm512_mask_mov_pd((__m512d)old, live.k, (__m512d)fresh);
        else
#endif
            return live.m ? fresh : old;
    }

    template <class T>
    static T blend(uint32_t take, T fresh, T old) {
#if defined(__AVX512F__)
        if constexpr (W == 8)
            return (T)_mm512_mask_mov_epi64((__m512i)old, static_cast<__mmask8>(take), (__m512i)fresh);
#endif
        return mask(take) ? fresh : old;
    }

    // `old` with the lanes named by `take` replaced, in lane order, by the
    // low lanes of `src`.
    template <class T>
    static T expand(T src, uint32_t take, T old) {
#if defined(__AVX512F__)
        if constexpr (W == 8)
            return (T)_mm512_mask_expand_epi64((__m512i)old, static_cast<__mmask8>(take), (__m512i)src);
#endif
        return blend(take, shuffle(src, kTables.expand[take]), old);
    }

    // The lanes named by `b`, in lane order, moved to the low lanes.
    static M compress(M v, uint32_t b) {
#if defined(__AVX512F__)
        if constexpr (W == 8) return (M)_mm512_maskz_compress_epi64(static_cast<__mmask8>(b), (__m512i)v);
#endif
        return shuffle(v, kTables.compress[b]);
    }

    static V load(const double* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        // Kept a plain load: some CPUs run an expand that reads memory as
        // a slow microcoded sequence.
        __asm__("" : "+x"(v));
        return v;
    }

    static void store(int64_t* p, M v) { std::memcpy(p, &v, sizeof v); }

private:
    // Shuffle indices for every bit pattern b of the lanes: expand[b][i] is
    // the number of lanes below i that b names; compress[b] lists the lanes
    // b names, lowest first.
    struct Tables {
        int64_t expand[1u << W][W];
        int64_t compress[1u << W][W];
        constexpr Tables() : expand{}, compress{} {
            for (uint32_t b = 0; b < (1u << W); ++b) {
                int packed = 0;
                for (int i = 0; i < W; ++i) {
                    expand[b][i] = __builtin_popcount(b & ((1u << i) - 1));
                    if (b & (1u << i)) compress[b][packed++] = i;
                }
            }
        }
    };
    static constexpr Tables kTables{};

    // Lane i of the result is lane index[i] of v.
    template <class T>
    static T shuffle(T v, const int64_t* index) {
#if defined(__clang__)
        // Clang has no shuffle with a run-time mask: the same lanes, one by one.
        T out;
        for (int i = 0; i < W; ++i) out[i] = v[index[i]];
        return out;
#else
        M m;
        std::memcpy(&m, index, sizeof m);
        return __builtin_shuffle(v, m);
#endif
    }
};

// The built-in steps, chain by chain: the squares serve both the escape
// test and the step.
template <int W, int C, Parameter P, class Step>
class PointSteps {
    using L = Lanes<W>;
    using V = typename L::V;
    using M = typename L::M;

public:
    PointSteps(const Step& step, double c_re, double c_im)
        : step_(step), fixed_re_(broadcast<V>(c_re)), fixed_im_(broadcast<V>(c_im)) {}

    void run(int count, V* zr, V* zi, M* n, typename L::Live* live, const V* cr, const V* ci) const {
        const V four = broadcast<V>(4.0);
        for (int s = 0; s < count; ++s) {
#pragma GCC unroll 16
            for (int d = 0; d < C; ++d) {
                const V a = zr[d] * zr[d];
                const V b = zi[d] * zi[d];
                live[d] = L::still_inside(live[d], a + b, four);
                n[d] = L::counted(n[d], live[d]);
                if constexpr (P == Parameter::Pixel) step_(zr[d], zi[d], a, b, cr[d], ci[d]);
                else step_(zr[d], zi[d], a, b, fixed_re_, fixed_im_);
            }
        }
    }

private:
    const Step& step_;
    const V fixed_re_, fixed_im_;
};

// The counts of the points (xs[k], ys[k]), k < count: C chains of W lanes,
// each looked at every K steps, advanced by a Stepper. Returns the steps
// the pixels took.
//
// With `stop_cycles`, looks also compare every live lane's z with a point
// its orbit had before, kept at ever longer gaps (Brent's way, so any cycle
// is found once the gap has grown past its length). A live lane has passed the test at every point before its
// current one, the kept point included; a step is a pure function of z and
// the pixel's constants, so a lane whose z has the kept point's bits
// repeats forever and is done with the bound's count.
//
// With kEnds, every escaping pixel's fraction goes to `fraction`. The steps
// stay the counts' own: each look keeps the chains' z and n, and a lane
// done at the next look logs those, from which its escape point is at most
// K steps on. After the span the escaping pixels, packed in the order they
// finished, take those steps and their extra steps in lanes too.
template <int W, int C, int K, Parameter P, class Stepper, class Step, bool kEnds>
TAVRIN_LANE_INLINE uint64_t lane_span_with(const Step& step, const double* xs, const double* ys, double c_re,
                                           double c_im, uint32_t count, uint32_t max_iter, bool stop_cycles,
                                           uint32_t* counts, double degree, double log2_degree, double* fraction) {
    using L = Lanes<W>;
    using V = typename L::V;
    using M = typename L::M;

    const Stepper stepper(step, c_re, c_im);
    const M one = L::splat(1);
    const M iota = L::iota();
    // A lane is done once it fails the test or its count passes max_iter;
    // the count it logs is capped at max_iter + 1, so running on past the
    // bound between looks changes nothing.
    const M bound = L::splat(max_iter);
    const int64_t cap = static_cast<int64_t>(max_iter) + 1;

    // Done pixels in the order they finish: count << 17 | cycle << 16 |
    // index, cycle set where the pixel was stopped in a cycle. The log takes
    // whole vectors, so it has room for one vector beyond the span.
    static_assert(kSpanPixels <= (1u << 16));
    int64_t log[kSpanPixels + 2 * W];
    uint32_t logged = 0;
    // With kEnds: the done pixels' z at the look before, in the log's
    // order, and the steps since in the log's bits 40 and up.
    // (Room for two vectors beyond the span: the fractions take pairs.)
    int64_t log_re[kEnds ? kSpanPixels + 2 * W : 1], log_im[kEnds ? kSpanPixels + 2 * W : 1];
    // With kEnds and the pixel's own c: the escaping pixels' c, packed.
    double esc_cr[kEnds && P == Parameter::Pixel ? kSpanPixels + 2 * W : 1];
    double esc_ci[kEnds && P == Parameter::Pixel ? kSpanPixels + 2 * W : 1];
    constexpr int kSinceShift = 40;
    static_assert(32768 + 2 * K < (1 << (kSinceShift - 17)));
    V look_r[C], look_i[C];  // with kEnds: each chain's z and n at its last look
    M look_n[C];
    const M cycle_flag = L::splat(int64_t{1} << 16);

    V zr[C], zi[C], cr[C], ci[C], kept_r[C], kept_i[C];
    M n[C], pixel[C];
    typename L::Live live[C];
    uint32_t held[C];  // lanes that carry a pixel
    for (int c = 0; c < C; ++c) {
        zr[c] = zi[c] = cr[c] = ci[c] = kept_r[c] = kept_i[c] = V{};
        n[c] = pixel[c] = look_n[c] = M{};
        look_r[c] = look_i[c] = V{};
        live[c] = L::live_lanes(0);
        held[c] = 0;
    }

    // The last W points, then W zeros: lanes that take pixels near the
    // span's end read from here, never beyond the span.
    double tail_x[2 * W], tail_y[2 * W];
    for (int j = 0; j < 2 * W; ++j) {
        const int64_t k = static_cast<int64_t>(count) - W + j;
        const bool inside = k >= 0 && k < static_cast<int64_t>(count);
        tail_x[j] = inside ? xs[k] : 0.0;
        tail_y[j] = inside ? ys[k] : 0.0;
    }

    // Cycles are looked for at every kCycleLooks-th look, which keeps their
    // cost on escaping pixels small. A lane keeps its z when it takes its
    // pixel and then at its cycle looks 0, 1, 2, 4, 8 ... A running lane has
    // counted every step since it took its pixel, K between two looks, so
    // (n - 1) / (kCycleLooks K) numbers its cycle looks one by one.
    constexpr uint32_t kCycleLooks = K < kStepsPerCycleLook ? kStepsPerCycleLook / K : 1;
    static_assert((K & (K - 1)) == 0);
    constexpr int kAgeShift = __builtin_ctz(K * kCycleLooks);
    auto keep = [&](int c) __attribute__((always_inline)) {
        const M age = (n[c] - one) >> kAgeShift;
        const M due = (age & (age - one)) == 0;
        kept_r[c] = due ? zr[c] : kept_r[c];
        kept_i[c] = due ? zi[c] : kept_i[c];
    };

    uint32_t next = 0;
    // Logs the done lanes of chain c and gives the free ones the next
    // pixels; nothing to do is the common case and costs one branch.
    auto look = [&](int c, bool cycle_look) __attribute__((always_inline)) {
        const uint32_t running = L::bits(live[c]);
        const uint32_t cycled =
            cycle_look ? running & L::same(zr[c], kept_r[c]) & L::same(zi[c], kept_i[c]) : 0;
        if (cycle_look) keep(c);
        const uint32_t finished = held[c] & (~(running & L::at_most(n[c], bound)) | cycled);
        if (finished == 0 && (held[c] == L::all || next == count)) return;
        M flags = (n[c] << 17) | pixel[c] | L::select(cycled, cycle_flag);
        if constexpr (kEnds) {
            flags |= (n[c] - look_n[c]) << kSinceShift;
            L::store(log_re + logged, L::compress((M)look_r[c], finished));
            L::store(log_im + logged, L::compress((M)look_i[c], finished));
        }
        L::store(log + logged, L::compress(flags, finished));
        logged += static_cast<uint32_t>(__builtin_popcount(finished));

        const uint32_t left = count - next;
        uint32_t take = (L::all & ~held[c]) | finished;
        const bool near_end = left < static_cast<uint32_t>(W);
        if (near_end) {
            // The lowest lanes take what is left; the points come from the
            // tail copy, so nothing beyond the span is read.
            while (static_cast<uint32_t>(__builtin_popcount(take)) > left)
                take &= ~(1u << (31 - __builtin_clz(take)));
        }
        const double* sx = near_end ? tail_x + W - left : xs + next;
        const double* sy = near_end ? tail_y + W - left : ys + next;
        zr[c] = L::expand(L::load(sx), take, zr[c]);
        zi[c] = L::expand(L::load(sy), take, zi[c]);
        if constexpr (P == Parameter::Pixel) {
            cr[c] = L::blend(take, zr[c], cr[c]);
            ci[c] = L::blend(take, zi[c], ci[c]);
        }
        if (stop_cycles) {
            kept_r[c] = L::blend(take, zr[c], kept_r[c]);
            kept_i[c] = L::blend(take, zi[c], kept_i[c]);
        }
        n[c] = L::blend(take, one, n[c]);
        pixel[c] = L::expand(iota + static_cast<int64_t>(next), take, pixel[c]);
        // Lanes that finished without taking a pixel stop running too.
        live[c] = L::live_lanes((running & ~finished) | take);
        next += static_cast<uint32_t>(__builtin_popcount(take));
        held[c] = (held[c] & ~finished) | take;
    };

    for (uint32_t round = 0;; ++round) {
        const bool cycle_look = stop_cycles && round % kCycleLooks == 0;
#pragma GCC unroll 16
        for (int c = 0; c < C; ++c) {
            look(c, cycle_look);
            if constexpr (kEnds) look_r[c] = zr[c], look_i[c] = zi[c], look_n[c] = n[c];
        }
        stepper.run(K, zr, zi, n, live, cr, ci);
        uint32_t busy = 0;
        for (int c = 0; c < C; ++c) busy |= held[c];
        if (busy == 0) break;
    }

    uint64_t steps = 0;
    uint32_t escaped = 0;  // with kEnds: the escaping pixels, packed in the log's front
    for (uint32_t j = 0; j < logged; ++j) {
        const int64_t n_done = (log[j] >> 17) & ((int64_t{1} << (kSinceShift - 17)) - 1);
        const int64_t n_final = n_done < cap ? n_done : cap;
        const uint32_t n_kept = static_cast<uint32_t>((log[j] & (int64_t{1} << 16)) ? cap : n_final);
        counts[log[j] & 0xffff] = n_kept;
        steps += static_cast<uint64_t>(n_final - 1);
        if constexpr (kEnds) {
            if (n_kept < max_iter) {
                const int64_t k = log[j] & 0xffff;
                log[escaped] = log[j];
                log_re[escaped] = log_re[j];
                log_im[escaped] = log_im[j];
                if constexpr (P == Parameter::Pixel) esc_cr[escaped] = xs[k], esc_ci[escaped] = ys[k];
                ++escaped;
            }
        }
    }
    if constexpr (kEnds) {
        // Two registers' worth of pixels at a time, so that two chains of
        // the fraction's dependent steps overlap. The lanes past the last
        // escaping pixel take a point with no fraction, and their results
        // are dropped.
        using F = V;
        using FM = smooth_detail::Mask<F>;
        constexpr uint32_t kF = W;
        for (uint32_t i = 0; i < kF; ++i) {
            log[escaped + i] = 0;
            log_re[escaped + i] = log_im[escaped + i] = 0;
            if constexpr (P == Parameter::Pixel) esc_cr[escaped + i] = esc_ci[escaped + i] = 0.0;
        }
        const F fixed_re = broadcast<F>(c_re), fixed_im = broadcast<F>(c_im);
        // Pipelined: each round takes one vector's steps and the previous
        // vector's logarithms, two chains of dependent work that overlap.
        SmoothEnd<F> ended{};
        for (uint32_t j = 0; j < escaped + kF; j += kF) {
            SmoothEnd<F> ending{};
            if (j < escaped) {
                F zr, zi, pr = fixed_re, pi = fixed_im;
                std::memcpy(&zr, log_re + j, sizeof zr);
                std::memcpy(&zi, log_im + j, sizeof zi);
                if constexpr (P == Parameter::Pixel) {
                    std::memcpy(&pr, esc_cr + j, sizeof pr);
                    std::memcpy(&pi, esc_ci + j, sizeof pi);
                }
                FM flags;
                std::memcpy(&flags, log + j, sizeof flags);
                const FM since = flags >> kSinceShift;
                const auto& these = steps_for(step, pr, pi);
                // From the look before to the escape point: the counted steps.
                for (int s = 0; s < K; ++s) {
                    const FM go = since > s;
                    if (!smooth_detail::any<F>(go)) break;
                    F nr = zr, ni = zi;
                    these(nr, ni, zr * zr, zi * zi, pr, pi);
                    zr = go ? nr : zr;
                    zi = go ? ni : zi;
                }
                ending = smooth_steps(these, zr, zi, pr, pi);
            }
            if (j > 0) {
                const F f = smooth_rules(ended, degree, log2_degree);
                const uint32_t at = j - kF;
                const uint32_t here = escaped - at < kF ? escaped - at : kF;
                for (uint32_t i = 0; i < here; ++i) fraction[log[at + i] & 0xffff] = f[i];
            }
            ended = ending;
        }
    }
    return steps;
}

template <int W, int C, int K, Parameter P, class Stepper, class Step>
uint64_t lane_span(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                   uint32_t count, uint32_t max_iter, bool stop_cycles, uint32_t* counts) {
    return lane_span_with<W, C, K, P, Stepper, Step, false>(step, xs, ys, c_re, c_im, count, max_iter,
                                                            stop_cycles, counts, 0.0, 0.0, nullptr);
}

template <int W, int C, int K, Parameter P, class Stepper, class Step>
uint64_t lane_span_ends(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                        uint32_t count, uint32_t max_iter, bool stop_cycles, uint32_t* counts, double degree,
                        double log2_degree, double* fraction) {
    return lane_span_with<W, C, K, P, Stepper, Step, true>(step, xs, ys, c_re, c_im, count, max_iter,
                                                           stop_cycles, counts, degree, log2_degree, fraction);
}

// This set's iterator with a stepper of C chains.
template <class Stepper, int C, Parameter P, class Step>
SpanFn<Step> span_with() {
    return &lane_span<kWidth, C, kStepsPerLook, P, Stepper, Step>;
}

// The iterator of a built-in step; other steps specialise it.
template <Parameter P, class Step>
SpanFn<Step> span() {
    return span_with<PointSteps<kWidth, kChains, P, Step>, kChains, P, Step>();
}

// The same with the escape fractions, for the steps PointSteps runs.
template <Parameter P, class Step>
EndSpanFn<Step> span_ends() {
    return &lane_span_ends<kWidth, kChains, kStepsPerLook, P, PointSteps<kWidth, kChains, P, Step>, Step>;
}

}  // namespace tavrin::simd::TAVRIN_LANE_SET
