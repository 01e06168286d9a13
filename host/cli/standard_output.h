// What the commands print on standard output (a list, a render line,
// figures, summaries): a write that fails, into a full disk or a closed
// descriptor, fails the command with the system's reason.
#pragma once

#include <string_view>

namespace tavrin::host {

// Writes `text` and flushes it; throws std::runtime_error "cannot write
// standard output: REASON" when the write fails.
void write_stdout(std::string_view text);

// Flushes what is left in standard output's buffer (CLI11's help, printf)
// and throws as write_stdout does if that or any earlier write failed.
void finish_stdout();

}  // namespace tavrin::host
