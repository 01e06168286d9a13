// `tavrin render`: the flags, how they combine with presets, params files
// and --from, and the checks that run before anything is rendered.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "image/output_file.h"
#include "settings/families.h"
#include "settings/formula_text.h"
#include "settings/render_limits.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "render/render_job.h"
#include "settings/settings_check.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"

namespace tavrin::host {

namespace {

struct RenderFlags {
    std::string output, family, formula, mode, c, size, bounds, center, zoom, view_width;
    std::string from, params, save_params, preset, format;
    int power = 2, iterations = 0, period = 0, shift_even = 0, shift_odd = 0;
    int tile = kDefaultTile, threads = 1, supersample = 1;
    bool quiet = false;
    CLI::App* command = nullptr;

    bool given(const char* name) const { return command->get_option(name)->count() > 0; }
};

// A view still to be fitted to the final size, with square pixels.
struct SquareView {
    double center_x, center_y, width;
};

std::string range_text(const IntRange& r) {
    return std::to_string(r.lo) + " to " + std::to_string(r.hi);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

const Family& defaults_of(const RenderSettings& s) {
    return s.is_formula() ? formula_defaults(s.mode == FormulaMode::Julia) : *find_family(s.family);
}

SquareView apply_family_defaults(RenderSettings& s) {
    const Family& f = defaults_of(s);
    s.power = 2;
    s.c_re = f.c_re;
    s.c_im = f.c_im;
    s.iterations = f.iterations;
    return SquareView{f.center_x, f.center_y, f.view_width};
}

std::optional<SquareView> apply_preset(RenderSettings& s, const Preset& p) {
    s.family = std::string(p.family);
    apply_family_defaults(s);
    s.c_re = p.c_re;
    s.c_im = p.c_im;
    s.power = p.power;
    s.iterations = p.iterations;
    return SquareView{p.center_x, p.center_y, p.view_width};
}

void check_flag_applies(const RenderFlags& f, const RenderSettings& s) {
    const Family* family = s.is_formula() ? nullptr : find_family(s.family);
    if (f.given("--power") && family && !family->takes_power)
        throw UsageError("--power: " + s.family + " has no power; only mandelbrot, julia and --formula use it");
    const bool fixed_c = s.is_formula() ? s.mode == FormulaMode::Julia : family->takes_c;
    if (f.given("--c") && !fixed_c)
        throw UsageError("--c: " + (family ? s.family : std::string("--mode mandel")) +
                         " takes c from each pixel's point; a fixed c needs julia, dragon, salamander, pearls "
                         "or --mode julia");
    if (f.given("--mode") && !s.is_formula()) throw UsageError("--mode: applies to --formula only");
}

RenderSettings resolve_settings(const RenderFlags& f) {
    RenderSettings s;
    std::optional<SquareView> square;
    bool loaded = false;
    if (f.given("--from")) {
        read_settings_json(read_png_settings(f.from), "--from " + f.from, s);
        loaded = true;
    } else if (f.given("--params")) {
        load_settings_file(f.params, s);
        loaded = true;
    }
    const RenderSettings before = s;

    if (f.given("--mode")) s.mode = f.mode == "julia" ? FormulaMode::Julia : FormulaMode::Mandel;
    if (f.given("--preset")) square = apply_preset(s, *find_preset(f.preset));
    if (f.given("--formula")) {
        const CheckedFormula checked = check_formula(f.formula);
        if (checked.problem) throw UsageError(describe_problem(f.formula, *checked.problem));
        s.family = "formula";
        s.formula = checked.bytes;
    } else if (f.given("--family")) {
        s.family = f.family;
    }
    const bool new_family = s.family != before.family || (s.is_formula() && s.mode != before.mode);
    if (!square && (!loaded || new_family)) square = apply_family_defaults(s);
    check_flag_applies(f, s);

    if (f.given("--power")) s.power = f.power;
    if (f.given("--c")) {
        const std::vector<double> c = parse_numbers(f.c, 2, "--c", "RE,IM");
        s.c_re = c[0];
        s.c_im = c[1];
    }
    if (f.given("--iterations")) s.iterations = f.iterations;
    // The wheel's sectors end at the period: counts at or above it keep the
    // (black) bytes under them, so the period follows the iteration bound
    // unless it was chosen.
    if (f.given("--period")) s.period = f.period;
    else if (!loaded || before.period == before.iterations) s.period = s.iterations;
    if (f.given("--shift-even")) s.shift_even = f.shift_even;
    if (f.given("--shift-odd")) s.shift_odd = f.shift_odd;
    if (f.given("--tile")) s.tile = f.tile;
    if (f.given("--supersample")) s.supersample = f.supersample;
    if (f.given("--size")) {
        const ImageSize size = parse_size(f.size, "--size");
        s.width = size.width;
        s.height = size.height;
    }

    if (f.given("--bounds")) {
        const std::vector<double> b = parse_numbers(f.bounds, 4, "--bounds", "XMIN,YMIN,XMAX,YMAX");
        s.view = View{b[0], b[1], b[2], b[3]};
        return s;
    }
    if (!square && (s.width != before.width || s.height != before.height) &&
        has_square_pixels(before.view, before.width, before.height) &&
        !has_square_pixels(before.view, s.width, s.height))
        square = SquareView{before.view.center_x(), before.view.center_y(), before.view.width()};
    if (f.given("--center") || f.given("--zoom") || f.given("--view-width")) {
        SquareView v = square.value_or(SquareView{s.view.center_x(), s.view.center_y(), s.view.width()});
        if (f.given("--center")) {
            const std::vector<double> c = parse_numbers(f.center, 2, "--center", "X,Y");
            v.center_x = c[0];
            v.center_y = c[1];
        }
        if (f.given("--zoom")) v.width = defaults_of(s).view_width / parse_positive(f.zoom, "--zoom");
        if (f.given("--view-width")) v.width = parse_positive(f.view_width, "--view-width");
        square = v;
    }
    if (square) s.view = view_around(square->center_x, square->center_y, square->width, s.width, s.height);
    return s;
}

RunOptions resolve_run_options(const RenderFlags& f, const RenderSettings& s) {
    RunOptions o;
    const std::string stem = f.given("--preset") ? f.preset : s.is_formula() ? "formula" : s.family;
    o.output = f.given("--output") ? f.output : stem + "." + (f.format.empty() ? "png" : f.format);
    if (f.given("--format")) {
        o.format = f.format == "ppm" ? ImageFormat::Ppm : ImageFormat::Png;
    } else {
        const size_t dot = o.output.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : lower(o.output.substr(dot + 1));
        if (ext == "ppm") o.format = ImageFormat::Ppm;
        else if (ext != "png")
            throw UsageError("-o: cannot tell the format of '" + o.output +
                             "' from its name; end it in .png or .ppm, or give --format png|ppm");
    }
    o.threads = f.threads;
    o.quiet = f.quiet;
    return o;
}

void save_settings_file(const RenderSettings& s, const std::string& path) {
    OutputFile file(path);
    const std::string text = settings_file_text(s);
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw std::runtime_error("cannot write '" + path + "'");
    file.commit();
}

void run(const RenderFlags& f) {
    const RenderSettings s = resolve_settings(f);
    check_settings(s);
    const RunOptions o = resolve_run_options(f, s);
    if (f.given("--save-params")) save_settings_file(s, f.save_params);
    run_render(s, o);
}

std::vector<std::string> family_names() {
    std::vector<std::string> names;
    for (const Family& fam : families()) names.emplace_back(fam.name);
    return names;
}

std::vector<std::string> preset_names() {
    std::vector<std::string> names;
    for (const Preset& p : presets()) names.emplace_back(p.name);
    return names;
}

}  // namespace

void add_render_command(CLI::App& app) {
    auto f = std::make_shared<RenderFlags>();
    f->threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CLI::App* cmd = app.add_subcommand("render", "Render a picture (PNG or PPM)");
    f->command = cmd;
    cmd->footer(
        "Limits: each side of the picture " + range_text(kImageSide) + " pixels; --iterations " +
        range_text(kIterations) + "; --power " + range_text(kPower) + " (formulas: " + range_text(kFormulaPower) +
        "); --tile x --supersample at most " + std::to_string(kMaxBlockSide) +
        ".\nThe module renders blocks of at most 32767x32767 pixels with at most 32767 iterations; the "
        "picture is cut into tiles, so it may be larger and streams to the file band by band.\n"
        "Pixels whose shifted colour leaves the wheel (--shift-even/--shift-odd 6 and above) stay black.\n"
        "Settings come from the family's defaults, then --preset, --params or --from, then the flags given.");

    cmd->add_option("-o,--output", f->output, "Picture to write (default: FAMILY.png or PRESET.png)");
    cmd->add_option("--family", f->family, "Fractal family (see tavrin list)")
        ->check(CLI::IsMember(family_names()))->type_name("NAME");
    cmd->add_option("--formula", f->formula, "Formula fractal, fully parenthesised, e.g. '((z*z)+c)' or '(z²+c)'")
        ->type_name("TEXT");
    cmd->add_option("--mode", f->mode, "Formula mode: mandel (c is the pixel) or julia (c is --c)")
        ->check(CLI::IsMember({"mandel", "julia"}));
    // Its range depends on the family: checked with the other settings.
    cmd->add_option("--power", f->power, "Exponent of mandelbrot and julia (" + range_text(kPower) +
                                             "); the letter n of formulas (" + range_text(kFormulaPower) + ")")
        ->type_name("P");
    cmd->add_option("--c", f->c, "Fixed constant c")->type_name("RE,IM");
    cmd->add_option("--size", f->size, "Picture size in pixels (default 1024x768)")->type_name("WxH");
    cmd->add_option("--bounds", f->bounds, "View rectangle; pixels need not be square")
        ->type_name("XMIN,YMIN,XMAX,YMAX");
    cmd->add_option("--center", f->center, "View centre (square pixels)")->type_name("X,Y");
    cmd->add_option("--zoom", f->zoom, "Magnification over the family's default view")->type_name("Z");
    cmd->add_option("--view-width", f->view_width, "Width of the view in the complex plane")->type_name("W");
    cmd->add_option("--iterations", f->iterations, "Iteration bound (" + range_text(kIterations) + ")")
        ->check(CLI::Range(kIterations.lo, kIterations.hi));
    cmd->add_option("--period", f->period, "Counts per turn of the colour wheel (" + range_text(kPeriod) +
                                      ", default: --iterations); higher counts stay black")
        ->check(CLI::Range(kPeriod.lo, kPeriod.hi));
    cmd->add_option("--shift-even", f->shift_even, "Colour sectors to shift even counts (" + range_text(kShift) + ")")
        ->check(CLI::Range(kShift.lo, kShift.hi));
    cmd->add_option("--shift-odd", f->shift_odd, "Colour sectors to shift odd counts (" + range_text(kShift) + ")")
        ->check(CLI::Range(kShift.lo, kShift.hi));
    cmd->add_option("--tile", f->tile, "Tile side in pixels (" + range_text(kTile) + ", default " +
                                           std::to_string(kDefaultTile) + ")")
        ->check(CLI::Range(kTile.lo, kTile.hi));
    cmd->add_option("--threads", f->threads, "Threads (" + range_text(kThreads) + ", default: every core)")
        ->check(CLI::Range(kThreads.lo, kThreads.hi));
    cmd->add_option("--supersample", f->supersample, "K x K samples per pixel, averaged (" +
                                                         range_text(kSupersample) + ")")
        ->check(CLI::Range(kSupersample.lo, kSupersample.hi))->type_name("K");
    cmd->add_flag("-q,--quiet", f->quiet, "No progress bar and no summary");
    cmd->add_option("--from", f->from, "Render again from the settings stored in a PNG written by tavrin")
        ->type_name("PICTURE.png");
    cmd->add_option("--params", f->params, "Load settings from a JSON file")->type_name("FILE.json");
    cmd->add_option("--save-params", f->save_params, "Save the settings to a JSON file")->type_name("FILE.json");
    cmd->add_option("--preset", f->preset, "A named view (see tavrin list)")
        ->check(CLI::IsMember(preset_names()))->type_name("NAME");
    cmd->add_option("--format", f->format, "png or ppm (default: from the output's name)")
        ->check(CLI::IsMember({"png", "ppm"}));

    cmd->get_option("--bounds")->excludes("--center")->excludes("--zoom")->excludes("--view-width");
    cmd->get_option("--zoom")->excludes("--view-width");
    cmd->get_option("--formula")->excludes("--family");
    cmd->get_option("--from")->excludes("--params")->excludes("--preset");
    cmd->get_option("--params")->excludes("--preset");
    cmd->get_option("--preset")->excludes("--family")->excludes("--formula");

    cmd->callback([f] { run(*f); });
}

}  // namespace tavrin::host
