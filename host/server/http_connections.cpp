/*
 * Serves HTTP connections with one epoll thread that reads and a pool of workers that answer. The
 * loop accepts, gathers bytes until a request is whole, refuses faulty, oversized or late ones
 * itself, and queues the rest as jobs. A worker runs the library over the queued bytes through a
 * RequestStream, then closes the connection or hands it back and wakes the loop. A connection
 * belongs to one side at a time, so the mutex is needed only for the hand-over between them.
 * stop_serving ends the loop through an atomic flag and the same wake.
 */
#include "server/http_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavrin::host {

namespace {

using Clock = std::chrono::steady_clock;

// Set by a worker just around process_request, so it is null on a thread that is not answering a
// request.
thread_local std::shared_ptr<const ClientConnection> t_current;

// Fractions count: after(0.25) is 250 ms from now. The clock is steady, so setting the system time
// does not move a deadline.
Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// For a family other than IPv4 and IPv6 the text is empty and port keeps the value it had.
std::string address_text(const sockaddr_storage& a, int& port) {
    char text[64] = "";
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return text;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 127 from reaching tolower as negative numbers, which is undefined.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const char* reason(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// An answer written here, before the library sees the request: the same
// JSON error body as every other refusal, and the connection closes.
std::string refusal(int status, const std::string& message, const std::string& extra_headers = "") {
    // The message can quote the client's target, so bytes that are not valid UTF-8 are replaced;
    // dump would otherwise throw on them.
    const std::string body =
        nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // extra_headers is empty or whole lines that each end in CRLF, since the blank line that ends
    // the head follows it directly.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace

// The zero timeout makes this return at once. Waiting request bytes do not count, as POLLIN is not
// asked for, and a poll that fails reads as not gone.
bool ClientConnection::gone() const {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::shared_ptr<const ClientConnection> BoundedHttpServer::current_connection() { return t_current; }

struct BoundedHttpServer::Loop {
    enum class State { Reading, Draining };
    // Owned by exactly one holder at a time: the reading map, a Job, or the returned list. Whoever
    // holds it may use its fields without a lock.
    struct Conn {
        int fd = -1;
        std::shared_ptr<ClientConnection> client;
        std::string in;  // bytes read and not yet answered
        State state = State::Reading;
        // What it bounds depends on the moment: the idle wait, the arrival of a whole request, or
        // the draining after a refusal.
        Clock::time_point deadline;
        bool started = false;  // a byte of the current request has come
        size_t answered = 0;
        std::string remote_ip, local_ip;
        int remote_port = 0, local_port = 0;
    };
    // The request is cut out of the connection's bytes, so whatever follows it stays in conn->in
    // for the next round.
    struct Job {
        std::unique_ptr<Conn> conn;
        std::string request;
    };

    // What the library reads a request from: the bytes read here, then the
    // end. Answers go to the socket within a deadline for the whole answer.
    class RequestStream final : public httplib::Stream {
    public:
        // Keeps references to the connection and the request, so the Job that holds both must
        // outlive the stream; in work() it does.
        RequestStream(const Conn& c, const std::string& request, double write_seconds)
            : c_(c), request_(request), write_seconds_(write_seconds) {}
        bool is_readable() const override { return at_ < request_.size(); }
        bool is_writable() const override { return !failed_; }
        // Never waits, since the request is whole before a worker gets it. Once all bytes are
        // taken it returns 0, which is the end of the stream.
        ssize_t read(char* ptr, size_t size) override {
            const size_t n = std::min(size, request_.size() - at_);
            std::memcpy(ptr, request_.data() + at_, n);
            at_ += n;
            return static_cast<ssize_t>(n);
        }
        ssize_t write(const char* ptr, size_t size) override {
            if (failed_) return -1;
            // The time starts with the first write, so what a handler spends before answering is
            // not counted, and later writes share the same deadline rather than renewing it.
            if (!writing_) {
                writing_ = true;
                deadline_ = after(write_seconds_);
            }
            size_t done = 0;
            while (done < size) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
                pollfd p{c_.fd, POLLOUT, 0};
                // The time left is tested first because poll takes a negative timeout as no
                // timeout. The cast to milliseconds truncates, so less than 1 ms left already
                // counts as over.
                if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                    (p.revents & (POLLERR | POLLHUP)) != 0) {
                    failed_ = true;
                    return -1;
                }
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the process. A partial send goes round again for the
                // rest.
                const ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n <= 0) {
                    failed_ = true;
                    return -1;
                }
                done += static_cast<size_t>(n);
            }
            return static_cast<ssize_t>(size);
        }
        void get_remote_ip_and_port(std::string& ip, int& port) const override {
            ip = c_.remote_ip;
            port = c_.remote_port;
        }
        void get_local_ip_and_port(std::string& ip, int& port) const override {
            ip = c_.local_ip;
            port = c_.local_port;
        }
        socket_t socket() const override { return c_.fd; }
        bool failed() const { return failed_; }

    private:
        const Conn& c_;
        const std::string& request_;
        size_t at_ = 0;
        const double write_seconds_;
        bool writing_ = false;
        bool failed_ = false;
        Clock::time_point deadline_;
    };

    // A descriptor that could not be made stays negative here; run() checks both and returns
    // false.
    Loop(BoundedHttpServer& server, const ConnectionLimits& limits)
        : server(server),
          limits(limits),
          epoll_fd(epoll_create1(EPOLL_CLOEXEC)),
          wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Loop() {
        if (epoll_fd >= 0) ::close(epoll_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    BoundedHttpServer& server;
    const ConnectionLimits limits;
    const int epoll_fd;
    // An eventfd: several wakes before the loop reads it add up to one readable event.
    const int wake_fd;
    std::atomic<bool> stopping{false};
    std::unordered_map<int, std::unique_ptr<Conn>> reading;  // the loop's thread only
    // Touched by the loop's thread only. Workers count their closings in closed_by_workers, and
    // take_returned subtracts them.
    int open = 0;                                            // every connection not yet closed

    // Guards jobs, returned, closed_by_workers and workers_end.
    std::mutex mutex;
    std::condition_variable work_ready;
    std::deque<Job> jobs;                         // complete requests for the workers
    std::vector<std::unique_ptr<Conn>> returned;  // kept-alive connections back from the workers
    int closed_by_workers = 0;
    bool workers_end = false;
    std::vector<std::thread> workers;

    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }

    // Level-triggered, so bytes that arrived while a connection was with a worker raise an event
    // as soon as it is watched again.
    void watch(Conn& c) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = c.fd;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &ev);
    }

    void close_conn(std::unique_ptr<Conn> c) {
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
        ::close(c->fd);
        --open;
    }

    // A descriptor not in the map is ignored: read_from calls this after examine, which may have
    // given the connection to a worker already.
    void drop(int fd) {
        auto it = reading.find(fd);
        if (it == reading.end()) return;
        std::unique_ptr<Conn> c = std::move(it->second);
        reading.erase(it);
        close_conn(std::move(c));
    }

    // Sends a refusal and stops reading the request: what the client still
    // sends is read and thrown away for a moment, so that closing does not
    // reset the connection before the client has read the answer.
    void refuse(Conn& c, const std::string& answer) {
        // A single send that does not wait, as the loop's thread serves all the other connections
        // too.
        [[maybe_unused]] const ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(c.fd, SHUT_WR);
        c.in.clear();
        c.in.shrink_to_fit();
        c.state = State::Draining;
        // expire() closes the connection after this second, or read_from does sooner when the
        // client closes its side.
        c.deadline = after(1.0);
    }

    void accept_all(int listening) {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // Normally the queue is empty here. The listening socket is level-triggered, so a
            // connection still waiting raises another event.
            if (fd < 0) return;
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->client = std::make_shared<ClientConnection>(fd);
            c->remote_ip = address_text(peer, c->remote_port);
            sockaddr_storage local{};
            len = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
            c->local_ip = address_text(local, c->local_port);
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            // Counted before the check, so the new connection is included: with max_connections at
            // 100, the one that makes open 101 gets the 503.
            ++open;
            watch(*c);
            // The library checks descriptors against select()'s bound.
            if (open > limits.max_connections || fd >= FD_SETSIZE) {
                refuse(*c, refusal(503, "the server has too many open connections; try again shortly",
                                   "Retry-After: 1\r\n"));
            } else {
                c->deadline = after(limits.request_seconds);
            }
            // A refused connection goes into the map too, because its draining and its deadline
            // are handled from there.
            reading.emplace(fd, std::move(c));
        }
    }

    // Reads what has come, never past the bound on a request's bytes. A
    // client that closed its side after a whole request is still answered.
    void read_from(int fd) {
        auto it = reading.find(fd);
        if (it == reading.end()) return;
        Conn& c = *it->second;
        char chunk[16384];
        bool ended = false;
        for (;;) {
            // The room is never 0 while reading, which matters because a recv of 0 bytes would
            // look like the client's end. examine leaves a request waiting only while it is within
            // the bounds, so at least one more byte fits.
            const size_t room = c.state == State::Draining ? sizeof chunk
                                : std::min(sizeof chunk, limits.max_head + limits.max_body + 1 - c.in.size());
            const ssize_t n = ::recv(fd, chunk, room, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                break;
            }
            if (c.state == State::Draining) continue;
            // The first byte replaces the idle deadline with the request's; the bytes after it do
            // not push that back, so a slow sender gets no extra time.
            if (!c.started) {
                c.started = true;
                c.deadline = after(limits.request_seconds);
            }
            c.in.append(chunk, static_cast<size_t>(n));
            if (c.in.size() > limits.max_head + limits.max_body) break;
        }
        // c may belong to a worker once examine returns, so from here on only fd is used.
        if (c.state == State::Reading) examine(fd);
        if (ended) drop(fd);
    }

    // Hands a complete request to the workers, refuses a faulty one, or
    // leaves an incomplete one to wait for more.
    void examine(int fd) {
        Conn& c = *reading.at(fd);
        // Blank lines before a request are skipped, as HTTP allows.
        size_t lead = 0;
        while (lead < c.in.size() && (c.in[lead] == '\r' || c.in[lead] == '\n')) ++lead;
        if (lead > 0) c.in.erase(0, lead);
        if (c.in.empty()) {
            // Blank lines alone are not a request, so if nothing follows them expire() closes the
            // connection without a 408.
            c.started = false;
            return;
        }
        const size_t line_end = c.in.find('\n');
        const size_t line = line_end == std::string::npos ? c.in.size() : line_end;
        // Room for the method and the version besides the target.
        if (line > limits.max_target + 32)
            return refuse(c, refusal(414, "the address is longer than " + std::to_string(limits.max_target) +
                                              " bytes"));
        size_t head_end = c.in.find("\r\n\r\n");
        size_t head_size = head_end == std::string::npos ? 0 : head_end + 4;
        const size_t lf = c.in.find("\n\n");
        // The head ends at whichever blank line comes first, with CRLF or bare LF line ends. "GET
        // / HTTP/1.1" is 14 characters, so followed by two LFs it gives a head_size of 16.
        if (lf != std::string::npos && (head_size == 0 || lf + 2 < head_size)) head_size = lf + 2;
        if (head_size == 0) {
            // Without an end in sight the head is refused once it passes the bound; up to and
            // including max_head bytes it may still wait for more.
            if (c.in.size() > limits.max_head)
                return refuse(c, refusal(431, "the request's headers are longer than " +
                                                  std::to_string(limits.max_head) + " bytes"));
            return;
        }
        if (head_size > limits.max_head)
            return refuse(c, refusal(431, "the request's headers are longer than " + std::to_string(limits.max_head) +
                                              " bytes"));

        std::string_view request_line(c.in.data(), line);
        if (!request_line.empty() && request_line.back() == '\r') request_line.remove_suffix(1);
        const size_t sp1 = request_line.find(' ');
        // When there is no first space, npos is passed on as it is: npos + 1 wraps to 0 and would
        // search from the start.
        const size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos || sp1 == 0)
            return refuse(c, refusal(400, "the request line is not METHOD TARGET HTTP/1.1"));
        const std::string method(request_line.substr(0, sp1));
        std::string target(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        const std::string version(request_line.substr(sp2 + 1));
        // The absolute form (http://host:port/path?query): the routes read the
        // path and query, and the target's authority stands for the Host.
        std::string authority;
        bool absolute = false;
        const size_t scheme = target.find("://");
        if (scheme != std::string::npos && (same_letters(std::string_view(target).substr(0, scheme), "http") ||
                                            same_letters(std::string_view(target).substr(0, scheme), "https"))) {
            // The authority runs up to the first slash or question mark. With neither, the path is
            // "/"; with only a query, as in host?q=1 after the scheme, it becomes "/?q=1".
            const size_t path_at = target.find_first_of("/?", scheme + 3);
            authority = target.substr(scheme + 3, path_at == std::string::npos ? std::string::npos
                                                                                : path_at - scheme - 3);
            std::string path = path_at == std::string::npos ? "/" : target.substr(path_at);
            if (path.front() == '?') path = "/" + path;
            target = std::move(path);
            absolute = true;
        }
        if (method != "GET" && method != "HEAD") {
            // CONNECT's host:port and OPTIONS' * name no page: refused as methods.
            const int status = server.other_method_status && !target.empty() && target.front() == '/' ? server.other_method_status(target)
                                                                                     : 405;
            // A status other than 405 from other_method_status is worded as a missing page, and
            // only a 405 carries the Allow header.
            const std::string message =
                status == 405 ? method + " is not served here; use GET" : "no such page: " + target;
            return refuse(c, refusal(status, message, status == 405 ? "Allow: GET, HEAD\r\n" : ""));
        }

        // The headers this layer must know: the body's length and the host.
        size_t body = 0;
        // Starts after the request line. line_end is a real position here, since a head with an
        // end has at least one LF.
        for (size_t at = line_end + 1; at < head_size;) {
            size_t end = c.in.find('\n', at);
            if (end == std::string::npos || end >= head_size) end = head_size;
            std::string_view h(c.in.data() + at, end - at);
            if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
            at = end + 1;
            const size_t colon = h.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view name = h.substr(0, colon), value = h.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (same_letters(name, "Transfer-Encoding"))
                return refuse(c, refusal(400, "a request here carries no body in chunks; send GET without one"));
            if (same_letters(name, "Content-Length")) {
                if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
                    return refuse(c, refusal(400, "Content-Length is not a whole number"));
                size_t n = 0;
                // Held at max_body + 1, so a long row of digits cannot wrap round to a small
                // number. With max_body 1000, "99999" goes 9, 99, 999, 1001, 1001 and is refused.
                for (char ch : value) n = std::min(limits.max_body + 1, n * 10 + static_cast<size_t>(ch - '0'));
                if (n > limits.max_body)
                    return refuse(c, refusal(413, "the request's body is longer than " +
                                                      std::to_string(limits.max_body) + " bytes"));
                body = n;
            }
        }
        // Nothing has been taken from c.in but leading blank lines, so the next bytes simply start
        // the examination again.
        if (c.in.size() < head_size + body) return;  // the body is still coming

        std::string request = c.in.substr(0, head_size + body);
        // What remains is the start of a following request; it travels with the connection and is
        // examined when a worker returns it.
        c.in.erase(0, head_size + body);
        if (absolute) {
            // The Host made from the target replaces the client's own Host lines, which the loop
            // below leaves out. The other headers keep their order and the body is added
            // unchanged.
            std::string rebuilt = method + " " + target + " " + version + "\r\nHost: " + authority + "\r\n";
            for (size_t at = line_end + 1; at < head_size;) {
                size_t end = request.find('\n', at);
                if (end == std::string::npos || end >= head_size) end = head_size;
                std::string_view h(request.data() + at, end - at);
                at = end + 1;
                std::string_view bare = h;
                if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
                if (bare.empty()) continue;
                const size_t colon = bare.find(':');
                if (colon != std::string_view::npos && same_letters(bare.substr(0, colon), "Host")) continue;
                rebuilt.append(bare).append("\r\n");
            }
            rebuilt += "\r\n";
            rebuilt += request.substr(head_size);
            request = std::move(rebuilt);
        }

        // The loop lets go of the descriptor before a worker can close it. The system may then
        // give the same number to a new connection, which must not meet an old entry in the map.
        // Being unwatched also means one request of a connection is answered at a time, in order.
        auto it = reading.find(fd);
        std::unique_ptr<Conn> owned = std::move(it->second);
        reading.erase(it);
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        std::lock_guard lock(mutex);
        jobs.push_back(Job{std::move(owned), std::move(request)});
        work_ready.notify_one();
    }

    void expire() {
        const Clock::time_point now = Clock::now();
        // Gathered first, because drop erases from the map that the loop above walks through.
        std::vector<int> late;
        for (auto& [fd, c] : reading)
            if (c->deadline <= now) late.push_back(fd);
        for (int fd : late) {
            Conn& c = *reading.at(fd);
            // Only a request that has begun gets a 408. Idle connections, and refused ones whose
            // draining is over, are closed without a word.
            if (c.state == State::Reading && c.started) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", limits.request_seconds);
                refuse(c, refusal(408, std::string("the request did not arrive whole within ") + seconds +
                                           " seconds; send it at once"));
            } else {
                drop(fd);
            }
        }
    }

    int wait_ms() const {
        Clock::time_point soonest = Clock::now() + std::chrono::seconds(1);
        for (const auto& [fd, c] : reading) soonest = std::min(soonest, c->deadline);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
        // The cast truncates, so 1 ms is added to wake after the deadline and not just before it:
        // 2.4 ms left waits 3 ms. A deadline 5 ms past gives a negative number, clamped to 0, and
        // nothing sleeps longer than a second.
        return static_cast<int>(std::clamp<long long>(ms + 1, 0, 1000));
    }

    void take_returned() {
        std::vector<std::unique_ptr<Conn>> back;
        {
            std::lock_guard lock(mutex);
            // Swapped out so that the rest runs without the lock: examine takes the same mutex to
            // queue a job, and locking it twice on one thread would deadlock.
            back.swap(returned);
            open -= closed_by_workers;
            closed_by_workers = 0;
        }
        for (auto& c : back) {
            const int fd = c->fd;
            // Bytes of the next request already here start its time.
            c->started = !c->in.empty();
            c->deadline = after(c->started ? limits.request_seconds : limits.idle_seconds);
            watch(*c);
            // The entry must be in the map before examine, which looks the connection up by its
            // descriptor.
            reading.emplace(fd, std::move(c));
            // A request sent before the last answer ended is already here.
            examine(fd);
        }
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work_ready.wait(lock, [&] { return workers_end || !jobs.empty(); });
                // An empty queue after the wait means workers_end is set, so the thread ends.
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Conn& c = *job.conn;
            bool keep = false;
            // Once stopping is set, a job taken from the queue is closed below without an answer.
            if (!stopping) {
                RequestStream stream(c, job.request, limits.write_seconds);
                t_current = c.client;
                bool closed = false;
                // The 1000th request on a connection is its last; the library is told so, and keep
                // is false for it.
                const bool last = ++c.answered >= 1000;
                const bool ok = server.process_request(stream, last, closed, [&](httplib::Request& req) {
                    // One range at most: several would repeat the body.
                    if (req.ranges.size() > 1) req.ranges.clear();
                });
                t_current.reset();
                keep = ok && !closed && !last && !stream.failed() && !stopping;
            }
            std::lock_guard lock(mutex);
            if (keep) {
                returned.push_back(std::move(job.conn));
            } else {
                ::close(c.fd);
                ++closed_by_workers;
            }
            // Needed in both cases: a kept connection must be watched again, and a closed one
            // frees its place in open only when the loop takes the count.
            wake();
        }
    }

    bool run() {
        const int listening = server.svr_sock_;
        if (listening < 0) return false;
        // accept_all calls accept until it fails, so a listening socket that waited would hold up
        // the whole loop.
        fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
        if (epoll_fd < 0 || wake_fd < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listening;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listening, &ev);
        ev.data.fd = wake_fd;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
        for (int w = 0; w < std::max(1, limits.workers); ++w) workers.emplace_back([this] { work(); });

        bool healthy = true;
        epoll_event events[64];
        while (!stopping) {
            const int n = epoll_wait(epoll_fd, events, 64, wait_ms());
            // A signal gives EINTR with n at -1: the event loop below is skipped and the round
            // goes on as if nothing had come.
            if (n < 0 && errno != EINTR) {
                healthy = false;
                break;
            }
            for (int i = 0; i < n && !stopping; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listening) {
                    accept_all(listening);
                } else if (fd == wake_fd) {
                    uint64_t count = 0;
                    // Sets the counter back to 0; left unread, it would make each epoll_wait
                    // return at once.
                    [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
                } else {
                    read_from(fd);
                }
            }
            // Done every round, whatever ended the wait, so the wake event itself carries no
            // information.
            take_returned();
            expire();
        }

        ::close(listening);
        server.svr_sock_ = INVALID_SOCKET;
        {
            std::lock_guard lock(mutex);
            // Set under the mutex, so a worker cannot test the condition, miss the change and then
            // sleep through the notify.
            workers_end = true;
            // Requests read and not yet begun are not answered.
            for (Job& j : jobs) {
                ::close(j.conn->fd);
                ++closed_by_workers;
            }
            jobs.clear();
        }
        work_ready.notify_all();
        // Waits for answers already begun; those writing are bounded by their write deadline.
        for (std::thread& t : workers) t.join();
        take_returned();
        std::vector<int> fds;
        for (auto& [fd, c] : reading) fds.push_back(fd);
        for (int fd : fds) drop(fd);
        return healthy;
    }
};

BoundedHttpServer::BoundedHttpServer() = default;
BoundedHttpServer::~BoundedHttpServer() = default;

bool BoundedHttpServer::serve(const ConnectionLimits& limits) {
    {
        // The check and the creation share one lock with stop_serving, so a stop either finds
        // loop_ or is seen here through stop_asked_. Asked before serving began, it makes serve
        // return true without running.
        std::lock_guard lock(loop_mutex_);
        if (stop_asked_) return true;
        loop_ = std::make_unique<Loop>(*this, limits);
    }
    // Run outside the lock, or stop_serving could never get in to end it.
    return loop_->run();
}

void BoundedHttpServer::stop_serving() {
    std::lock_guard lock(loop_mutex_);
    stop_asked_ = true;
    if (loop_ != nullptr) {
        // The flag is set before the wake; the other way round the loop could wake, see no stop
        // and go back to waiting. This does not wait for the loop to finish.
        loop_->stopping = true;
        loop_->wake();
    }
}

}  // namespace tavrin::host
