#include "image/interrupt_cleanup.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace tavrin::host {

namespace {

char g_temp_path[4096];
volatile std::sig_atomic_t g_temp_armed = 0;
volatile std::sig_atomic_t g_progress_drawn = 0;

extern "C" void clean_up_and_exit(int signal) {
    if (g_temp_armed) unlink(g_temp_path);
    if (g_progress_drawn) {
        const char clear[] = "\r\033[K";
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, clear, sizeof clear - 1);
    }
    _exit(128 + signal);
}

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = clean_up_and_exit;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace

void remove_on_signal(const char* path) {
    install_handlers();
    g_temp_armed = 0;
    if (path == nullptr || std::strlen(path) >= sizeof g_temp_path) return;
    std::memcpy(g_temp_path, path, std::strlen(path) + 1);
    g_temp_armed = 1;
}

void progress_line_on_signal(bool drawn) {
    install_handlers();
    g_progress_drawn = drawn ? 1 : 0;
}

}  // namespace tavrin::host
