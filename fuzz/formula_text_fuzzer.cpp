// Arbitrary formula texts, arbitrary z and c: the preparation, then a few
// steps of the evaluator; or arbitrary bytes written straight into `form`,
// as a host may do, then the evaluator.
//
// Input: selector byte, zr, zi, cr, ci, power, then the text.
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "tavrin.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void check_prepared(const render_params& p, const char (&before)[sizeof form]) {
    const size_t length = strnlen(p.formula_text, sizeof p.formula_text);
    if (length > TAVRIN_FORMULA_MAX) {
        require(std::memcmp(form, before, sizeof form) == 0);  // refused: untouched
        return;
    }
    const size_t prepared = strnlen(form, sizeof form);
    require(prepared <= length);
    require(form[length] == '\0' && form[length + 1] == '\0');
    for (size_t i = prepared; i <= length + 1; ++i) require(form[i] == '\0');
    require(std::memchr(form, ' ', prepared) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin::fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.take<uint8_t>();
    double zr = in.take_double(), zi = in.take_double();
    const double cr = in.take_double(), ci = in.take_double();

    render_params p{};
    p.fractal_type = 6;
    p.formula_mode = 2;  // prepare only
    p.power = in.take<int16_t>();

    if (selector & 1u) {
        std::memset(form, 0, sizeof form);
        in.take_rest(form, sizeof form);
    } else {
        in.take_rest(p.formula_text, sizeof p.formula_text);
        char before[sizeof form];
        std::memcpy(before, form, sizeof form);
        iTavrin0(&p);
        check_prepared(p, before);
    }

    for (int step = 0; step < 4; ++step) {
        const complex_value next = perform_formula(&p, zr, zi, cr, ci);
        require(stackptr >= 0 && stackptr <= 40 && stackptr % 2 == 0);
        zr = next.re;
        zi = next.im;
    }
    return 0;
}
