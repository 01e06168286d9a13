// `tavrin info PICTURE.png`: the settings a picture carries, as the
// `tavrin render` line that renders it again (or as JSON).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "settings/params_json.h"
#include "settings/settings_source.h"
#include "settings/value_parsing.h"

namespace tavrin::host {

namespace {

struct InfoFlags {
    std::string picture;
    bool json = false;
};

// More words than the one picture: "info: 'b.png' is an extra argument;
// info takes one picture (run it once for each)". Words that look like
// flags keep CLI11's own refusal, as every command's unknown flags do.
void refuse_extras(const std::vector<std::string>& extras) {
    for (const std::string& word : extras)
        if (word.size() > 1 && word[0] == '-') throw CLI::ExtrasError("info", extras);
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t i = 0; i < extras.size() && i < kNamed; ++i)
        names += (i == 0 ? "'" : ", '") + excerpt(extras[i]) + "'";
    if (extras.size() > kNamed) names += ", ...";
    const std::string count =
        extras.size() == 1 ? "is an extra argument" : "are " + std::to_string(extras.size()) + " extra arguments";
    throw UsageError("info: " + names + " " + count + "; info takes one picture (run it once for each)");
}

void print_info(const InfoFlags& f) {
    // Resolved like --from, so that what is printed is what would render.
    RenderSettings s;
    try {
        s = resolve_settings(SettingsSource{kCommandLine, {{"from", f.picture}}});
    } catch (const SettingsError& e) {
        // The picture is this command's argument, not a flag.
        const std::string prefix = "--from: ";
        const std::string what = e.what();
        if (e.key != "from" || what.rfind(prefix, 0) != 0) throw;
        throw UsageError("info: " + what.substr(prefix.size()));
    }
    if (f.json) {
        std::printf("%s", settings_file_text(s).c_str());
        return;
    }
    std::printf("%s\n", render_command_line(s).c_str());
}

}  // namespace

void add_info_command(CLI::App& app) {
    auto f = std::make_shared<InfoFlags>();
    CLI::App* info = app.add_subcommand(
        "info", "Print the settings stored in a PNG written by tavrin render, as the command that renders it again");
    info->add_option("picture", f->picture, "The picture")->required()->type_name("PICTURE.png");
    info->add_flag("--json", f->json, "Print the settings as a params file (JSON) instead");
    // Extra words are kept, not refused by CLI11, so that the refusal can
    // say what info takes.
    info->allow_extras();
    info->callback([f, info] {
        if (!info->remaining().empty()) refuse_extras(info->remaining());
        print_info(*f);
    });
}

}  // namespace tavrin::host
