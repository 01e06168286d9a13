#include <cstdio>
#include <stdexcept>

#include "cli/commands.h"
#include "settings/usage_error.h"

namespace tavrin::host {

int run_commands(CLI::App& app, int argc, char** argv) {
    app.require_subcommand(1);
    app.fallthrough(false);
    try {
        app.parse(argc, argv);
        return 0;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::fprintf(stderr, "tavrin: %s\nRun 'tavrin %s--help' for the flags and their limits.\n", e.what(),
                     app.get_subcommands().empty() ? "" : (app.get_subcommands().front()->get_name() + " ").c_str());
        return kUsageExit;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavrin: %s\n", e.what());
        return kUsageExit;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin: %s\n", e.what());
        return kFailureExit;
    }
}

}  // namespace tavrin::host
