// `tavrin list`: the families and their presets, then the named palettes.
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "settings/families.h"
#include "settings/palette.h"

namespace tavrin::host {

namespace {

// "NAME" padded with blanks to `width`, then a blank and `about`.
std::string row(std::string_view name, size_t width, std::string_view about) {
    std::string line(name);
    // A name longer than the width is not cut, it only pushes its text to the right. "julia" at
    // width 11 gets 6 blanks, then the separating one.
    if (line.size() < width) line.append(width - line.size(), ' ');
    line += ' ';
    line += about;
    return line + "\n";
}

void print_list() {
    std::string text;
    for (const Family& f : families()) {
        text += row(f.name, 11, f.about);
        // Presets are matched to families by name, so one whose family is not listed is not
        // printed. The prefix takes 13 of the 32 columns, which leaves 19 for an aligned name.
        for (const Preset& p : presets())
            if (p.family == f.name) text += row("    --preset " + std::string(p.name), 32, p.about);
    }
    text += row("formula", 11, "--formula TEXT --mode mandel|julia, e.g. --formula '((z*z)+c)'");
    text += row("palettes", 11, "--colouring smooth --palette NAME, or --palette FILE.json (a gradient file)");
    for (const Palette& p : named_palettes()) {
        std::string about = std::to_string(p.stops.size()) + (p.stops.size() == 1 ? " stop, " : " stops, ") +
                            (p.repeat == GradientRepeat::Wrap ? "wraps" : "mirrors");
        if (p.name == kDefaultPalette) about += " (the default)";
        text += row("    --palette " + p.name, 32, about);
    }
    // Written once, after the whole list is built, so a failure while building it prints nothing.
    write_stdout(text);
}

}  // namespace

void add_list_command(CLI::App& app) {
    CLI::App* list = app.add_subcommand("list", "List the families, the named presets of each and the named palettes");
    list->callback(print_list);
}

}  // namespace tavrin::host
