// The colour stage: each sample's count and escape value turned into RGB on
// a palette's gradient, for every engine alike (the module's counts entry
// point, the deep engine), after the numbers and before the file. The
// wheel stays the module's own: a wheel picture never passes here.
//
// Smooth colouring: an escaping sample of escape value v lies at
// p = frac((v + offset) / span) along one turn of the gradient (mirrored
// gradients run up in the first half and back down in the second); its
// colour is the gradient's at the middle of the 1/4096 of the turn that p
// falls in, each channel the two stops around it blended linearly and
// rounded. A sample whose count reaches the iteration bound gets the
// palette's inside colour.
//
// Equalised (histogram) palettes: with H(n) the share of the picture's
// escaping samples whose count is below n, a sample of count n and escape
// value v lies at p = H(n) + f * (H(n + 1) - H(n)), f = v - n held within
// [0, 1], along one run of the gradient (the first half of a mirrored
// turn): each colour covers about as much of the picture as any other, and
// p is continuous where v is. Every step is a double operation on the
// sample's own numbers, so the bytes depend on neither tiles nor threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "settings/palette.h"

namespace tavrin::host {

class ColourStage {
public:
    // `bound`: the iteration bound; counts at or above it are inside.
    ColourStage(const Palette& palette, int bound);

    // n samples: counts and (where not null) escape values, colours into
    // three planes. Without escape values the counts are the values, as
    // an engine that has only counts gives them (bands at each count).
    void paint(const uint32_t* counts, const float* values, size_t n, unsigned char* red, unsigned char* green,
               unsigned char* blue) const;
    // The same, three bytes a sample, interleaved.
    void paint_rgb(const uint32_t* counts, const float* values, size_t n, unsigned char* rgb) const;

    // The colour at one escape value, 0xRRGGBB.
    uint32_t colour_of(uint32_t count, float value) const;

    // For an equalised palette: histogram[n] samples of the whole picture
    // have count n (n below the bound). Until given, the palette turns.
    void equalise(const std::vector<uint64_t>& histogram);

    static constexpr int kSteps = 4096;  // entries of one turn's table

private:
    int entry(uint32_t count, double value) const;

    std::vector<unsigned char> table_;  // kSteps x RGB
    unsigned char inside_[3];
    double span_, offset_;
    uint32_t bound_;
    std::vector<double> shares_;  // H(0) .. H(bound) of an equalised palette, else empty
    int run_;                     // table entries of one run of the gradient
};

}  // namespace tavrin::host
