#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "cluster/cluster.h"
#include "deep/deep_tiles.h"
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

// The apps whose flags the person may type: the program and every command.
std::vector<CLI::App*> all_apps(CLI::App& app) {
    std::vector<CLI::App*> apps{&app};
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) apps.push_back(sub);
    return apps;
}

// A flag that collects a list (bench --scene) may repeat; the help and
// version flags may too, as they only ask.
bool may_repeat(const CLI::App& owner, const CLI::Option* opt) {
    return opt->get_items_expected_max() > 1 || opt == owner.get_help_ptr() || opt == owner.get_help_all_ptr() ||
           opt == owner.get_version_ptr();
}

// A flag given twice would quietly take its last value (a switch CLI11 even
// takes without a word): whichever one the person meant, the run could
// differ from it. So every other flag throws on a second use and is
// reported by repeated_flag.
void once_each(CLI::App& app) {
    for (CLI::App* a : all_apps(app))
        for (CLI::Option* opt : a->get_options())
            if (!may_repeat(*a, opt)) opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

std::string flag_names(const CLI::Option* opt) {
    std::string names = opt->get_name(false, true);
    for (char& ch : names)
        if (ch == ',') ch = '/';
    return names;
}

// "'--size' is given twice ('10x10', then '20x20'); give it once" for the
// first flag that the command line repeats, in the order typed.
std::optional<std::string> repeated_flag(CLI::App& app) {
    for (CLI::App* a : all_apps(app)) {
        if (a != &app && a->count() == 0) continue;
        std::map<const CLI::Option*, int> seen;
        for (const CLI::Option* opt : a->parse_order()) {
            if (may_repeat(*a, opt) || ++seen[opt] < 2) continue;
            const std::vector<std::string>& values = opt->results();
            const bool takes_value = opt->get_items_expected_max() > 0;
            if (takes_value && values.size() < 2) continue;  // the second one lacked its value
            std::string text = "'" + flag_names(opt) + "' is given ";
            text += values.size() == 2 ? "twice" : std::to_string(values.size()) + " times";
            if (takes_value) {
                text += " (";
                for (size_t i = 0; i < values.size(); ++i) {
                    text += i == 0 ? "" : i + 1 == values.size() ? ", then " : ", ";
                    text += "'" + excerpt(values[i]) + "'";
                }
                text += ")";
            }
            return text + "; give it once";
        }
    }
    return std::nullopt;
}

// What a command takes besides its flags, for the refusal of extra words.
std::string what_it_takes(const std::string& command) {
    if (command == "info") return "info takes one picture (run it once for each)";
    if (command == "list") return "list takes no arguments";
    if (command == "render") return "render takes flags only (the picture's name goes after -o)";
    if (command == "animate") return "animate takes flags only (the frames' folder goes after -o)";
    if (command == "bench") return "bench takes flags only (a scene's name goes after --scene)";
    return command + " takes flags only (see 'tavrin " + command + " --help')";
}

// The words that no flag or argument took, split into those that look like
// flags (unknown ones) and the others.
struct Extras {
    std::string command;  // the command they came with, if any
    std::vector<std::string> words, flags;
};

Extras extras_of(CLI::App& app) {
    Extras x;
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    if (!chosen.empty()) x.command = chosen.front()->get_name();
    for (const std::string& word : app.remaining(true)) {
        if (word == "--") continue;  // the mark itself: what follows are words
        (word.size() > 1 && word[0] == '-' ? x.flags : x.words).push_back(word);
    }
    return x;
}

// The first few unknown flags, each a short printable excerpt, in the
// order CLI11's message joins them (from the back).
std::vector<std::string> shown_flags(const std::vector<std::string>& flags) {
    constexpr size_t kNamed = 3;
    std::vector<std::string> shown;
    for (size_t i = 0; i < flags.size() && i < kNamed; ++i) shown.push_back(excerpt(flags[i]));
    if (flags.size() > kNamed) shown.push_back("...");
    return {shown.rbegin(), shown.rend()};
}

// "render: 'extra' is an extra argument; render takes flags only (...)".
std::string extra_words(const Extras& x) {
    constexpr size_t kNamed = 3;
    std::string names;
    for (size_t i = 0; i < x.words.size() && i < kNamed; ++i)
        names += (i == 0 ? "'" : ", '") + excerpt(x.words[i]) + "'";
    if (x.words.size() > kNamed) names += ", ...";
    const std::string count = x.words.size() == 1 ? "is an extra argument"
                                                  : "are " + std::to_string(x.words.size()) + " extra arguments";
    return x.command + ": " + names + " " + count + "; " + what_it_takes(x.command);
}

// 0 once `text` is written on standard output, else the failure's status.
int written(const std::string& text) {
    try {
        write_stdout(text);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin: %s\n", e.what());
        return kFailureExit;
    }
}

}  // namespace

int run_commands(CLI::App& app, int argc, char** argv) {
    install_deep_engine();
    app.set_version_flag("--version", std::string("tavrin ") + TAVRIN_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    app.fallthrough(false);
    once_each(app);
    // Under mpirun every rank parses the same line: one rank speaks for all.
    const bool speak = cluster::reports();
    if (!cluster::same_arguments_as_rank_0(argc, argv)) return kUsageExit;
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
        finish_stdout();
        return 0;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {  // --help, --version
            if (!speak) return 0;
            std::ostringstream out;
            app.exit(e, out, std::cerr);
            return written(out.str());
        }
        if (!speak) return kUsageExit;
        // A repeated flag first: other faults CLI11 met may be its echo.
        if (const std::optional<std::string> repeated = repeated_flag(app)) {
            std::fprintf(stderr, "tavrin: %s\n", repeated->c_str());
            return kUsageExit;
        }
        std::string what = e.what();
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
            // An unknown flag first, in CLI11's words as anywhere: a word
            // after it may be the value it was meant to take.
            const Extras x = extras_of(app);
            if (!x.flags.empty()) {
                what = CLI::ExtrasError(x.command, shown_flags(x.flags)).what();
            } else if (!x.command.empty() && !x.words.empty()) {
                std::fprintf(stderr, "tavrin: %s\n", extra_words(x).c_str());
                return kUsageExit;
            }
        }
        // CLI11's own words may quote a value (of a flag it reads as a
        // number): shown as every value is.
        std::fprintf(stderr, "tavrin: %s\nRun 'tavrin %s--help' for the flags and their limits.\n",
                     excerpt(what, 400).c_str(),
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
