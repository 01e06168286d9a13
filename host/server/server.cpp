/*
 * Serves tiles, raw counts, whole pictures and JSON descriptions over HTTP. A request passes
 * screen(), then dispatch() picks a handler from the route table or falls back to the page's
 * files. The rendering handlers turn the query into settings, hash these into a tag, and answer a
 * matching If-None-Match before any render. Tiles and counts share a cache and go through the tile
 * workers; pictures enter the gate directly and are not cached. One deadline covers both the wait
 * and the render. bind() must come before run(), and stop() ends waits and renders so that run()
 * can return.
 */
#include "server/server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <span>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "render/picture_memory.h"
#include "render/tile_renderer.h"
#include "server/http_connections.h"
#include "server/render_gate.h"
#include "server/tile_cache.h"
#include "server/tile_workers.h"
#include "server/view_query.h"
#include "server/web_assets.h"
#include "settings/families.h"
#include "settings/palette.h"
#include "settings/params_json.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using Captures = std::vector<std::string>;
using Clock = RenderGate::Clock;

// 31536000 seconds is 365 days, during which a browser need not ask again.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// Error answers can quote values from the query, which may be any bytes once decoded. Invalid
// UTF-8 becomes U+FFFD here; the default handler would throw in the middle of reporting an error.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void send_json(Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dump(body) + "\n", "application/json");
}

void send_error(Response& res, int status, const std::string& message) {
    send_json(res, status, json{{"error", message}});
}

// A setting at fault is named with its value and what it allows; other
// refusals carry the message alone.
void send_error(Response& res, const RequestError& e) {
    json body{{"error", e.message}};
    if (!e.key.empty()) {
        body["key"] = e.key;
        body["value"] = e.value;
        body["allowed"] = e.allowed;
    }
    if (e.column) body["column"] = *e.column;
    send_json(res, e.status, body);
}

// The value 0 to 15, or -1, which form_decoded() tests for before it combines two digits.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Form decoding: '+' is a space, %XX a byte; a '%' without two hex digits
// stays as it is.
std::string form_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '+') {
            out += ' ';
        } else if (ch == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            // For %2B this is 2 * 16 + 11 = 43, a literal plus sign, which sent bare would have
            // become a space.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += ch;
        }
    }
    return out;
}

// Every pair of the query as it was sent, repeats included: the library's
// own parameters drop a pair that repeats one before it, and a key given
// twice must reach the settings to be refused.
QueryPairs query_of(const Request& req) {
    QueryPairs pairs;
    const size_t mark = req.target.find('?');
    if (mark == std::string::npos) return pairs;
    const std::string_view query = std::string_view(req.target).substr(mark + 1);
    size_t at = 0;
    // After a trailing '&' the position equals the size; that empty piece is skipped like the one
    // in a&&b, and the step past it ends the loop.
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) continue;
        // Split at the first '=' only: a=b=c gives key a and value b=c, and a bare key gets an
        // empty value. Decoding follows the splitting, so an encoded %26 or %3D stays part of the
        // text.
        const size_t eq = piece.find('=');
        pairs.emplace_back(form_decoded(piece.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : form_decoded(piece.substr(eq + 1)));
    }
    return pairs;
}

// FNV-1a, 64 bits: the same settings give the same tag on every machine.
uint64_t fnv1a(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325u;
    // XOR first, then multiply, modulo 2^64 by unsigned wrap-around. The unsigned char keeps bytes
    // above 127 from being sign-extended where char is signed.
    for (unsigned char ch : text) h = (h ^ ch) * 0x100000001b3u;
    return h;
}

// Sixteen hex digits, leading zeros kept, inside the double quotes an ETag needs: 18 characters
// and the terminator fit the 24 bytes. The quotes are part of the cache key as well.
std::string quoted_tag(uint64_t hash) {
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// The version is hashed along with the settings, so a new version gives new tags for the same
// settings. Whatever changes a picture has to show in settings_to_json(), or two different
// pictures would share a tag and a cache entry.
std::string etag_of(const RenderSettings& s) {
    return quoted_tag(fnv1a(std::string("tavrin " TAVRIN_VERSION "\n") + settings_to_json(s)));
}

// If-None-Match holds a list of tags, or *; the comparison is weak.
bool not_modified(const Request& req, const std::string& etag) {
    if (!req.has_header("If-None-Match")) return false;
    const std::string list = req.get_header_value("If-None-Match");
    size_t at = 0;
    while (at <= list.size()) {
        // The server's own tags are hex digits in quotes, so cutting at commas does not split
        // them.
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string_view tag(list.data() + at, end - at);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
        at = end + 1;
    }
    return false;
}

// Captures are runs of digits, with a sign where the pattern allows it.
bool match_route(std::string_view pattern, std::string_view path, Captures& captures) {
    // Walks pattern and path together: the literal text must agree up to each '{', then a run of
    // digits is captured. /tile/{z}/{-x}/{-y}.png against /tile/3/-1/2.png captures 3, -1 and 2,
    // then compares the remaining .png. A mismatch can leave captures half filled; the next call
    // clears them.
    captures.clear();
    while (!pattern.empty()) {
        const size_t open = pattern.find('{');
        if (open == std::string_view::npos) return pattern == path;
        if (path.substr(0, open) != pattern.substr(0, open)) return false;
        path.remove_prefix(open);
        const size_t close = pattern.find('}', open);
        // Of the text in braces only a leading '-' has an effect. The braces must not be empty,
        // since front() of an empty view is undefined.
        const bool sign = pattern.substr(open + 1, close - open - 1).front() == '-';
        pattern.remove_prefix(close + 1);
        size_t n = 0;
        if (sign && n < path.size() && path[n] == '-') ++n;
        while (n < path.size() && path[n] >= '0' && path[n] <= '9') ++n;
        // At least one digit is needed, so neither an empty run nor a lone '-' passes.
        if (n == 0 || (n == 1 && path[0] == '-')) return false;
        captures.emplace_back(path.substr(0, n));
        path.remove_prefix(n);
    }
    // Reached when the pattern ends in a capture; path text left over is then a mismatch.
    return path.empty();
}

// Succeeds only if the number fills the whole text and fits T: from_chars reports 99999999999 as
// out of range for a 32-bit int, so an oversized number fails instead of wrapping.
template <class T>
bool whole_number(const std::string& text, T& out) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Only the characters of the routes' own paths; nothing encoded, no empty,
// "." or ".." segment.
bool plain_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (char ch : path)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '/' || ch == '.' || ch == '-' || ch == '_'))
            return false;
    // An empty segment passes only at the very end: / and /a/ get through, /a//b does not. Whether
    // anything is served there is decided later.
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(at, end - at);
        if ((segment.empty() && end != path.size()) || segment == "." || segment == "..") return false;
        at = end + 1;
    }
    return true;
}

bool loopback_address(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1";
}

// Takes a Host value with or without a port: LOCALHOST:8080 is read as localhost, [::1]:8080 as
// ::1. IPv6 needs its brackets here, as anything else is cut at the first colon.
bool loopback_host(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return close != std::string::npos && host.substr(1, close - 1) == "::1";
    }
    host = host.substr(0, host.find(':'));
    return host == "localhost" || loopback_address(host);
}

// The index into web_assets() of the page's file at `path`, or -1.
int find_asset(std::string_view path) {
    // The bare root stands for the index page; other paths must equal an asset's path exactly,
    // case included.
    if (path == "/") path = "/index.html";
    const std::span<const WebAsset> assets = web_assets();
    for (size_t i = 0; i < assets.size(); ++i)
        if (assets[i].path == path) return static_cast<int>(i);
    return -1;
}

// A strong tag per file of the page: the hash of its bytes, which change
// only with a new build of the program.
std::vector<std::string> asset_tags() {
    std::vector<std::string> tags;
    for (const WebAsset& a : web_assets()) tags.push_back(quoted_tag(fnv1a(a.body)));
    return tags;
}

}  // namespace

// The state behind ExplorerServer. The order of the members matters: o comes first because others
// are built from its values, and gate stands before workers, which is built from it and so is
// destroyed before it.
struct ExplorerServer::Impl {
    using Handler = void (Impl::*)(const Request&, Response&, const Captures&);
    // The pattern is only a view, so its text must live as long as the table, as the string
    // literals do.
    struct Route {
        std::string_view pattern;  // {-name}: a signed whole number, {name}: unsigned
        Handler handler;
    };

    explicit Impl(ServeOptions options)
        : o(std::move(options)),
          gate(o.threads, o.queue),
          cache(o.cache_bytes),
          workers(gate, o.threads, o.queue),
          asset_etags(asset_tags()) {}

    ServeOptions o;
    BoundedHttpServer http;
    RenderGate gate;
    TileCache cache;
    TileWorkers workers;
    const std::vector<std::string> asset_etags;  // parallel to web_assets()
    int port = -1;

    // The route of `path`, or nullptr; the page's files are routes too.
    const Route* route_of(const std::string& path, Captures& captures) const {
        // The whole of the server's surface.
        static constexpr Route kRoutes[] = {
            {"/tile/{z}/{-x}/{-y}.png", &Impl::tile},
            {"/counts/{z}/{-x}/{-y}.bin", &Impl::tile_counts},
            {"/render.png", &Impl::picture},
            {"/api/view", &Impl::view},
            {"/api/families", &Impl::families},
        };
        for (const Route& r : kRoutes)
            if (match_route(r.pattern, path, captures)) return &r;
        return nullptr;
    }

    // Routes are tried before the page's files. A RequestError from a handler is answered here
    // with its own status; other exceptions pass on to the exception handler set in configure(),
    // which answers 500.
    void dispatch(const Request& req, Response& res) {
        Captures captures;
        if (const Route* r = route_of(req.path, captures)) {
            try {
                (this->*(r->handler))(req, res, captures);
            } catch (const RequestError& e) {
                send_error(res, e);
            }
        } else if (const int a = find_asset(req.path); a >= 0) {
            asset(req, res, static_cast<size_t>(a));
        } else {
            send_error(res, 404, "no such page: " + req.path);
        }
    }

    // no-cache: the browser keeps the file but asks each time, so a new
    // version of the program is seen at once; an unchanged file costs a 304.
    void asset(const Request& req, Response& res, size_t index) {
        const WebAsset& a = web_assets()[index];
        const std::string& etag = asset_etags[index];
        // Both headers are set before the tag is compared, so the 304 carries them too.
        res.set_header("ETag", etag);
        res.set_header("Cache-Control", "no-cache");
        if (not_modified(req, etag)) {
            res.status = 304;
            return;
        }
        res.set_content(std::string(a.body), std::string(a.content_type));
    }

    // Other methods are refused before the library reads their body.
    int other_method_status(const std::string& target) const {
        // The target arrives unparsed, so the query is cut off before the lookup; /api/view?x=1
        // has to be found as /api/view.
        Captures captures;
        const std::string path = target.substr(0, target.find('?'));
        return route_of(path, captures) == nullptr && find_asset(path) < 0 ? 404 : 405;
    }

    // Runs before routing. The order of the tests decides which refusal a request gets: length,
    // then host, then path. Handled means the answer is already in res; Unhandled lets the library
    // go on to dispatch().
    httplib::Server::HandlerResponse screen(const Request& req, Response& res) {
        if (req.target.size() > o.max_url) {
            send_error(res, 414, "the address is longer than " + std::to_string(o.max_url) + " bytes");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (loopback_address(o.bind) && req.has_header("Host") && !loopback_host(req.get_header_value("Host"))) {
            send_error(res, 403, "this server answers only addresses on this machine (127.0.0.1, localhost); "
                                 "start it with --bind to serve other names");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Tested on the raw target, where encoding is still visible: /%2e%2e/x fails because '%'
        // is not an accepted character.
        if (!plain_path(std::string_view(req.target).substr(0, req.target.find('?')))) {
            send_error(res, 404, "no such page");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Answers 503 for a render that could not start.
    bool admitted(RenderGate::Outcome outcome, Response& res) {
        // Granted leaves res alone. The other outcomes fill in a complete answer with a
        // Retry-After, so the caller only has to return.
        switch (outcome) {
        case RenderGate::Outcome::Granted:
            return true;
        case RenderGate::Outcome::QueueFull:
            res.set_header("Retry-After", "1");
            send_error(res, 503, "every render slot is busy and the queue is full; try again shortly");
            return false;
        case RenderGate::Outcome::TimedOut:
            res.set_header("Retry-After", "2");
            send_error(res, 503, "no render slot came free within the server's time per request; try again");
            return false;
        case RenderGate::Outcome::Stopping:
            break;
        }
        res.set_header("Retry-After", "5");
        send_error(res, 503, "the server is stopping");
        return false;
    }

    // The cast is needed because adding seconds held as a double would give a time point of
    // another type. Each call counts from now, so a handler takes its deadline once, at its start,
    // and passes it along.
    Clock::time_point deadline() const {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.timeout_seconds));
    }

    // Pictures, tiles and their counts are named by their settings' tag and
    // never change under it.
    void send_tagged(Response& res, const std::string& etag, const std::string& body, const char* type) {
        res.set_header("ETag", etag);
        res.set_header("Cache-Control", kImmutable);
        res.set_content(body, type);
    }

    void send_png(Response& res, const std::string& etag, const std::string& body) {
        send_tagged(res, etag, body, "image/png");
    }

    // A bare 304 when the client holds this tag already.
    bool answered_unchanged(const Request& req, Response& res, const std::string& etag) {
        // Called before the cache and the render, so a client that still holds the answer costs
        // neither a slot nor a body.
        if (!not_modified(req, etag)) return false;
        res.set_header("ETag", etag);
        res.set_header("Cache-Control", kImmutable);
        res.status = 304;
        return true;
    }

    // A tile's level and place from its path; a 404 when they are none.
    bool tile_address(const Captures& c, Response& res, int& z, int64_t& x, int64_t& y) {
        // The tests stop at the first failure. z needs no lower bound, since the route's {z}
        // admits no sign. x and y must fit 64 bits: 9223372036854775808 is one too large and gives
        // the 404.
        if (whole_number(c[0], z) && z <= 2000 && whole_number(c[1], x) && whole_number(c[2], y)) return true;
        send_error(res, 404, "no such tile: the level is 0 to 2000, x and y whole numbers");
        return false;
    }

    void tile(const Request& req, Response& res, const Captures& c) {
        // Taken first, so that reading the query, waiting for a slot and rendering all draw on the
        // same time.
        const Clock::time_point until = deadline();
        int z = 0;
        int64_t x = 0, y = 0;
        if (!tile_address(c, res, z, x, y)) return;
        const RenderSettings s = tile_settings(query_of(req), z, x, y);
        const std::string etag = etag_of(s);
        // Set ahead of the tag check, so the bounds go out on every successful way: unchanged,
        // cached or newly rendered.
        res.set_header("X-Tavrin-Bounds", bounds_text(s.view));
        if (answered_unchanged(req, res, etag)) return;
        // The shared pointer keeps the bytes alive for send_png() even if the cache drops its own
        // hold on them meanwhile.
        std::shared_ptr<const std::string> body = cache.find(etag);
        if (body == nullptr) {
            std::string png;
            // Has to be built on this thread: stop_check() asks for the calling thread's
            // connection, which a thread running the closure may not have.
            const auto stop = stop_check(until);
            try {
                // The closure uses png, s and stop by reference, and png is read right afterwards,
                // so run() must be done with the closure by the time it returns.
                if (!admitted(workers.run([&] { png = render_png_in_memory(s, 1, stop); }, until), res)) return;
            } catch (const RenderStopped&) {
                return stopped(res, "the tile");
            }
            // Only a finished render gets here; a refused or stopped one has returned already and
            // leaves nothing in the cache.
            body = std::make_shared<const std::string>(std::move(png));
            cache.put(etag, body);
        }
        send_png(res, etag, *body);
    }

    // The counts behind tile (z, x, y) at one sample per pixel: 256 x 256
    // little-endian uint32, row 0 at the top, the points of the tile's own
    // picture. Fixed in size (256 KiB), cached and tagged like the tiles;
    // the page asks for the one under a resting cursor.
    void tile_counts(const Request& req, Response& res, const Captures& c) {
        const Clock::time_point until = deadline();
        int z = 0;
        int64_t x = 0, y = 0;
        if (!tile_address(c, res, z, x, y)) return;
        RenderSettings s = tile_settings(query_of(req), z, x, y);
        // Set before the tag is made, so requests that differ only in supersample share one tag
        // and one cache entry.
        s.supersample = 1;
        // The word counts in the hashed text keeps this tag apart from the one of the PNG with
        // equal settings; both kinds of body live in the same cache under their tags.
        const std::string etag = quoted_tag(fnv1a(std::string("tavrin " TAVRIN_VERSION " counts\n") + settings_to_json(s)));
        res.set_header("X-Tavrin-Bounds", bounds_text(s.view));
        if (answered_unchanged(req, res, etag)) return;
        std::shared_ptr<const std::string> body = cache.find(etag);
        if (body == nullptr) {
            std::vector<uint32_t> counts(static_cast<size_t>(kTileSide) * kTileSide);
            const auto stop = stop_check(until);
            try {
                const auto work = [&] {
                    TileRenderer tiles(s, 1);
                    // This check has no result to return, so a stop leaves the render as an
                    // exception. The catch below relies on it passing through both the renderer
                    // and run().
                    tiles.set_stop_check([&] {
                        if (stop()) throw RenderStopped("the counts were stopped inside a tile");
                    });
                    tiles.render_tile_counts(0, 0, counts.data());
                };
                if (!admitted(workers.run(work, until), res)) return;
            } catch (const RenderStopped&) {
                return stopped(res, "the tile's counts");
            }
            // Written byte by byte, lowest first, so the layout does not depend on the host: a
            // count of 1000 (0x3E8) becomes E8 03 00 00.
            std::string bytes(counts.size() * 4, '\0');
            for (size_t i = 0; i < counts.size(); ++i)
                for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(counts[i] >> (8 * b));
            body = std::make_shared<const std::string>(std::move(bytes));
            cache.put(etag, body);
        }
        send_tagged(res, etag, *body, "application/octet-stream");
    }

    // What stops a render: the server stopping, the request's time running
    // out, or its client hanging up (nobody would read the answer).
    std::function<bool()> stop_check(Clock::time_point until) {
        // The closure shares ownership, so the connection object lasts as long as the check can be
        // called. Without a connection only stopping and time count. The closure also holds this
        // and must not outlive the Impl.
        const std::shared_ptr<const ClientConnection> client = BoundedHttpServer::current_connection();
        return [this, until, client] {
            return gate.stopping() || Clock::now() > until || (client != nullptr && client->gone());
        };
    }

    // Stopping is tested first, as it can end a render well within its time. The remaining causes
    // share the message about time; a client that hung up will not read it.
    void stopped(Response& res, const std::string& what) {
        res.set_header("Retry-After", "5");
        if (gate.stopping()) return send_error(res, 503, "the server is stopping");
        char seconds[32];
        // %g prints 30.0 as 30 and 2.5 as 2.5, where std::to_string would give 30.000000.
        std::snprintf(seconds, sizeof seconds, "%g", o.timeout_seconds);
        send_error(res, 503, what + " took longer than the server's " + seconds +
                                 " seconds per request; ask for a smaller size or fewer iterations");
    }

    void picture(const Request& req, Response& res, const Captures&) {
        const Clock::time_point until = deadline();
        const QueryPairs query = query_of(req);
        const RenderSettings s = resolve_query(query, QueryKind::Picture);
        // Multiplied in 64 bits: 65536 x 65536 is 4294967296, more than a 32-bit int holds. Coming
        // before the gate, the refusal takes no slot.
        if (int64_t{s.width} * s.height > o.max_pixels) {
            const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
            const std::string allowed = "at most " + std::to_string(o.max_pixels) + " pixels";
            throw RequestError{400, "'size': " + size + " is more than this server renders; allowed: " + allowed,
                               "size", size, allowed, std::nullopt};
        }
        const std::string etag = etag_of(s);
        if (answered_unchanged(req, res, etag)) return;
        // Tiles are counted rounding up in each direction: 1000 x 600 with a tile of 256 gives 4 x
        // 3 = 12.
        const int64_t tiles = ((int64_t{s.width} + s.tile - 1) / s.tile) * ((int64_t{s.height} + s.tile - 1) / s.tile);
        // The gate is charged one slot per thread. Twelve tiles on 16 slots ask for 12 and leave 4
        // to others; on 8 slots they ask for all 8.
        const int threads = static_cast<int>(std::min<int64_t>(gate.slots(), tiles));
        // Declared outside the try, so the slots are held until the function returns, with the
        // answer already in res, and are given back when an exception leaves it too.
        RenderGate::Pass pass;
        if (!admitted(gate.enter(threads, until, pass), res)) return;
        try {
            send_png(res, etag, render_png_in_memory(s, threads, stop_check(until)));
        } catch (const RenderStopped&) {
            stopped(res, "the picture");
        }
    }

    void view(const Request& req, Response& res, const Captures&) {
        // Resolves a query without drawing anything, so it needs no deadline, slot or pixel limit.
        // A query at fault throws, and dispatch() answers with the error.
        const ResolvedQuery r = resolve_query_with_frame(query_of(req), QueryKind::Picture);
        const RenderSettings& s = r.settings;
        // settings_to_json() returns text; parsing it again nests the settings as an object
        // instead of one long quoted string.
        send_json(res, 200,
                  json{{"settings", json::parse(settings_to_json(s))},
                       {"command", render_command_line(s)},
                       {"frame", {{"cx", r.frame.cx}, {"cy", r.frame.cy}, {"width", r.frame.width}}},
                       {"max_zoom", deepest_tile_level(s, r.frame, s.view.center_x(), s.view.center_y())},
                       {"deepest_zoom", deepest_zoom(s, r.frame)}});
    }

    void families(const Request&, Response& res, const Captures&) {
        json fams = json::array(), presets = json::array();
        // Inside Impl the plain name means this handler, hence the full qualification.
        for (const Family& f : tavrin::host::families())
            fams.push_back({{"name", f.name},
                            {"takes_c", f.takes_c},
                            {"takes_power", f.takes_power},
                            {"about", f.about},
                            {"c", {f.c_re, f.c_im}},
                            {"center", {f.center_x, f.center_y}},
                            {"view_width", f.view_width},
                            {"iterations", f.iterations}});
        for (const Preset& p : tavrin::host::presets()) {
            // The page's tiles are the module's: the deep presets wait for
            // it to lay them on the deep engine's view.
            if (!p.deep_center_x.empty()) continue;
            presets.push_back({{"name", p.name},
                               {"family", p.family},
                               {"about", p.about},
                               {"c", {p.c_re, p.c_im}},
                               {"center", {p.center_x, p.center_y}},
                               {"view_width", p.view_width},
                               {"power", p.power},
                               {"iterations", p.iterations}});
        }
        // The page offers no supersample beyond what its requests accept.
        const json limits{{"supersample",
                           {{"tile", most_supersample(QueryKind::Tile)},
                            {"picture", most_supersample(QueryKind::Picture)}}}};
        // The palettes the page offers, with their stops for its previews.
        json palettes = json::array();
        for (const Palette& p : named_palettes()) {
            json stops = json::array();
            for (const GradientStop& stop : p.stops) {
                // '#', six digits and the terminator fill the 8 bytes exactly, for colours up to
                // 0xffffff. A stop at 0.5 with 0xff8000 is sent as [0.5, "#ff8000"].
                char colour[8];
                std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(stop.rgb));
                stops.push_back({stop.at, colour});
            }
            palettes.push_back({{"name", p.name},
                                {"repeat", p.repeat == GradientRepeat::Wrap ? "wrap" : "mirror"},
                                {"span", p.span},
                                {"stops", stops}});
        }
        send_json(res, 200,
                  json{{"families", fams}, {"presets", presets}, {"palettes", palettes}, {"limits", limits}});
    }

    // Called from the constructor, so before bind(), as the socket options apply when the library
    // creates its socket. The handlers capture this, which stays valid because http is a member of
    // the same Impl and the Impl keeps its address behind the unique_ptr.
    void configure() {
        http.other_method_status = [this](const std::string& target) { return other_method_status(target); };
        // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, which
        // lets a second server share a port in use instead of failing.
        http.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Headers and body leave in separate writes: without this, Nagle's
        // algorithm holds the body back for the client's delayed ACK.
        http.set_tcp_nodelay(true);
        http.set_keep_alive_max_count(1000);
        http.set_keep_alive_timeout(5);
        // The same 64 KiB as the default max_body of ConnectionLimits, which run() leaves as it
        // is; change the two together.
        http.set_payload_max_length(64 * 1024);
        http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
        http.set_pre_routing_handler([this](const Request& req, Response& res) { return screen(req, res); });
        // The library answers HEAD through the Get handlers as well. One pattern takes every path,
        // which leaves the routing to dispatch().
        http.Get(".*", [this](const Request& req, Response& res) { dispatch(req, res); });
        // Receives what dispatch() does not catch. Something thrown that is not a std::exception
        // keeps the preset text.
        http.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            send_error(res, 500, "internal error: " + what);
        });
        http.set_error_handler([](const Request&, Response& res) {
            // The library also calls this for error statuses set by the handlers, so the test
            // keeps the JSON that send_error() has already written.
            if (res.body.empty()) send_error(res, res.status, "the request could not be served (HTTP " + std::to_string(res.status) + ")");
        });
    }
};

ExplorerServer::ExplorerServer(ServeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->configure();
}

// Defined here because destroying the unique_ptr needs the complete Impl.
ExplorerServer::~ExplorerServer() = default;

void ExplorerServer::bind() {
    const ServeOptions& o = impl_->o;
    // An in6_addr has room for either kind of address, and only the verdict of inet_pton() is
    // used. A name such as localhost is refused, not looked up.
    in6_addr any{};
    if (inet_pton(AF_INET, o.bind.c_str(), &any) != 1 && inet_pton(AF_INET6, o.bind.c_str(), &any) != 1)
        throw UsageError("--bind: '" + o.bind + "' is not an IP address; e.g. 127.0.0.1 (this machine only) or "
                         "0.0.0.0 (every network)");
    // Cleared so that a failure which sets no errno is not explained by an older one.
    errno = 0;
    // With port 0 the system chooses, so the returned number is kept rather than o.port. Failure
    // is -1 on both branches.
    const int port = o.port == 0 ? impl_->http.bind_to_any_port(o.bind) : (impl_->http.bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port <= 0) {
        // Copied at once, since building the strings below may change errno.
        const int why = errno;
        const std::string where = o.bind + ":" + std::to_string(o.port);
        if (why == EADDRINUSE)
            throw std::runtime_error("cannot listen on " + where +
                                     ": the port is in use by another program; choose another with --port, or "
                                     "--port 0 for a free one");
        throw std::runtime_error("cannot listen on " + where + (why ? std::string(": ") + std::strerror(why) : "") +
                                 (o.port < 1024 && o.port != 0 ? " (ports below 1024 need privileges)" : ""));
    }
    // The library listens with a backlog of 5: a burst of clients connecting
    // at once would see dropped connections and a second's wait to retry.
    ::listen(impl_->http.listening_socket(), 1024);
    // Set last, so port() still gives -1 when a step above has thrown.
    impl_->port = port;
}

int ExplorerServer::port() const { return impl_->port; }

std::string ExplorerServer::url() const {
    std::string host = impl_->o.bind;
    if (host == "0.0.0.0") host = "127.0.0.1";
    else if (host == "::") host = "[::1]";
    else if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/";
}

bool ExplorerServer::run() {
    const ServeOptions& o = impl_->o;
    ConnectionLimits limits;
    limits.max_target = o.max_url;
    // A worker is held while its request waits for a slot, so there must be more workers than
    // render threads or the cheap requests would wait too. 8 threads give max(64, 32) = 64, and 32
    // threads give 128.
    limits.workers = o.connections > 0 ? o.connections : std::max(64, 4 * o.threads);
    return impl_->http.serve(limits);
}

// serve() returns only once the answers under way are done. Stopping the gate hastens that: it
// wakes the requests queued in enter(), and running renders see gate.stopping() at their next stop
// check.
void ExplorerServer::stop() {
    impl_->workers.stop();
    impl_->gate.stop();
    impl_->http.stop_serving();
}

}  // namespace tavrin::host
