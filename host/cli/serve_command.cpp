// `tavrin serve`: the explorer in a browser, until Ctrl-C or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "server/server.h"
#include "render/usable_cpus.h"
#include "settings/render_limits.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// Registers a subcommand whose flags write straight into one shared ServeFlags, then serves once
// parsing is done. The callback hands run a copy, and run turns the typed values into
// ServeOptions, blocks the stop signals, binds and serves. A second thread waits for a signal and
// calls stop() while the calling thread sits in server.run(); it is joined before a failure is
// reported.
struct ServeFlags {
    ServeOptions options;
    size_t cache_mib = 256;
    std::string threads;  // as typed
    CLI::Option* threads_flag = nullptr;
};

void run(ServeFlags f) {
    // MiB to bytes: the default 256 becomes 268435456, and the largest accepted value, 65536,
    // becomes 2^36, which needs a 64-bit size_t.
    f.options.cache_bytes = f.cache_mib << 20;
    f.options.threads =
        f.threads_flag->count() == 0 ? usable_cpus() : parse_threads(Given{"threads", f.threads, kCommandLine, "--threads"});
    // Signals are taken by one thread with sigwait, never by a handler, so
    // stopping may use everything the server needs; every thread started
    // from here on inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Must come before the waiter starts: unblocked, either signal's default action would end the
    // process instead of waking sigwait.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ExplorerServer server(f.options);
    // Binding comes before the waiter exists, so an exception here leaves no joinable std::thread,
    // whose destructor would call std::terminate.
    server.bind();
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    });
    std::printf("tavrin serve: open %s in a browser (Ctrl-C stops)\n", server.url().c_str());
    // Into a pipe or file stdout is fully buffered, so the line could stay unseen while run()
    // blocks.
    std::fflush(stdout);
    const bool served = server.run();
    // run() ends on a signal or on a failure; in the second case the waiter
    // still waits for one.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // If the waiter already took a signal, the extra SIGTERM stays blocked in that thread. The
    // join must precede the throw, since the lambda refers to locals of this function.
    waiter.join();
    if (!served) throw std::runtime_error("the server stopped on an error");
}

}  // namespace

void add_serve_command(CLI::App& app) {
    // CLI11 keeps references to these fields until parsing, after this function has returned; the
    // callback's copy of the pointer keeps them alive.
    auto f = std::make_shared<ServeFlags>();
    ServeOptions& o = f->options;
    CLI::App* cmd = app.add_subcommand("serve", "Explore fractals in a browser: an HTTP server of tiles and pictures");
    cmd->footer(
        "Routes: / (the explorer), /tile/Z/X/Y.png, /render.png and /api/view with the long flags of "
        "tavrin render as query keys (e.g. /render.png?family=julia&size=800x600), /api/families.\n"
        "Limits: a picture from /render.png has at most --max-pixels pixels (default 4096x4096), each of "
        "supersample x supersample samples; at most --threads renders run at once and --queue more wait; "
        "a request that waits or renders longer than --timeout seconds gets 503.\n"
        "Ctrl-C or SIGTERM stops the server (exit status 0).");
    cmd->add_option("--port", o.port, "TCP port (0 to 65535, default 8080; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    cmd->add_option("--bind", o.bind, "Address to listen on (default 127.0.0.1: this machine only)")
        ->type_name("ADDR");
    f->threads_flag = cmd->add_option("--threads", f->threads,
                    "Render threads (" + range_text(kThreads) + ", default: every CPU this process may use)")
        ->type_name("N");
    cmd->add_option("--cache-mb", f->cache_mib, "MiB of encoded tiles kept in memory (0 to 65536, default 256)")
        ->check(CLI::Range(0, 65536))->type_name("MIB");
    // The bounds are int64_t because 10000000000 does not fit a 32-bit int.
    cmd->add_option("--max-pixels", o.max_pixels,
                    "Pixels of one picture from /render.png (1 to 10000000000, default 16777216 = 4096x4096)")
        ->check(CLI::Range(int64_t{1}, int64_t{10000000000}))->type_name("N");
    cmd->add_option("--queue", o.queue, "Requests that may wait for a render (0 to 100000, default 256)")
        ->check(CLI::Range(0, 100000))->type_name("N");
    cmd->add_option("--timeout", o.timeout_seconds,
                    "Seconds a request may wait and render (0.1 to 86400, default 60)")
        ->check(CLI::Range(0.1, 86400.0))->type_name("S");
    cmd->add_option("--max-url", o.max_url, "Bytes of a request's address (256 to 8192, default 4096)")
        ->check(CLI::Range(256, 8192))->type_name("N");
    cmd->callback([f] { run(*f); });
}

}  // namespace tavrin::host
