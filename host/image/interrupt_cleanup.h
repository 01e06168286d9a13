// What SIGINT, SIGTERM and SIGHUP leave behind: nothing. The handler
// removes the temporary file being written, clears the progress bar's line
// and ends the program with status 128 + signal. It may only use what is
// safe in a signal handler, so it reads plain buffers set here.
#pragma once

namespace tavrin::host {

// The temporary file to remove on a signal; nullptr for none. Installs the
// handlers the first time.
void remove_on_signal(const char* path);

// Whether a progress bar occupies stderr's current line.
void progress_line_on_signal(bool drawn);

}  // namespace tavrin::host
