// What SIGINT, SIGTERM, SIGHUP and SIGPIPE leave behind: nothing. The
// handler removes the temporary files being written, clears the progress
// bar's line and ends the program by the same signal. A signal the program
// was started ignoring (nohup, a shell's SIGPIPE) stays ignored. The handler
// may only use what is safe in a signal handler, so it reads plain slots set
// here; a directory descriptor and a short name need no long path.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace tavrin::host {

// Removes `name` (at most 31 bytes) in the directory `dir_fd` if a signal
// ends the program, until forget_on_signal(slot). Returns the slot, or -1
// when every slot is taken. Installs the handlers the first time.
int remove_on_signal(int dir_fd, const char* name);
void forget_on_signal(int slot);

// For a host that handles these signals itself (Python's Ctrl-C is an
// exception): no handler is installed, and the host removes the files as
// it unwinds. Called before the first remove_on_signal.
void leave_signals_to_the_host();

// Whether a progress bar occupies stderr's current line.
void progress_line_on_signal(bool drawn);

// Threads started while one of these lives take no SIGINT, SIGTERM or
// SIGHUP, so those reach the thread that names and commits the files: run
// on a worker, the handler could remove the temporary files while that
// thread was giving a new one its name, and leave it behind. SIGPIPE stays
// with the thread whose write raised it.
class WorkersLeaveSignals {
public:
    WorkersLeaveSignals();   // held in this thread, for the threads it starts
    ~WorkersLeaveSignals();  // and taken here again
    WorkersLeaveSignals(const WorkersLeaveSignals&) = delete;
    WorkersLeaveSignals& operator=(const WorkersLeaveSignals&) = delete;

private:
    sigset_t old_;
};

// One such worker thread.
template <class F, class... A>
std::thread start_worker(F&& f, A&&... args) {
    const WorkersLeaveSignals to_this_thread;
    return std::thread(std::forward<F>(f), std::forward<A>(args)...);
}

}  // namespace tavrin::host
