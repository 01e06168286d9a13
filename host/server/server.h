// `tavrin serve`: the explorer's HTTP server. One table of routes; each
// handler turns the request into typed settings, renders, and answers.
//
// Routes (GET and HEAD; other methods get 405 at once, other paths 404):
//   /tile/{z}/{x}/{y}.png?<fractal keys>  one 256x256 tile of the grid
//   /render.png?<view query>              a whole picture, as `tavrin render`
//   /api/view?<view query>                the resolved view as JSON
//   /api/families                         the families and presets as JSON
//   / and the page's files                built into the program
// Choices: tiles and pictures carry a strong ETag made from the program's
// version and the resolved settings, so a conditional request is answered
// without rendering; bad keys and values are 400 and tiles too deep for
// doubles 422, both with the JSON error body; a full render queue, a wait
// for a render slot past --timeout, or a tile or picture still rendering at
// --timeout is 503 with Retry-After. A render stops (within about a
// thousand samples, even inside a tile's one block) at that time, when the
// server stops, and when its client hangs up. Requests are read as
// http_connections.h describes: whole within a time and a size, on one
// thread for all the connections still sending.
// Query values are form-decoded: '+' is a space, so a formula's '+' is sent
// as %2B (as encodeURIComponent writes it); every pair reaches the settings,
// so a key given twice is refused even with the same value. A Range of
// several parts is answered with the whole body.
// Paths are matched on the raw request target: any percent-encoding, empty
// or dot segment in the path is 404, and nothing is read from files. When
// bound to a loopback address, only requests addressed to a loopback name
// are answered (403 otherwise), so a web page elsewhere cannot rebind a
// name of its own onto the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrin::host {

struct ServeOptions {
    std::string bind = "127.0.0.1";
    int port = 8080;           // 0: a free port
    int threads = 1;           // renders at once (tiles take one, pictures up to all)
    int queue = 256;           // requests that may wait for a render
    size_t cache_bytes = size_t{256} << 20;
    int64_t max_pixels = int64_t{4096} * 4096;  // per picture, each of supersample^2 samples
    size_t max_url = 4096;     // bytes of the request target
    double timeout_seconds = 60.0;
    int connections = 0;       // requests answered at once; 0: 4 per render thread, at least 64
};

class ExplorerServer {
public:
    explicit ExplorerServer(ServeOptions options);
    ~ExplorerServer();
    ExplorerServer(const ExplorerServer&) = delete;
    ExplorerServer& operator=(const ExplorerServer&) = delete;

    // Binds and listens; throws std::runtime_error saying why it cannot.
    void bind();
    int port() const;
    // The address to open in a browser.
    std::string url() const;
    // Answers requests until stop(); returns false when the server failed.
    bool run();
    // From any thread: waiting renders give up, running pictures stop at
    // their next band, then run() returns.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::host
