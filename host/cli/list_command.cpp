// `tavrin list`: the families and their presets.
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "settings/families.h"

namespace tavrin::host {

namespace {

// "NAME" padded with blanks to `width`, then a blank and `about`.
std::string row(std::string_view name, size_t width, std::string_view about) {
    std::string line(name);
    if (line.size() < width) line.append(width - line.size(), ' ');
    line += ' ';
    line += about;
    return line + "\n";
}

void print_list() {
    std::string text;
    for (const Family& f : families()) {
        text += row(f.name, 11, f.about);
        for (const Preset& p : presets())
            if (p.family == f.name) text += row("    --preset " + std::string(p.name), 32, p.about);
    }
    text += row("formula", 11, "--formula TEXT --mode mandel|julia, e.g. --formula '((z*z)+c)'");
    write_stdout(text);
}

}  // namespace

void add_list_command(CLI::App& app) {
    CLI::App* list = app.add_subcommand("list", "List the families and the named presets of each");
    list->callback(print_list);
}

}  // namespace tavrin::host
