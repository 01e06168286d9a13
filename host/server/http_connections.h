// The server's connections, held apart from the HTTP library's own loop.
//
// The library (cpp-httplib 0.11) gives each connection a thread of its pool
// for as long as the client takes to send its request, reads a request line
// of any length into memory before refusing it, and bounds only each single
// read: a client sending a byte every few seconds holds a thread forever,
// and as many such clients as threads lock everyone out. So one thread here
// accepts every connection and reads each request's head (and a small body)
// without blocking, within a deadline for the whole request and a bound on
// its bytes; only a complete request goes to a worker, which hands it to the
// library's request processing (parsing, routing, writing the answer).
// Methods other than GET and HEAD are refused here at once, and a target in
// absolute form is turned into the origin form the routes read.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavrin::host {

struct ConnectionLimits {
    size_t max_target = 4096;    // bytes of the request target
    size_t max_head = 16384;     // bytes of the request line and headers
    size_t max_body = 64 * 1024;
    double request_seconds = 10.0;  // from a request's first byte to its last
    double idle_seconds = 5.0;      // a kept-alive connection waiting for its next request
    double write_seconds = 30.0;    // from an answer's first byte to its last
    int workers = 64;               // requests answered at once
    int max_connections = 768;      // open at once; past that, 503 and closed
};

// The connection a request came on, for handlers that want to know whether
// its client is still there.
class ClientConnection {
public:
    explicit ClientConnection(int fd) : fd_(fd) {}
    // True once the client has closed or reset its side.
    bool gone() const;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The library's server with this module's connection handling: bind with the
// library's bind_to_port / bind_to_any_port, then serve().
class BoundedHttpServer : public httplib::Server {
public:
    BoundedHttpServer();
    ~BoundedHttpServer() override;

    // Answers requests until stop_serving(); false when the listening socket
    // failed.
    bool serve(const ConnectionLimits& limits);
    // From any thread: no new requests are read, connections waiting for
    // one are closed, serve() returns once the answers under way are done.
    void stop_serving();

    // The connection of the request the calling thread is answering.
    static std::shared_ptr<const ClientConnection> current_connection();

    // The listening socket, once bound.
    int listening_socket() const { return svr_sock_; }

    // The status for a method other than GET and HEAD at `target`: 405,
    // or 404 where nothing is served.
    std::function<int(const std::string& target)> other_method_status;

private:
    struct Loop;
    std::mutex loop_mutex_;
    bool stop_asked_ = false;
    std::unique_ptr<Loop> loop_;
};

}  // namespace tavrin::host
