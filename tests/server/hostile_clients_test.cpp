// `tavrin serve` against clients that are slow, greedy or strange on the
// wire: each fault they used to cause, as a case of a table where they share
// a shape. Bounds on time are many times what a loaded sanitizer build
// needs, and far below what the faults took (tens of seconds).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "serve_process.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct Answer {
    int status = -1;
    std::string head;  // status line and headers
    std::string body;
    double seconds = 0;
};

Answer parse(const std::string& reply) {
    Answer a;
    const size_t end = reply.find("\r\n\r\n");
    if (reply.size() < 12 || reply.compare(0, 7, "HTTP/1.") != 0 || end == std::string::npos) return a;
    a.status = std::stoi(reply.substr(9, 3));
    a.head = reply.substr(0, end + 2);
    a.body = reply.substr(end + 4);
    return a;
}

// Sends `request` (while reading, so a server that answers before the end
// of a huge request is seen doing so) and reads until the server closes or
// 30 s pass.
Answer exchange(int port, const std::string& request) {
    const Clock::time_point start = Clock::now();
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    std::string reply;
    size_t sent = 0;
    while (seconds_since(start) < 30) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) {
            char buffer[65536];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        } else if (p.revents & POLLOUT) {
            const ssize_t n = send(fd, request.data() + sent, std::min<size_t>(request.size() - sent, 1 << 16),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
            else sent = request.size();  // the server stopped reading: read its answer
        } else {
            break;
        }
    }
    close(fd);
    Answer a = parse(reply);
    a.seconds = seconds_since(start);
    return a;
}

std::string get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
}

long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct WireCase {
    const char* name;
    std::string request;
    int status;
    std::string key;  // the setting the error body names, or "" for an error alone
};

// Every refusal has one body: "error", and "key", "value" and "allowed"
// when a setting is at fault; none waits for a body that never comes.
TEST(ServeWire, RefusalsComeAtOnceWithOneShapeOfBody) {
    ServeProcess server;
    const int port = server.port();
    const std::vector<WireCase> cases = {
        {"trace", "TRACE /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, ""},
        {"unknown_method", "FETCH /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, ""},
        // Once answered 400 after the 10 s the library waited for a body.
        {"patch_without_body", "PATCH /api/view HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, ""},
        {"connect", "CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, ""},
        {"options_star", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, ""},
        {"post_with_body_to_a_route", "POST /render.png HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
         405, ""},
        {"delete_elsewhere", "DELETE /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404, ""},
        {"absolute_form", "GET http://127.0.0.1/api/view?family=julia HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                          "close\r\n\r\n", 200, ""},
        // The target's authority stands for the Host header.
        {"absolute_form_of_another_name", "GET http://example.org/api/view HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Connection: close\r\n\r\n", 403, ""},
        {"same_key_same_value", get("/api/view?iterations=100&iterations=100"), 400, "iterations"},
        {"bad_value", get("/tile/0/0/0.png?iterations=0"), 400, "iterations"},
        {"too_deep_tile", get("/tile/60/0/0.png"), 422, "bounds"},
        {"no_such_page", get("/nowhere"), 404, ""},
        {"long_target", get("/api/view?" + std::string(5000, 'a')), 414, ""},
        {"long_headers", get("/", "X-Long: " + std::string(20000, 'b') + "\r\n"), 431, ""},
        {"chunked_body", get("/", "Transfer-Encoding: chunked\r\n"), 400, ""},
        {"bad_request_line", "GET\r\n\r\n", 400, ""},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = exchange(port, c.request);
        ASSERT_EQ(a.status, c.status) << a.head << a.body;
        EXPECT_LT(a.seconds, 8.0);
        if (c.status == 200) continue;
        const json body = json::parse(a.body);
        EXPECT_FALSE(body["error"].get<std::string>().empty());
        EXPECT_EQ(body.contains("key"), !c.key.empty()) << a.body;
        EXPECT_EQ(body.contains("value"), !c.key.empty());
        EXPECT_EQ(body.contains("allowed"), !c.key.empty());
        if (!c.key.empty()) {
            EXPECT_EQ(body["key"], c.key);
        }
        if (c.status == 405) {
            EXPECT_NE(a.head.find("Allow: GET, HEAD"), std::string::npos);
        }
    }
}

TEST(ServeWire, RangesAnswerOnePartAtMost) {
    ServeProcess server;
    const Answer whole = exchange(server.port(), get("/"));
    ASSERT_EQ(whole.status, 200);
    std::string many = "bytes=0-0";
    for (int i = 1; i < 1000; ++i) many.append(",").append(std::to_string(i)).append("-").append(std::to_string(i + 5));
    const Answer several = exchange(server.port(), get("/", "Range: " + many + "\r\n"));
    EXPECT_EQ(several.status, 200);
    EXPECT_TRUE(several.body == whole.body) << several.body.size() << " bytes for " << whole.body.size();
    const Answer one = exchange(server.port(), get("/", "Range: bytes=10-19\r\n"));
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, whole.body.substr(10, 10));
}

TEST(ServeWire, RequestsSentTogetherAreAnsweredInOrder) {
    ServeProcess server;
    const std::string keep = "GET /api/families HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const Answer a = exchange(server.port(), keep + keep + get("/nowhere"));
    ASSERT_EQ(a.status, 200);
    size_t statuses = 0;
    for (size_t at = 0; (at = a.body.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++statuses;
    EXPECT_EQ(statuses, 2u);  // the second answer and the 404, after the first's body
    EXPECT_NE(a.body.find("HTTP/1.1 404"), std::string::npos);
}

TEST(ServeWire, AFormulasPlusSentAsItIsIsToldAsASpace) {
    ServeProcess server;
    for (const char* formula : {"((z*z)+c)", "(z*z+c)"}) {
        SCOPED_TRACE(formula);
        const Answer a = exchange(server.port(), get(std::string("/api/view?formula=") + formula));
        ASSERT_EQ(a.status, 400);
        const std::string error = json::parse(a.body)["error"];
        EXPECT_NE(error.find("%2B"), std::string::npos) << error;
        EXPECT_EQ(error.find("try ((z*z)*c)"), std::string::npos) << error;
    }
}

// Once, 64 clients sending their requests slowly held every thread: a
// normal request waited 33 to 55 s.
TEST(ServeWire, SlowClientsDoNotHoldUpOthers) {
    ServeProcess server;
    struct Slow {
        const char* name;
        std::string start;  // sent at once; then a byte a second
    };
    const std::vector<Slow> kinds = {{"dribbled_request_line", "G"},
                                     {"partial_headers", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: "}};
    for (const Slow& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<int> slow;
        for (int i = 0; i < 70; ++i) {
            const int fd = connect_loopback(server.port());
            ASSERT_GE(fd, 0);
            send(fd, kind.start.data(), kind.start.size(), MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int fd : slow) send(fd, "x", 1, MSG_NOSIGNAL);
            const Answer a = exchange(server.port(), get("/api/families"));
            EXPECT_EQ(a.status, 200);
            EXPECT_LT(a.seconds, 10.0);
        }
        for (int fd : slow) close(fd);
    }
}

// A request line of 10 MB was read whole before the 414, and its memory
// stayed: 64 of them took the server from 70 MiB to 1.6 GiB.
TEST(ServeWire, AHugeRequestLineIsRefusedAtTheLimitWithoutBeingKept) {
    ServeProcess server;
    ASSERT_EQ(exchange(server.port(), get("/api/families")).status, 200);
    const long before = resident_kib(server.pid());
    const std::string huge = "GET /?" + std::string(10 << 20, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::thread> clients;
    std::vector<Answer> answers(16);
    for (size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = exchange(server.port(), huge); });
    for (std::thread& t : clients) t.join();
    for (const Answer& a : answers) EXPECT_EQ(a.status, 414);
    // 16 lines of 10 MiB kept would be 160 MiB.
    EXPECT_LT(resident_kib(server.pid()) - before, 40 * 1024);
    EXPECT_EQ(exchange(server.port(), get("/api/families")).status, 200);
}

// Pearls' inside at this c: every orbit runs the whole bound and never comes
// back exactly, so no cycle stop shortens it; 16 samples a pixel make the
// tile some 45 s of one thread's work (several minutes under sanitizers).
const std::string kEndlessTile = "/tile/4/8/3.png?family=pearls&c=-0.5,0.5&iterations=32767&supersample=4";

// A tile ran to its end past --timeout (200 after 46 s with --timeout 10);
// a hung-up client's render kept its threads; stopping waited for both.
TEST(ServeRenders, TilesStopAtTheTimeLimitOnHangupAndOnStopping) {
    {
        ServeProcess server({"--threads", "1", "--timeout", "1"});
        const Answer a = exchange(server.port(), get(kEndlessTile));
        EXPECT_EQ(a.status, 503) << a.body;
        EXPECT_NE(a.head.find("Retry-After:"), std::string::npos);
        EXPECT_LT(a.seconds, 20.0);
        EXPECT_EQ(exchange(server.port(), get("/tile/0/0/0.png")).status, 200);
    }
    {
        ServeProcess server({"--threads", "1", "--timeout", "600"});
        const int fd = connect_loopback(server.port());
        const std::string request = get(kEndlessTile);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(fd);
        // The one render slot is free again soon after the hangup.
        const Answer a = exchange(server.port(), get("/tile/0/0/0.png"));
        EXPECT_EQ(a.status, 200);
        EXPECT_LT(a.seconds, 20.0);
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ServeProcess server({"--threads", "2", "--timeout", "600"});
        Answer tile;
        std::thread client([&] { tile = exchange(server.port(), get(kEndlessTile)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Clock::time_point asked = Clock::now();
        EXPECT_EQ(server.stop(signal), 0);
        EXPECT_LT(seconds_since(asked), 20.0);
        client.join();
        EXPECT_TRUE(tile.status == 503 || tile.status == -1) << tile.status;
    }
}

}  // namespace
