// The subcommands of the tavrin program; each registers itself on the app.
// A new one: declare add_NAME_command here, define it in NAME_command.cpp
// (its flags and a callback that throws UsageError for a wrong value), and
// add one line to main().
#pragma once

#include <CLI/CLI.hpp>

namespace tavrin::host {

void add_render_command(CLI::App& app);
void add_animate_command(CLI::App& app);
void add_list_command(CLI::App& app);
void add_bench_command(CLI::App& app);
void add_info_command(CLI::App& app);
void add_serve_command(CLI::App& app);

// Parses the command line and runs the chosen subcommand. Returns the exit
// status: 0, 2 for a wrong flag or value (nothing rendered), 1 otherwise.
// Every flag of every command may be given once, switches too (-q -q): a
// second value would silently win over the first. The exceptions are flags
// that collect a list (an option bound to a std::vector, as bench --scene)
// and --help and --version. A repeated flag is reported before any other
// fault of the line, as "'--size' is given twice ('10x10', then '20x20');
// give it once", with status 2. Words that no flag or argument takes are
// refused naming them and what the command takes, "render: 'extra' is an
// extra argument; render takes flags only (...)", status 2, before the
// command runs; a word that looks like a flag is an unknown flag, refused
// in CLI11's words. A lone "--" only marks the words after it as words.
int run_commands(CLI::App& app, int argc, char** argv);

}  // namespace tavrin::host
