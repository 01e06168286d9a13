// `tavrin render`: the flags. The settings' texts go to the settings
// language as they were typed; the flags that do not change the picture's
// bytes (output, format, threads, quiet) are taken here.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cluster/cluster.h"
#include "image/output_file.h"
#include "image/output_name.h"
#include "render/count_planes.h"
#include "render/render_job.h"
#include "settings/decimal_text.h"
#include "settings/palette.h"
#include "settings/params_json.h"
#include "settings/render_limits.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// Takes the flags of a render and hands them on in two forms. Texts that belong to the picture's
// settings go by key into a map and on to resolve_settings; the others become RunOptions, with the
// file names checked against each other. CLI11 fills the shared RenderFlags during parsing, then
// the callback calls run, which resolves the settings first, since the run options depend on them,
// and renders last. Whether a flag was typed is asked of the CLI11 command, so an empty value can
// be told from an absent flag.
struct RenderFlags {
    // The settings' texts by key, as typed: the settings language reads them.
    std::map<std::string, std::string> settings;
    std::string output, save_params, format, threads, counts, escape_values;
    bool quiet = false, force = false;
    CLI::App* command = nullptr;

    // Takes the name with its dashes. CLI11's get_option throws for a name that was not
    // registered, so each name asked for here needs its flag in add_render_command.
    bool given(const std::string& name) const { return command->get_option(name)->count() > 0; }
    std::string preset() const { return given("--preset") ? settings.at("preset") : ""; }
};

// Passes on only the flags that were typed. An absent one has an empty text in the map, and
// sending that would put an empty value over the one from a preset or file. Each key of
// setting_keys() needs a flag of the same name, or given throws.
SettingsSource command_line_source(const RenderFlags& f) {
    SettingsSource source{kCommandLine, {}};
    for (const std::string& key : setting_keys())
        if (f.given("--" + key)) source.values.push_back(SettingText{key, f.settings.at(key)});
    return source;
}

// Works through the files in a fixed order: picture, params file, counts, escape values. Each
// later name is compared with those already settled in o, so moving a block up would drop a
// comparison. Wrong input leaves by UsageError, before anything is rendered.
RunOptions resolve_run_options(const RenderFlags& f, const RenderSettings& s) {
    RunOptions o;
    // The default name comes from the preset if one was typed, else "formula", else the family.
    // With --preset p --format ppm the output is p.ppm; without --format it is p.png.
    const std::string stem = f.given("--preset") ? f.preset() : s.is_formula() ? "formula" : s.family;
    o.output = f.given("--output") ? f.output : stem + "." + (f.format.empty() ? "png" : f.format);
    try {
        o.format = output_format(o.output, f.given("--format") ? f.format : "", {"-o", "--format", "--format png|ppm"});
    } catch (const OutputNameError& e) {
        // Thrown again as UsageError so that run_commands ends with the status for a wrong flag,
        // not the one for a failed run.
        throw UsageError(e.what());
    }
    // Asks whether the flag was typed, not whether the name is empty: an empty name would
    // otherwise pass for no flag at all, and the params file would be silently left out.
    if (f.given("--save-params") && f.save_params.empty())
        throw UsageError("--save-params: the name is empty; give the params file a name, e.g. --save-params "
                         "view.json");
    if (f.given("--save-params")) {
        // Neither the picture written nor the one read may become the
        // params file: either would be lost. --from reads a file by its
        // name, so its "-" is the file ./-, not standard output.
        struct Taken {
            std::string path, what;
        };
        std::vector<Taken> taken{{o.output, std::string("the picture's own file (") +
                                                (f.given("--output") ? "-o" : "the default output") + ")"}};
        if (f.given("--from")) {
            const std::string& from = f.settings.at("from");
            taken.push_back({from == "-" ? "./-" : from, "the --from picture, whose settings this run reads"});
        }
        for (const Taken& t : taken)
            if (same_output(f.save_params, t.path))
                throw UsageError("--save-params: " + quoted_name(f.save_params) + " is " + t.what +
                                 "; give the params file a name of its own");
        // Set only once the name has passed; the loop below reads it to keep the data files off
        // the params file.
        o.save_params = f.save_params;
    }
    // The numbers behind the picture: files of their own, of one sample per
    // pixel, kept whole while they are rendered.
    struct DataFile {
        const char* flag;
        // A reference to the text in f, while into points at the field of o to fill; both outlive
        // the loop.
        const std::string& name;
        std::string* into;
    };
    // The order matters: the first pass fills o.counts, and the second compares the escape values'
    // name with it. With a.npy for both, --counts is accepted and --escape-values is refused.
    for (const DataFile& d : {DataFile{"--counts", f.counts, &o.counts},
                              DataFile{"--escape-values", f.escape_values, &o.escape_values}}) {
        if (!f.given(d.flag)) continue;
        const std::string flag = d.flag;
        if (d.name.empty())
            throw UsageError(flag + ": the name is empty; give the file a name, e.g. " + flag + " values.npy");
        if (s.supersample != 1)
            throw UsageError(flag + " gives each pixel's own value, which needs --supersample 1 (it is " +
                             std::to_string(s.supersample) + "); render the values without --supersample");
        // Widened before the multiplication, so the product is taken in 64 bits: 65536x65536 is
        // 4294967296, more than a 32-bit int can hold.
        if (int64_t{s.width} * s.height > kMaxCountPixels)
            throw UsageError(flag + ": a " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                             " picture has too many pixels for the values, which are kept whole: at most " +
                             std::to_string(kMaxCountPixels) + " (16384x16384); render a smaller --size");
        // Rebuilt on each pass, because o.counts may have been filled by the pass before.
        std::vector<std::pair<std::string, std::string>> taken{{o.output, "the picture's own file"}};
        if (!o.save_params.empty()) taken.push_back({o.save_params, "the --save-params file"});
        if (f.given("--from")) taken.push_back({f.settings.at("from") == "-" ? "./-" : f.settings.at("from"),
                                                "the --from picture, whose settings this run reads"});
        // Still empty while --counts itself is checked, so that file is not compared with itself.
        if (!o.counts.empty()) taken.push_back({o.counts, "the --counts file"});
        for (const auto& [path, what] : taken)
            if (same_output(d.name, path))
                throw UsageError(flag + ": " + quoted_name(d.name) + " is " + what + "; give it a name of its own");
        *d.into = d.name;
    }
    o.force = f.force;
    o.threads = cluster::default_threads();
    // Replaces the default only when typed; the text is parsed here because threads is not one of
    // the picture's settings.
    if (f.given("--threads")) o.threads = parse_threads(Given{"threads", f.threads, kCommandLine, "--threads"});
    o.quiet = f.quiet;
    return o;
}

void run(const RenderFlags& f) {
    // Under mpirun every rank checks; a fault stops them all, told once.
    RenderSettings s;
    // Declared outside the lambda because the checks fill both and render_picture needs them
    // afterwards.
    RunOptions o;
    cluster::check_together([&] {
        s = resolve_settings(command_line_source(f));
        // Needs the resolved settings: the default file name uses the family, and the data files
        // depend on the supersampling and the size.
        o = resolve_run_options(f, s);
    });
    cluster::render_picture(s, o);
}

}  // namespace

void add_render_command(CLI::App& app) {
    auto f = std::make_shared<RenderFlags>();
    CLI::App* cmd = app.add_subcommand("render", "Render a picture (PNG or PPM)");
    // Must be set before the callback runs, since given looks the flags up through this pointer.
    f->command = cmd;
    // Limits that have a constant are built from it and follow a change. Those typed out, such as
    // 32767x32767, must be changed by hand.
    cmd->footer(
        "Limits: each side of the picture " + range_text(kImageSide) + " pixels; --iterations " +
        range_text(kIterations) + "; --power " + range_text(kPower) + " (formulas: " + range_text(kFormulaPower) +
        "); --tile x --supersample at most " + std::to_string(kMaxBlockSide) +
        ".\nThe module renders blocks of at most 32767x32767 pixels with at most 32767 iterations; the "
        "picture is cut into tiles, so it may be larger and streams to the file band by band.\n"
        "Whole numbers are decimal: 010 is ten; 0x10, 1e3 and 2.0 are not whole numbers.\n"
        "Deep views: where double precision could put a pixel more than half a pixel from its place, mandelbrot "
        "and julia go on with the deep engine (perturbation against one MPFR reference orbit) to zoom 1e" +
        std::to_string(kDeepestZoomExponent) + ", with --iterations up to " + std::to_string(kDeepIterations.hi) +
        " and --power up to " + std::to_string(kDeepPower.hi) + "; the view's numbers are kept digit for digit (at most " +
        std::to_string(kMaxDecimalChars) + " characters each). The other families and --engine double refuse "
        "such a view with the deepest zoom at that centre and size; a smaller --tile goes deeper.\n"
        "Formulas: each pair of parentheses holds one operand, two around one of + - * / ^, or - before one "
        "(0 - it); operands are z c x y a b i n, numbers and pairs, with ² or ³ after them. ^ uses only the "
        "real part of its exponent.\n"
        "Shifts: the wheel has six sectors; a shift s of 1 to 5 turns a count's colour s sectors on and brings "
        "counts just past --period back onto the wheel; 6 is a whole turn, the same as 0; 7 to 11 turn it "
        "s-6 sectors and leave black the colours that would pass the wheel's end.\n"
        "Settings come from the family's defaults, then --preset, --params or --from, then the flags given; "
        "--center, --zoom and --view-width change the view in force.");

    // Registers a flag whose text goes to the settings language. The key is the flag without its
    // two dashes, so "--shift-even" fills settings["shift-even"], the key command_line_source
    // looks up. The subscript creates the entry, which is why at() finds it later even if the flag
    // was not typed. CLI11 keeps a reference to the text; a std::map leaves its elements in place
    // as more are added, so the earlier references stay valid.
    const auto setting = [&](const std::string& flag, const std::string& help) {
        return cmd->add_option(flag, f->settings[flag.substr(2)], help);
    };
    // Registered directly, as the output is no setting. The helper also could not take a short
    // form: cutting two characters from "-o,--output" leaves ",--output".
    cmd->add_option("-o,--output", f->output,
                    "Picture to write; - for standard output (default: FAMILY.png or PRESET.png)")
        ->type_name("FILE|-");
    cmd->add_flag("--force", f->force, "Replace a read-only picture or params file");
    setting("--family", "Fractal family: mandelbrot, julia, dragon, salamander, meteors or pearls (see tavrin list)")
        ->type_name("NAME");
    setting("--formula", "Formula fractal, fully parenthesised, e.g. '((z*z)+c)' or '(z²+c)'")->type_name("TEXT");
    setting("--mode", "Formula mode: mandel (c is the pixel) or julia (c is --c)")->type_name("mandel|julia");
    setting("--power", "Exponent of mandelbrot and julia (" + range_text(kPower) + "); the letter n of formulas (" +
                           range_text(kFormulaPower) + ")")
        ->type_name("P");
    setting("--c", "Fixed constant c")->type_name("RE,IM");
    setting("--size", "Picture size in pixels (default 1024x768)")->type_name("WxH");
    setting("--bounds", "View rectangle; pixels need not be square")->type_name("XMIN,YMIN,XMAX,YMAX");
    setting("--center", "View centre (square pixels); on the deep engine every digit counts")->type_name("X,Y");
    setting("--zoom", "Magnify the view in force Z times: the family's default view, a preset's, or that of "
                      "--params or --from")
        ->type_name("Z");
    setting("--view-width", "Width of the view in the complex plane (any exponent: 1e-300, 3.5e-1000)")->type_name("W");
    setting("--iterations", "Iteration bound (" + range_text(kIterations) + "; on the deep engine " +
                                range_text(kDeepIterations) + ")")
        ->type_name("N");
    setting("--engine", "auto: the module where double precision places every pixel, the deep engine past it "
                        "(mandelbrot and julia); double or deep as asked (default auto)")
        ->type_name("auto|double|deep");
    setting("--period", "Counts per turn of the colour wheel (" + range_text(kPeriod) +
                            ", default: --iterations); higher counts stay black")
        ->type_name("P");
    setting("--shift-even", "Colour sectors to shift even counts (" + range_text(kShift) + "; 6 is a whole turn)")
        ->type_name("S");
    setting("--shift-odd", "Colour sectors to shift odd counts (" + range_text(kShift) + "; 6 is a whole turn)")
        ->type_name("S");
    setting("--tile", "Tile side in pixels (" + range_text(kTile) + ", default " + std::to_string(kDefaultTile) + ")")
        ->type_name("N");
    // Kept as text and read by parse_threads in resolve_run_options, so a wrong number is reported
    // in the same way as the other values.
    cmd->add_option("--threads", f->threads, "Threads (" + range_text(kThreads) +
                                                   ", default: every CPU this process may use; under mpirun, each rank's share)")
        ->type_name("N");
    // Any value but 1 rules out --counts and --escape-values, whichever source it came from, as
    // the check reads the resolved settings.
    setting("--supersample", "K x K samples per pixel, averaged (" + range_text(kSupersample) + ")")->type_name("K");
    setting("--colouring", "wheel: the six-sector wheel of --period and the shifts (default); smooth: each "
                           "pixel's escape value on a gradient (--palette)")
        ->type_name("wheel|smooth");
    setting("--palette", "Gradient of smooth colouring: " + palette_names() + " (default " + kDefaultPalette +
                             "), or a gradient file of colour stops (see README), kept in the picture's settings")
        ->type_name("NAME|FILE.json");
    cmd->add_flag("-q,--quiet", f->quiet, "No progress bar and no summary");
    // The name serves twice: as a setting it supplies the stored settings, and resolve_run_options
    // compares it with the files to be written so that the picture read is not overwritten by
    // them.
    setting("--from", "Render again from the settings stored in a PNG written by tavrin")->type_name("PICTURE.png");
    setting("--params", "Load settings from a JSON file")->type_name("FILE.json");
    cmd->add_option("--save-params", f->save_params,
                    "Save the settings to a JSON file once the picture is written (not over the picture nor the "
                    "--from picture)")
        ->type_name("FILE.json");
    // Besides choosing the view, a typed preset names the default output file.
    setting("--preset", "A named view (see tavrin list)")->type_name("NAME");
    cmd->add_option("--counts", f->counts,
                    "Also write each pixel's iteration count as NumPy .npy (uint32, shape (height, width), row 0 "
                    "at the top); needs --supersample 1")
        ->type_name("FILE.npy");
    cmd->add_option("--escape-values", f->escape_values,
                    "Also write each pixel's smooth escape value (its count plus a fraction, see tavrin.h) as "
                    "NumPy .npy (float32, shape (height, width))")
        ->type_name("FILE.npy");
    // Left empty when not typed; output_format then gets an empty text, and the default file name
    // ends in .png.
    cmd->add_option("--format", f->format, "png or ppm (default: from the output's name)")->type_name("png|ppm");

    // Holds a share of the flags, so the texts and the map that CLI11 writes to still exist when
    // the command line is parsed, after this function has returned.
    cmd->callback([f] { run(*f); });
}

}  // namespace tavrin::host
