/*
 * Keeps a fixed table of temporary file names that a signal handler unlinks before the process
 * dies of that signal. Ordinary code arms and frees the slots; the handler only reads them and the
 * progress flag, so it needs no lock or allocation. The handlers go in on the first registration
 * or progress update, unless the host has claimed the signals.
 */
#include "image/interrupt_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace tavrin::host {

namespace {

struct Slot {
    volatile std::sig_atomic_t armed = 0;
    int dir_fd = -1;
    char name[32] = {};
};

// A picture and its params file at once, with room to spare.
Slot g_slots[8];
volatile std::sig_atomic_t g_progress_drawn = 0;

extern "C" void clean_up_and_exit(int signal) {
    for (Slot& slot : g_slots)
        if (slot.armed) unlinkat(slot.dir_fd, slot.name, 0);
    if (g_progress_drawn) {
        const char clear[] = "\r\033[K";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, clear, sizeof clear - 1);
    }
    // Die of the signal itself, so a shell sees an interrupt (and stops a
    // loop) rather than an ordinary failure.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // The signal is blocked while its own handler runs, so without this raise would only leave it
    // pending.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

bool g_installed = false;

void install_handlers() {
    bool& installed = g_installed;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = clean_up_and_exit;
    sigemptyset(&action.sa_mask);
    // Each of the four holds back the others while the handler runs, so a second signal does not
    // interrupt the cleanup.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
}

}  // namespace

// With the flag already set, install_handlers returns at once; slots are still handed out as
// usual.
void leave_signals_to_the_host() { g_installed = true; }

int remove_on_signal(int dir_fd, const char* name) {
    install_handlers();
    const size_t length = std::strlen(name);
    if (length >= sizeof g_slots[0].name) return -1;
    for (int i = 0; i < static_cast<int>(std::size(g_slots)); ++i) {
        Slot& slot = g_slots[i];
        if (slot.armed || slot.dir_fd != -1) continue;
        slot.dir_fd = dir_fd;
        std::memcpy(slot.name, name, length + 1);
        // Armed last, after the descriptor and name are in, because the handler skips a slot until
        // this is set.
        slot.armed = 1;
        return i;
    }
    return -1;
}

void forget_on_signal(int slot) {
    if (slot < 0 || slot >= static_cast<int>(std::size(g_slots))) return;
    g_slots[slot].armed = 0;
    g_slots[slot].dir_fd = -1;
}

WorkersLeaveSignals::WorkersLeaveSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    // A new thread inherits its creator's mask, so this covers threads started before the
    // destructor restores old_.
    pthread_sigmask(SIG_BLOCK, &held, &old_);
}

WorkersLeaveSignals::~WorkersLeaveSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void progress_line_on_signal(bool drawn) {
    install_handlers();
    g_progress_drawn = drawn ? 1 : 0;
}

}  // namespace tavrin::host
