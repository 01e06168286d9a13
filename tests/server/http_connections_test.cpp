// The connection layer alone, with limits small enough to reach in a test:
// a request's time, a kept-alive connection's idle time, the bound on open
// connections, and the client's hangup as a handler sees it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/http_connections.h"

namespace {

using tavrin::host::BoundedHttpServer;
using tavrin::host::ConnectionLimits;
using Clock = std::chrono::steady_clock;

// Runs a real server on a loopback port and talks to it over raw sockets, so that a test controls
// when bytes are sent and when a connection closes. A test calls start with its limits first; that
// registers two routes, binds, and serves on a second thread until TearDown stops it. Answers are
// read until the server closes, which makes the closing itself part of what is observed. The /wait
// handler reports back through a flag shared between the threads.
class Connections : public ::testing::Test {
protected:
    void start(ConnectionLimits limits) {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
        // Waits until the client hangs up (or 20 s), and says which.
        server.Get("/wait", [this](const httplib::Request&, httplib::Response& res) {
            const auto client = BoundedHttpServer::current_connection();
            const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
            while (client && !client->gone() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Stays false when there is no connection object or the 20 s ran out, so a true value
            // means the hangup itself was seen.
            saw_hangup = client && client->gone();
            res.set_content("done", "text/plain");
        });
        port = server.bind_to_any_port("127.0.0.1");
        // A failure here returns from start before the thread exists, which is why TearDown asks
        // joinable first.
        ASSERT_GT(port, 0);
        ::listen(server.listening_socket(), 64);
        // The limits are copied because the parameter is gone once start returns, while the thread
        // serves on. The port is bound by now, so clients can use it straight away.
        loop = std::thread([this, limits] { server.serve(limits); });
    }
    void TearDown() override {
        // Stopping comes before the join, which would otherwise wait for a serve that has not been
        // told to end.
        server.stop_serving();
        if (loop.joinable()) loop.join();
    }

    int connect_client() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    // What the server sends until it closes (or 20 s pass).
    static std::string read_all(int fd) {
        std::string got;
        const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // Short waits let the deadline be looked at again about every 100 ms, even when the
            // server sends nothing.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // The server may have closed already, as it does on the slow request; MSG_NOSIGNAL keeps such
    // a send from ending the test process with SIGPIPE.
    static void send_text(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

    BoundedHttpServer server;
    std::thread loop;
    int port = 0;
    // Written on a server thread and polled by the test, hence atomic.
    std::atomic<bool> saw_hangup{false};
};

TEST_F(Connections, ARequestNotWholeInTimeIs408AndAnIdleOneIsClosed) {
    ConnectionLimits limits;
    limits.request_seconds = 0.5;
    limits.idle_seconds = 0.5;
    start(limits);
    // A byte every 0.2 s: each read is prompt, the request is not.
    const int slow = connect_client();
    const Clock::time_point begun = Clock::now();
    // Eight bytes at 0.2 s take 1.6 s, well past the limit of 0.5 s, though no gap between two
    // bytes reaches it. A limit on single reads would therefore not produce the 408.
    for (char ch : std::string("GET /hel")) {
        send_text(slow, std::string(1, ch));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string answer = read_all(slow);
    close(slow);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408") << answer;
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begun).count(), 10.0);

    // Kept alive after an answer, then closed once idle.
    const int idle = connect_client();
    // HTTP/1.1 keeps the connection open unless told otherwise, so it is left to the idle limit to
    // end the read below.
    send_text(idle, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string kept = read_all(idle);
    close(idle);
    EXPECT_EQ(kept.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(kept.find("hi"), std::string::npos);
}

TEST_F(Connections, PastTheBoundOnConnectionsTheAnswerIs503) {
    ConnectionLimits limits;
    limits.max_connections = 4;
    start(limits);
    std::vector<int> held;
    // These send nothing, yet they fill the bound of 4; the fifth is refused before it has sent a
    // request.
    for (int i = 0; i < 4; ++i) held.push_back(connect_client());
    const int extra = connect_client();
    const std::string refused = read_all(extra);
    close(extra);
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
    EXPECT_NE(refused.find("Retry-After: 1"), std::string::npos);
    for (int fd : held) close(fd);
    // Once they are gone there is room again.
    std::string served;
    // The server may notice the four closes a little later, so a refusal is tried again, up to 50
    // times, until a 200 comes.
    for (int attempt = 0; attempt < 50 && served.substr(0, 12) != "HTTP/1.1 200"; ++attempt) {
        const int fd = connect_client();
        send_text(fd, "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        served = read_all(fd);
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(served.substr(0, 12), "HTTP/1.1 200") << served;
}

TEST_F(Connections, AHandlerSeesItsClientHangUp) {
    start(ConnectionLimits{});
    const int fd = connect_client();
    send_text(fd, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Gives the handler time to start, so that the close falls within its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(fd);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (!saw_hangup && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(saw_hangup);
}

}  // namespace
