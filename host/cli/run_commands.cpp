#include <cstdio>
#include <stdexcept>
#include <string>

#include "cli/commands.h"
#include "cluster/cluster.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"

namespace tavrin::host {

namespace {

std::string command_names(CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

bool is_command(CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == name) return true;
    return false;
}

}  // namespace

int run_commands(CLI::App& app, int argc, char** argv) {
    app.set_version_flag("--version", std::string("tavrin ") + TAVRIN_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    app.fallthrough(false);
    // Under mpirun every rank parses the same line: one rank speaks for all.
    const bool speak = cluster::reports();
    // A first word that is no flag must be a command; CLI11 would only say
    // that one is required.
    if (argc > 1 && argv[1][0] != '-' && !is_command(app, argv[1])) {
        if (speak)
            std::fprintf(stderr,
                         "tavrin: '%s' is not a command; the commands are %s.\nRun 'tavrin --help' for what each does.\n",
                         excerpt(argv[1]).c_str(), command_names(app).c_str());
        return kUsageExit;
    }
    // Only render and animate share their work among ranks; any other
    // command would run once per rank (servers on one port, copies of a list).
    if (cluster::ranks() > 1 && argc > 1 && is_command(app, argv[1]) && std::string(argv[1]) != "render" &&
        std::string(argv[1]) != "animate") {
        if (speak)
            std::fprintf(stderr,
                         "tavrin: '%s' runs as one process; start it without mpirun (only render and animate "
                         "share their work among ranks)\n",
                         argv[1]);
        return kUsageExit;
    }
    try {
        app.parse(argc, argv);
        return 0;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return speak ? app.exit(e) : 0;  // --help, --version
        if (!speak) return kUsageExit;
        std::fprintf(stderr, "tavrin: %s\nRun 'tavrin %s--help' for the flags and their limits.\n", e.what(),
                     app.get_subcommands().empty() ? "" : (app.get_subcommands().front()->get_name() + " ").c_str());
        if (app.get_subcommands().empty()) std::fprintf(stderr, "The commands are %s.\n", command_names(app).c_str());
        return kUsageExit;
    } catch (const cluster::SilentFailure& e) {
        return e.status;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavrin: %s\n", e.what());
        return kUsageExit;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin: %s\n", e.what());
        return kFailureExit;
    }
}

}  // namespace tavrin::host
