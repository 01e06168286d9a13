// Prints the centres of the deep presets (host/settings/families.cpp), found
// here by Newton's method in MPFR, so that anyone can compute them again:
//   tavrin_deep_places
// A Misiurewicz point of z^2 + c (preperiod 3, period 1), a minibrot of
// period 103 among those that line up towards it, and the repelling fixed
// point of the Julia set of c = -0.8 + 0.156i.
#include <cstdio>

#include "brute_force.h"

using namespace tavrin::deep_test;

namespace {

void print(const char* name, const PointText& p) { std::printf("%s\n  %s\n  %s\n", name, p.re.c_str(), p.im.c_str()); }

}  // namespace

int main() {
    // Digits: the zoom's exponent and twenty more.
    print("misiurewicz (1e1000)", misiurewicz_point(2, 3, -0.2282, 1.1151, 1020));
    const PointText m = misiurewicz_point(2, 3, -0.2282, 1.1151, 160);
    print("minibrot of period 103 (1e100)", minibrot_nucleus(m, 10, -0.228151641438550001, 1.115258747316254375, 103, 120));
    print("julia fixed point (1e30)", julia_fixed_point(2, "-0.8", "0.156", 1.0, 0.0, 50));
    return 0;
}
