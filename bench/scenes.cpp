/*
 * Holds the fixed views the benches time and turns them into work for the kernels. A scene is
 * plain numbers, from which scene_block builds the request for one block of a square image; a
 * picture is a name with settings text, resolved only when it is timed. The accessors hand out
 * views of static storage, so callers may keep what they get for as long as the program runs.
 */
#include "scenes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "settings/view.h"

namespace tavrin::bench {

namespace {

// The array's length is deduced, so a new row needs no count changed. Rows of type 6 carry formula
// text; the others leave it empty.
constexpr std::array kScenes{
    Scene{"mandelbrot", 0, 2, "", -0.75, 0.0, 3.0, 0.0, 0.0},
    Scene{"mandcubed", 0, 3, "", 0.0, 0.0, 3.0, 0.0, 0.0},
    Scene{"mandfourth", 0, 4, "", 0.0, 0.0, 3.0, 0.0, 0.0},
    Scene{"mandexpo-7", 0, 7, "", 0.0, 0.0, 3.0, 0.0, 0.0},
    Scene{"julia", 1, 2, "", 0.0, 0.0, 3.2, -0.122561, 0.744862},
    Scene{"juliacubed", 1, 3, "", 0.0, 0.0, 3.0, 0.3, 0.3},
    Scene{"juliafourth", 1, 4, "", 0.0, 0.0, 3.0, 0.3, 0.4},
    Scene{"juliaexpo-7", 1, 7, "", 0.0, 0.0, 3.0, 0.4, 0.4},
    Scene{"dragon", 2, 2, "", 0.5, 0.0, 2.5, 1.5, 0.5},
    Scene{"salamander", 3, 2, "", 0.0, 0.0, 3.0, 1.0, 0.22},
    Scene{"meteors", 4, 2, "", 0.0, 0.0, 4.0, 0.0, 0.0},
    Scene{"pearls", 5, 2, "", 0.0, 0.0, 4.0, 0.5, 0.4995},
    Scene{"formula", 6, 2, "((z^2)+c)", -0.75, 0.0, 3.0, 0.0, 0.0},
    // A formula that runs as a compiled program, where ((z^2)+c) runs as a
    // fixed step; each of its operations reads z, so none runs before the
    // steps.
    Scene{"formula-program", 6, 2, "(((z^2)+(z*c))+c)", -0.75, 0.0, 3.0, 0.0, 0.0},
};

// The same view as the table's first row, but a separate object that scenes() does not list.
constexpr Scene kWholeSet{"mandelbrot-whole-set", 0, 2, "", -0.75, 0.0, 3.0, 0.0, 0.0};

// c lies just right of 0.25, the cusp of the Mandelbrot set's main cardioid, so the Julia set has
// no interior and almost every orbit escapes. It can be slow: passing the narrow gap near 1/2
// takes about pi / sqrt(0.0001), or 314 steps.
constexpr Scene kEscaping{"julia-escaping", 1, 2, "", 0.0, 0.0, 3.0, 0.2501, 0.0};

}  // namespace

std::span<const Scene> scenes() { return kScenes; }

// Built on the first call and shared afterwards. An entry with no settings stands for the
// defaults.
const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all{
        {"default", {}},
        {"standard", {{"bounds", "-2,-1.5,1,1.5"}, {"size", "4096x4096"}, {"iterations", "1000"}}},
        {"standard-10000", {{"bounds", "-2,-1.5,1,1.5"}, {"size", "4096x4096"}, {"iterations", "10000"}}},
        // A minibrot near the tip of the needle: about 40 % of its pixels
        // run to the bound.
        {"deep-minibrot",
         {{"center", "-1.9854,0"}, {"view-width", "0.00004"}, {"size", "2048x2048"}, {"iterations", "5000"}}},
        {"julia-rabbit",
         {{"family", "julia"}, {"c", "-0.122561,0.744862"}, {"center", "0,0"}, {"view-width", "3.2"},
          {"size", "2048x2048"}, {"iterations", "1000"}}},
        {"formula",
         {{"formula", "((z^2)+c)"}, {"bounds", "-2,-1.5,1,1.5"}, {"size", "2048x2048"}, {"iterations", "1000"}}},
        {"whole-set",
         {{"center", "-0.75,0"}, {"view-width", "3"}, {"size", "4096x4096"}, {"iterations", "1000"},
          {"period", "64"}}},
    };
    return all;
}

// The widths stay text because a double cannot hold them all in full: 3.5e-320 is below the
// smallest normal double, about 2.2e-308.
const std::vector<Picture>& deep_pictures() {
    static const std::vector<Picture> all{
        {"deep-1e30", {{"preset", "deep-misiurewicz"}, {"view-width", "3.5e-30"}, {"iterations", "1000"}}},
        {"deep-1e100", {{"preset", "deep-minibrot"}}},
        {"deep-1e320", {{"preset", "deep-misiurewicz"}, {"view-width", "3.5e-320"}, {"iterations", "2000"}}},
        {"deep-1e1000", {{"preset", "deep-misiurewicz"}}},
    };
    return all;
}

const Scene& whole_set() { return kWholeSet; }

const Scene& escaping() { return kEscaping; }

// col0 and row0 must lie inside the image, or the clipped sides come out zero or negative. The
// caller still has to set the colour planes.
render_params scene_block(const Scene& scene, int size, int col0, int row0, int side) {
    render_params b{};
    // The view is that of the whole image, so neighbouring blocks fall on one common pixel grid.
    const host::View view = host::view_around(scene.center_x, scene.center_y, scene.view_width, size, size);
    const int w = std::min(side, size - col0), h = std::min(side, size - row0);
    host::place_block(view, size, size, host::GridRect{col0, row0, w, h}, b);
    b.c_re = scene.c_re;
    b.c_im = scene.c_im;
    b.fractal_type = scene.fractal_type;
    b.power = scene.power;
    b.max_iter = kSceneMaxIter;
    b.color_period = 64;
    b.width = static_cast<int16_t>(w);
    b.height = static_cast<int16_t>(h);
    // Rows are packed to the clipped width, not to side.
    b.stride = static_cast<int16_t>(w);
    // Copies at most one byte less than the field holds; b starts zeroed, so the text stays
    // terminated and a longer formula is cut.
    std::memcpy(b.formula_text, scene.formula.data(), std::min(scene.formula.size(), sizeof b.formula_text - 1));
    return b;
}

}  // namespace tavrin::bench
