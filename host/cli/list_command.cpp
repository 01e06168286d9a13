// `tavrin list`: the families and their presets.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "settings/families.h"

namespace tavrin::host {

namespace {

void print_list() {
    for (const Family& f : families()) {
        std::printf("%-11s %s\n", std::string(f.name).c_str(), std::string(f.about).c_str());
        for (const Preset& p : presets()) {
            if (p.family != f.name) continue;
            std::printf("    --preset %-19s %s\n", std::string(p.name).c_str(), std::string(p.about).c_str());
        }
    }
    std::printf("%-11s --formula TEXT --mode mandel|julia, e.g. --formula '((z*z)+c)'\n", "formula");
}

}  // namespace

void add_list_command(CLI::App& app) {
    CLI::App* list = app.add_subcommand("list", "List the families and the named presets of each");
    list->callback(print_list);
}

}  // namespace tavrin::host
