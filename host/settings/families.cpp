/*
 * Holds two constant tables, the fractal families and the named presets, and looks their rows up
 * by name. A preset names its family as text, so a caller goes from preset to family through a
 * second lookup, and that text has to match a family row exactly. The lookups hand out pointers,
 * references and spans into the tables themselves. These are constants that live as long as the
 * program, so nothing is owned or freed and no call has to come first.
 */
#include "settings/families.h"

#include <array>
#include <stdexcept>
#include <string>

namespace tavrin::host {

namespace {

// Rows are filled by position in the order of the Family fields, so two swapped doubles would
// still compile. The array's length is deduced from the rows. Where takes_c is false the two
// constant fields are plain zeros, since c then comes from the pixel.
constexpr std::array kFamilies{
    Family{"mandelbrot", 0, false, true, 0.0, 0.0, -0.75, 0.0, 3.5, 64,
           "z^p + c, c the pixel's point (p = --power, default 2)"},
    Family{"julia", 1, true, true, -0.8, 0.156, 0.0, 0.0, 3.6, 128,
           "z^p + c with a fixed constant c (--c)"},
    Family{"dragon", 2, true, false, 2.9, 0.6, 0.5, 0.0, 2.2, 32,
           "c*z*(1 - z), the complex logistic map"},
    Family{"salamander", 3, true, false, 0.9, 0.35, 0.0, 0.0, 3.6, 32,
           "c*z^2 - 1"},
    Family{"meteors", 4, false, false, 0.0, 0.0, 0.0, 0.0, 4.0, 64,
           "c*z - c/z, c the pixel's point"},
    Family{"pearls", 5, true, false, 0.6, 0.9, 0.0, 0.0, 4.0, 32,
           "c*z - c/z with a fixed constant c"},
};

// The deep presets' centres, printed by bench/deep_places.cpp (Newton's method in MPFR).
constexpr const char* kMisiurewiczRe =
    "-0.2281554936539618192145720140991260067373983511745080323795979810844156630360130667574210427119704"
    "3726893958538681646990536062176833892949423854539054735363850360915142120852478891495524071829464980"
    "7399935999858816761369110006545501557947692511511536456576015194010539909276935504325707203927345237"
    "9232586677021329414507389117828053368682283030311810692018390043766105452290968625063621713426000399"
    "0446695327213627840679510004422290766134122949657645591146620162753330422048148775496362807895302618"
    "7850261570989092881659554117306269985411218195889782098003605611089721974816245165784273709499669760"
    "0381402953291653308276066660007806430340227016477940075075529686872846859013194048643289894275783835"
    "9733251511914112801558102101125119948315212521610294686930268651177344046925479489501985420909860317"
    "4784961930930987987301639769342285084670503314061151300990138098299183288689275835929296473401081428"
    "7869634316833256662053848704022319298816330526143575819109174960037530642281397913165944165116055769"
    "22678150988348121595558";
// The adjacent literals join into one number with nothing between them, so a digit lost in any
// piece shifts all those after it. At a width of 3.5e-1000 the centre needs more than a thousand
// decimals to land in the picture.
constexpr const char* kMisiurewiczIm =
    "1.11514250803993735974576463631501406818877809046795460362746803348104090929463551685725720068747652"
    "2887210032245103332467408949081745718845259984253013988800378961149845153818713558226744792671019403"
    "9382369014758821696953203973909890684815787539535821338393961954872257624275390143693700667406156058"
    "0512423684656097142409658190294727994514206561416205650335731026809118150692035442434830199061356228"
    "2661724556143925574718961496499013913603813202073017572732929441602374522978964336367714624229497900"
    "1016962575909370099746530406391679670608213547710322913848584911292605773719608386056532616480034499"
    "9410032620962286235955244417286102962530666896350656283962866224128766367742616988144348313999320997"
    "9423386697084792583814867530355836809784130447447099661746658156431141270565769337740250032119881962"
    "8427478714802305782022247964403373405421128313634738949252249312613003168119552660450072993417526739"
    "7836089280457279466666684472925783798732531317768088030069131371579568116993388809727069126966451091"
    "315074657903304652861";
// Agrees with the Misiurewicz centre for about the first fifty decimals, so both round to the same
// doubles and only the texts tell the two places apart. The 120 or so decimals run some twenty
// past the preset's width of 1e-98.
constexpr const char* kMinibrotRe =
    "-0.2281554936539618192145720140991260067373983511745013985201244898254328108210607916456109690002403"
    "56000827258316373115317";
constexpr const char* kMinibrotIm =
    "1.11514250803993735974576463631501406818877809046798813968106453982598263538899688858857729080387675"
    "995232173437453107541";
// Belongs to the c of deep-julia, -0.8 + 0.156i: z^2 is about 2.3275 - 0.2319i, and adding c gives
// 1.5275 - 0.0759i, the same point again. With another c this point would no longer be fixed, so
// the two must change together.
constexpr const char* kJuliaPointRe =
    "1.5275031186435346107897464024449153375667459478117";
constexpr const char* kJuliaPointIm =
    "-0.075912178352287867071814194826348046366422194847978";

// Also filled by position; rows that stop after the description get empty deep texts and no sector
// shift. Families that take no power still carry a 2. The zooms quoted for the deep rows are the
// family's default width over the row's own: 3.5 / 1e-98 is 3.5e98, and 3.6 / 3.6e-30 is 1e30. In
// deep-misiurewicz view_width is 0.0 because 3.5e-1000 lies below the smallest double, so its real
// width exists only as text.
constexpr std::array kPresets{
    Preset{"whole-set", "mandelbrot", -0.75, 0.0, 3.5, 0, 0, 2, 64, "the whole Mandelbrot set"},
    Preset{"seahorse-valley", "mandelbrot", -0.7453, 0.1127, 0.01, 0, 0, 2, 1024,
           "spirals between the main cardioid and the period-2 bulb"},
    Preset{"elephant-valley", "mandelbrot", 0.2925, 0.0149, 0.03, 0, 0, 2, 1024,
           "the elephants on the cardioid's right"},
    Preset{"airplane", "mandelbrot", -1.7549, 0.0, 0.04, 0, 0, 2, 1024,
           "the largest minibrot on the real axis"},
    Preset{"deep-spiral", "mandelbrot", -0.743643887037151, 0.131825904205330, 6e-8, 0, 0, 2,
           8192, "a spiral deep in seahorse valley"},
    Preset{"multibrot-3", "mandelbrot", 0.0, 0.0, 3.2, 0, 0, 3, 64, "z^3 + c"},
    Preset{"multibrot-5", "mandelbrot", 0.0, 0.0, 3.2, 0, 0, 5, 64, "z^5 + c"},
    Preset{"douady-rabbit", "julia", 0.0, 0.0, 3.2, -0.123, 0.745, 2, 96, "c = -0.123 + 0.745i"},
    Preset{"dendrite", "julia", 0.0, 0.0, 3.6, 0.0, 1.0, 2, 96, "c = i, a tree without interior"},
    Preset{"san-marco", "julia", 0.0, 0.0, 3.6, -0.75, 0.0, 2, 96, "c = -0.75"},
    Preset{"siegel-disk", "julia", 0.0, 0.0, 3.2, -0.390541, -0.586788, 2, 1024,
           "c = -0.390541 - 0.586788i"},
    Preset{"galaxy", "julia", 0.0, 0.0, 3.6, -0.8, 0.156, 2, 96, "c = -0.8 + 0.156i"},
    Preset{"julia-cubed", "julia", 0.0, 0.0, 3.2, 0.4, 0.0, 3, 64, "z^3 + 0.4"},
    Preset{"classic-dragon", "dragon", 0.5, 0.0, 2.2, 2.9, 0.6, 2, 32, "c = 2.9 + 0.6i"},
    Preset{"dragon-lace", "dragon", 0.5, 0.0, 1.6, 3.1, 0.2, 2, 96, "c = 3.1 + 0.2i"},
    Preset{"classic-salamander", "salamander", 0.0, 0.0, 3.6, 0.9, 0.35, 2, 32, "c = 0.9 + 0.35i"},
    Preset{"basilica", "salamander", 0.0, 0.0, 3.6, 1.0, 0.0, 2, 32, "c = 1: z^2 - 1"},
    Preset{"meteor-shower", "meteors", 0.0, 0.0, 4.0, 0, 0, 2, 64, "the whole meteor shower"},
    Preset{"meteor-core", "meteors", 0.0, 1.0, 1.0, 0, 0, 2, 96, "around the point i"},
    Preset{"pearl-necklace", "pearls", 0.0, 0.0, 4.0, 0.6, 0.9, 2, 32, "c = 0.6 + 0.9i"},
    Preset{"pearl-string", "pearls", 0.0, 0.0, 4.0, 0.3, 1.05, 2, 32, "c = 0.3 + 1.05i"},
    // Past double precision, on the deep engine; the doubles are the texts' nearest.
    Preset{"deep-minibrot", "mandelbrot", -0.22815549365396182, 1.1151425080399374, 1e-98, 0, 0, 2, 20000,
           "a minibrot of period 103 at zoom 3.5e98, found by Newton's method", kMinibrotRe, kMinibrotIm, "1e-98"},
    Preset{"deep-misiurewicz", "mandelbrot", -0.22815549365396182, 1.1151425080399374, 0.0, 0, 0, 2, 2400,
           "zoom 1e1000 at the Misiurewicz point where c's orbit lands on a repelling fixed point after 3 steps",
           kMisiurewiczRe, kMisiurewiczIm, "3.5e-1000", 3},
    Preset{"deep-julia", "julia", 1.5275031186435346, -0.075912178352287867, 3.6e-30, -0.8, 0.156, 2, 2000,
           "zoom 1e30 at a repelling fixed point of the galaxy's Julia set", kJuliaPointRe, kJuliaPointIm,
           "3.6e-30"},
};

}  // namespace

std::span<const Family> families() { return kFamilies; }
std::span<const Preset> presets() { return kPresets; }

// Compares whole names, case included, from the first row on; with a duplicate name the later row
// could not be reached.
const Family* find_family(std::string_view name) {
    // Bound by reference on purpose: a copy would end with the loop, and the returned address
    // would dangle.
    for (const Family& f : kFamilies)
        if (f.name == name) return &f;
    return nullptr;
}

const Preset* find_preset(std::string_view name) {
    for (const Preset& p : kPresets)
        if (p.name == name) return &p;
    // Reached for an empty name too, as no row has one.
    return nullptr;
}

const Family& family_named(std::string_view name) {
    const Family* f = find_family(name);
    // The view is copied into a std::string so that it can be joined to the message.
    if (f == nullptr) throw std::invalid_argument("unknown family '" + std::string(name) + "'");
    return *f;
}

const Family& formula_defaults(bool julia_mode) {
    // Dereferenced without a check because both names are rows of kFamilies; renaming either row
    // means changing it here as well.
    return *find_family(julia_mode ? "julia" : "mandelbrot");
}

}  // namespace tavrin::host
