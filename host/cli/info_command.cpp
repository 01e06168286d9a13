// `tavrin info PICTURE.png`: the settings a picture carries, as the
// `tavrin render` line that renders it again (or as JSON).
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "settings/params_json.h"
#include "settings/settings_source.h"

namespace tavrin::host {

namespace {

struct InfoFlags {
    std::string picture;
    bool json = false;
};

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
    write_stdout(f.json ? settings_file_text(s) : render_command_line(s) + "\n");
}

}  // namespace

void add_info_command(CLI::App& app) {
    auto f = std::make_shared<InfoFlags>();
    CLI::App* info = app.add_subcommand(
        "info", "Print the settings stored in a PNG written by tavrin render, as the command that renders it again");
    info->add_option("picture", f->picture, "The picture")->required()->type_name("PICTURE.png");
    info->add_flag("--json", f->json, "Print the settings as a params file (JSON) instead");
    info->callback([f] { print_info(*f); });
}

}  // namespace tavrin::host
