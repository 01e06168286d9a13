// `tavrin serve` as a browser and a careless client meet it, on loopback:
// its tiles and pictures against `tavrin render`, its refusals, its limits.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "serve_process.h"
#include "settings/families.h"
#include "settings/palette.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"
#include "settings/value_text.h"

namespace {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string encode(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

std::string with_query(const std::string& path, const Pairs& query) {
    std::string out = path;
    for (size_t i = 0; i < query.size(); ++i)
        out.append(i == 0 ? "?" : "&").append(encode(query[i].first)).append("=").append(encode(query[i].second));
    return out;
}

std::vector<std::string> flags_of(const Pairs& query) {
    std::vector<std::string> flags;
    for (const auto& [key, value] : query) flags.insert(flags.end(), {"--" + key, value});
    return flags;
}

// The PNG `tavrin render` writes for `flags`.
std::string render_with_program(std::vector<std::string> flags) {
    ScratchDir dir;
    flags.insert(flags.begin(), "render");
    flags.insert(flags.end(), {"-q", "-o", dir.file("out.png")});
    const ProgramRun run = run_tavrin(flags);
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(dir.file("out.png"));
}

// The numbers of a comma-separated text, read as the settings read them.
std::vector<double> numbers_of(const std::string& text) {
    std::vector<double> numbers;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        double v = 0.0;
        const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, v);
        EXPECT_TRUE(ec == std::errc() && ptr == text.data() + end) << text;
        numbers.push_back(v);
        at = end + 1;
    }
    return numbers;
}

class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServeProcess({"--threads", "4"}); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static ServeProcess* server;
};
ServeProcess* Serve::server = nullptr;

struct TileCase {
    const char* name;
    Pairs query;
    int z;
    int64_t x, y;
    double cx, cy, width;  // the grid's frame: the family's or preset's default view
};

TEST_F(Serve, TileIsTheCommandLineRenderOfItsBounds) {
    const std::vector<TileCase> cases = {
        {"whole_set", {}, 0, 0, 0, -0.75, 0.0, 3.5},
        {"mandelbrot_deeper", {{"iterations", "300"}, {"period", "37"}}, 5, 9, 14, -0.75, 0.0, 3.5},
        {"off_the_grid_left_and_up", {}, 2, -1, -2, -0.75, 0.0, 3.5},
        {"julia_power_3", {{"family", "julia"}, {"power", "3"}, {"c", "-0.1,0.65"}, {"shift-even", "3"}},
         3, 2, 5, 0.0, 0.0, 3.6},
        {"dragon_supersampled", {{"family", "dragon"}, {"supersample", "2"}}, 1, 1, 0, 0.5, 0.0, 2.2},
        {"preset_frame", {{"preset", "seahorse-valley"}, {"iterations", "200"}}, 2, 1, 2, -0.7453, 0.1127, 0.01},
        {"formula_mandel", {{"formula", "((z*z)+c)"}, {"mode", "mandel"}, {"iterations", "50"}}, 1, 0, 1,
         -0.75, 0.0, 3.5},
        {"formula_julia_superscript", {{"formula", "(z\u00b3+c)"}, {"mode", "julia"}, {"c", "0.3,0.5"}}, 2, 1, 1,
         0.0, 0.0, 3.6},
        {"smooth_viridis", {{"colouring", "smooth"}, {"palette", "viridis"}, {"iterations", "200"}}, 2, 1, 1,
         -0.75, 0.0, 3.5},
        {"gradient_given_whole", {{"palette", R"({"stops":[[0,"#000764"],[0.5,"#ffaa00"]],"span":9})"},
                                  {"supersample", "2"}}, 1, 0, 0, -0.75, 0.0, 3.5},
    };
    httplib::Client client = server->client();
    for (const TileCase& t : cases) {
        SCOPED_TRACE(t.name);
        const std::string path = "/tile/" + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" +
                                 std::to_string(t.y) + ".png";
        const auto res = client.Get(with_query(path, t.query));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        // The grid, computed here in the form the page relies on.
        const double s = t.width / std::pow(2.0, t.z);
        const double xmin = (t.cx - t.width / 2.0) + static_cast<double>(t.x) * s;
        const double ymax = (t.cy + t.width / 2.0) - static_cast<double>(t.y) * s;
        const std::vector<double> bounds{xmin, ymax - s, xmin + s, ymax};
        EXPECT_EQ(numbers_of(res->get_header_value("X-Tavrin-Bounds")), bounds);

        std::vector<std::string> flags = flags_of(t.query);
        flags.insert(flags.end(), {"--bounds", res->get_header_value("X-Tavrin-Bounds"), "--size", "256x256",
                                   "--tile", "256"});
        EXPECT_TRUE(res->body == render_with_program(flags)) << "tile bytes differ from tavrin render";
    }
}

// The counts behind a tile are those `tavrin render --counts` writes for
// its bounds: 256 x 256 little-endian uint32, the .npy file's data.
TEST_F(Serve, TileCountsAreTheCommandLineCountsOfItsBounds) {
    httplib::Client client = server->client();
    const Pairs query{{"family", "julia"}, {"iterations", "150"}, {"palette", "fire"}, {"supersample", "2"}};
    const auto res = client.Get(with_query("/counts/1/1/0.bin", query));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    ScratchDir dir;
    std::vector<std::string> flags{"render", "--family", "julia", "--iterations", "150", "--bounds",
                                   res->get_header_value("X-Tavrin-Bounds"), "--size", "256x256", "--tile", "256",
                                   "-q", "-o", dir.file("t.png"), "--counts", dir.file("t.npy")};
    const ProgramRun run = run_tavrin(flags);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string npy = read_file(dir.file("t.npy"));
    ASSERT_EQ(res->body.size(), size_t{4} * 256 * 256);
    ASSERT_GT(npy.size(), res->body.size());
    EXPECT_TRUE(npy.compare(npy.size() - res->body.size(), res->body.size(), res->body) == 0);
    // An equalised palette needs the whole picture: refused for a tile, a
    // picture takes it.
    const std::string equalised = R"({"palette":"grey","mapping":"histogram"})";
    const auto tile = client.Get(with_query("/tile/1/1/0.png", {{"palette", equalised}}));
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->status, 400);
    EXPECT_EQ(json::parse(tile->body)["key"], "palette");
    const auto whole = client.Get(with_query("/render.png", {{"palette", equalised}, {"size", "64x48"}}));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    // Tagged and kept like a tile.
    const std::string etag = res->get_header_value("ETag");
    const auto again = client.Get(with_query("/counts/1/1/0.bin", query), {{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
}

TEST_F(Serve, PictureIsTheCommandLineRender) {
    const std::vector<std::pair<const char*, Pairs>> cases = {
        {"defaults_small", {{"size", "120x90"}}},
        {"julia_centre_zoom", {{"family", "julia"}, {"center", "0.1,-0.2"}, {"zoom", "3"}, {"size", "100x70"}}},
        {"bounds_not_square", {{"bounds", "-2,-1,1,1.5"}, {"size", "90x40"}, {"tile", "16"}}},
        {"preset_supersampled", {{"preset", "douady-rabbit"}, {"size", "64x48"}, {"supersample", "3"}}},
        {"meteors_shifted", {{"family", "meteors"}, {"shift-odd", "2"}, {"size", "80x80"}, {"view-width", "2.5"}}},
        {"formula_julia", {{"formula", "((z*z)+c)"}, {"mode", "julia"}, {"c", "-0.4,0.6"}, {"size", "96x64"}}},
        {"formula_power_letter", {{"formula", "((z^n)+c)"}, {"power", "4"}, {"size", "70x70"}}},
    };
    httplib::Client client = server->client();
    for (const auto& [name, query] : cases) {
        SCOPED_TRACE(name);
        const auto res = client.Get(with_query("/render.png", query));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        EXPECT_TRUE(res->body == render_with_program(flags_of(query))) << "picture bytes differ from tavrin render";
    }
}

TEST_F(Serve, ViewCommandRendersThePictureAgain) {
    const Pairs query = {{"family", "pearls"}, {"c", "0.3,1.05"}, {"center", "0.25,-0.5"}, {"zoom", "2.5"},
                         {"size", "80x60"}};
    httplib::Client client = server->client();
    const auto view = client.Get(with_query("/api/view", query));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->status, 200) << view->body;
    const json j = json::parse(view->body);
    EXPECT_EQ(j["settings"]["family"], "pearls");
    EXPECT_EQ(j["frame"]["cx"], 0.0);
    EXPECT_EQ(j["frame"]["width"], 4.0);
    EXPECT_GT(j["deepest_zoom"].get<double>(), 2.5);
    // The program's own line, as `tavrin info` prints it.
    EXPECT_EQ(j["command"], tavrin::host::render_command_line(
                                tavrin::host::resolve_settings(tavrin::host::query_source(query))));
    std::vector<std::string> words = shell_words(j["command"].get<std::string>());
    ASSERT_GE(words.size(), 2u);
    ASSERT_EQ(words[0], "tavrin");
    const auto picture = client.Get(with_query("/render.png", query));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->body == render_with_program(std::vector<std::string>(words.begin() + 2, words.end())));
}

// The deepest zoom comes from the view check's own bound: a view a little
// shallower renders, a good deal deeper is refused.
TEST_F(Serve, DeepestZoomIsWhereTheViewCheckStops) {
    httplib::Client client = server->client();
    const std::vector<Pairs> cases = {
        {{"center", "-0.743643887037151,0.13182590420533"}},
        {{"preset", "seahorse-valley"}, {"size", "300x200"}, {"supersample", "3"}},
        {{"family", "julia"}, {"center", "1.5,0.25"}, {"tile", "16"}},
    };
    for (const Pairs& query : cases) {
        SCOPED_TRACE(with_query("/api/view", query));
        const auto view = client.Get(with_query("/api/view", query));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->status, 200) << view->body;
        const double deepest = json::parse(view->body)["deepest_zoom"].get<double>();
        for (const auto& [factor, status] : {std::pair{0.999, 200}, std::pair{1.1, 400}}) {
            Pairs at = query;
            at.push_back({"zoom", tavrin::host::number_text(deepest * factor)});
            const auto res = client.Get(with_query("/api/view", at));
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, status) << factor << ": " << res->body;
        }
    }
    // Around 0 the doubles go deeper than any zoom: the largest power of two.
    const auto zero = client.Get("/api/view?family=julia");
    ASSERT_TRUE(zero);
    EXPECT_EQ(json::parse(zero->body)["deepest_zoom"].get<double>(), 0x1p1023);
}

TEST_F(Serve, TilesGoAsDeepAsTheViewCheckAllowsThen422) {
    httplib::Client client = server->client();
    const auto view = client.Get("/api/view?center=-0.743643887037151,0.13182590420533");
    ASSERT_TRUE(view);
    ASSERT_EQ(view->status, 200) << view->body;
    const int deepest = json::parse(view->body)["max_zoom"].get<int>();
    ASSERT_GT(deepest, 10);
    // The tile under that centre at the deepest level, and one level deeper.
    for (const int z : {deepest, deepest + 1}) {
        SCOPED_TRACE(z);
        const double s = 3.5 / std::pow(2.0, z);
        const auto x = static_cast<int64_t>(std::floor((-0.743643887037151 - (-0.75 - 1.75)) / s));
        const auto y = static_cast<int64_t>(std::floor((1.75 - 0.13182590420533) / s));
        const auto res = client.Get("/tile/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                    std::to_string(y) + ".png");
        ASSERT_TRUE(res);
        if (z == deepest) {
            EXPECT_EQ(res->status, 200) << res->body;
        } else {
            EXPECT_EQ(res->status, 422);
            const json body = json::parse(res->body);
            EXPECT_FALSE(body["error"].get<std::string>().empty());
            EXPECT_TRUE(body.contains("key") && body.contains("allowed"));
        }
    }
}

struct BadCase {
    const char* name;
    std::string target;
    std::string key;  // the key the error body names
    bool column = false;
};

TEST_F(Serve, BadKeysAndValuesAre400WithTheErrorBody) {
    const std::vector<BadCase> cases = {
        {"unknown_key", "/render.png?colour=red", "colour"},
        {"iterations_zero", "/render.png?iterations=0", "iterations"},
        {"iterations_too_many", "/tile/0/0/0.png?iterations=40000", "iterations"},
        {"iterations_not_a_number", "/tile/0/0/0.png?iterations=lots", "iterations"},
        {"c_one_number", "/tile/0/0/0.png?family=julia&c=0.3", "c"},
        {"c_not_finite", "/tile/0/0/0.png?family=julia&c=nan,1", "c"},
        {"size_zero", "/render.png?size=0x10", "size"},
        {"size_over_the_ceiling", "/render.png?size=5000x5000", "size"},
        {"bounds_three_numbers", "/render.png?bounds=1,2,3", "bounds"},
        {"zoom_negative", "/render.png?zoom=-2", "zoom"},
        {"unknown_family", "/tile/0/0/0.png?family=newton", "family"},
        {"unknown_preset", "/tile/0/0/0.png?preset=nowhere", "preset"},
        {"mode_unknown", "/tile/0/0/0.png?formula=%28z%2Bc%29&mode=sideways", "mode"},
        {"shift_out_of_range", "/tile/0/0/0.png?shift-even=12", "shift-even"},
        {"formula_unbalanced", "/tile/0/0/0.png?formula=%28%28z*z%29%2Bc", "formula", true},
        {"params_reads_files", "/render.png?params=/etc/passwd", "params"},
        {"from_reads_files", "/api/view?from=/tmp/x.png", "from"},
        {"key_twice", "/render.png?iterations=10&iterations=20", "iterations"},
        {"control_character", "/tile/0/0/0.png?family=julia%01", "family"},
        {"nul_in_value", "/tile/0/0/0.png?formula=%28z%00%2Bc%29", "formula"},
        {"tile_with_a_view_key", "/tile/0/0/0.png?center=0,0", "center"},
        {"tile_with_size", "/tile/0/0/0.png?size=512x512", "size"},
        {"tile_supersample_beyond_a_block", "/tile/0/0/0.png?supersample=8", "supersample"},
        // The explorer's tiles stay on the module.
        {"deep_engine_asked", "/render.png?engine=deep&size=8x8", "engine"},
        {"past_doubles", "/render.png?zoom=1e20&size=8x8", "zoom"},
    };
    httplib::Client client = server->client();
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = client.Get(c.target);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        const json body = json::parse(res->body);
        EXPECT_EQ(body["key"], c.key) << res->body;
        EXPECT_FALSE(body["error"].get<std::string>().empty());
        EXPECT_TRUE(body["value"].is_string());
        EXPECT_TRUE(body["allowed"].is_string()) << res->body;
        EXPECT_EQ(body.contains("column"), c.column) << res->body;
    }
}

// A query's faults are the settings' own: each route answers with the very
// refusal the settings' query source gives, the value quoted with \xNN.
TEST_F(Serve, QueryFaultsAreTheSettingsOwnOnEveryRoute) {
    struct QueryFault {
        const char* name;
        std::string query;  // encoded, as sent
        Pairs decoded;
        std::string key, value;
    };
    const std::vector<QueryFault> cases = {
        {"control_character", "family=julia%01", {{"family", "julia\x01"}}, "family", "julia\\x01"},
        {"newline", "iterations=50%0A", {{"iterations", "50\n"}}, "iterations", "50\\x0A"},
        {"delete", "shift-odd=%7F3", {{"shift-odd", "\x7f" "3"}}, "shift-odd", "\\x7F3"},
        {"nul_inside_a_formula", "formula=%28z%00%2Bc%29", {{"formula", std::string("(z\0+c)", 6)}}, "formula",
         "(z\\x00+c)"},
        {"key_twice", "iterations=10&iterations=20", {{"iterations", "10"}, {"iterations", "20"}}, "iterations",
         "20"},
        {"unknown_key", "colour=red", {{"colour", "red"}}, "colour", "red"},
        {"unprintable_unknown_key", "col%01our=red", {{"col\x01our", "red"}}, "col\\x01our", "red"},
        {"reads_files", "params=/etc/passwd", {{"params", "/etc/passwd"}}, "params", "/etc/passwd"},
        // Decoded bytes that are not UTF-8, and a control character in it.
        {"lone_continuation_byte", "family=julia%80", {{"family", "julia\x80"}}, "family", "julia\\x80"},
        {"lone_byte_in_a_formula", "formula=%28z%9F%2Bc%29", {{"formula", "(z\x9f+c)"}}, "formula",
         "(z\\x9F+c)"},
        {"overlong_form", "formula=%28z%C0%AF%2Bc%29", {{"formula", "(z\xc0\xaf+c)"}}, "formula",
         "(z\\xC0\\xAF+c)"},
        {"cut_short", "formula=%28z%2Bc%29%E2%82", {{"formula", "(z+c)\xe2\x82"}}, "formula",
         "(z+c)\\xE2\\x82"},
        {"surrogate", "iterations=5%ED%A0%80", {{"iterations", "5\xed\xa0\x80"}}, "iterations",
         "5\\xED\\xA0\\x80"},
        {"c1_control", "family=julia%C2%85", {{"family", "julia\xc2\x85"}}, "family", "julia\\xC2\\x85"},
    };
    httplib::Client client = server->client();
    for (const QueryFault& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message, allowed;
        try {
            tavrin::host::query_source(c.decoded);
            ADD_FAILURE() << "the settings accept it";
        } catch (const tavrin::host::SettingsError& e) {
            message = e.what();
            allowed = e.allowed;
            EXPECT_EQ(e.key, c.key);
            EXPECT_EQ(e.value, c.value);
        }
        for (const std::string path : {"/render.png", "/tile/1/0/1.png", "/api/view"}) {
            SCOPED_TRACE(path);
            const auto res = client.Get(path + "?" + c.query);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 400);
            const json body = json::parse(res->body);
            EXPECT_EQ(body["error"], message);
            EXPECT_EQ(body["key"], c.key);
            EXPECT_EQ(body["value"], c.value);
            EXPECT_EQ(body["allowed"], allowed);
        }
    }
    // Valid UTF-8 passes on every route: the formula's superscripts.
    for (const std::string path : {"/render.png", "/tile/1/0/1.png", "/api/view"}) {
        const auto res = client.Get(path + "?formula=%28z%C2%B2%2Bc%29&iterations=20" +
                                    (path == "/render.png" ? "&size=16x16" : ""));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    }
    // Only a tile refuses the view keys: its place is its path.
    const auto view_key = client.Get("/tile/0/0/0.png?center=0%01,0");
    ASSERT_TRUE(view_key);
    EXPECT_EQ(view_key->status, 400);
    const json body = json::parse(view_key->body);
    EXPECT_EQ(body["key"], "center");
    EXPECT_EQ(body["value"], "0\\x01,0");
    EXPECT_NE(body["error"].get<std::string>().find("/tile/Z/X/Y.png"), std::string::npos);
    EXPECT_EQ(body["allowed"].get<std::string>().find("center"), std::string::npos) << body["allowed"];
}

// The most supersample the page may offer is what each route accepts: at
// the limit a render, one above it a refusal of supersample.
TEST_F(Serve, SupersampleLimitsAreWhatTilesAndPicturesAccept) {
    httplib::Client client = server->client();
    const auto families = client.Get("/api/families");
    ASSERT_TRUE(families);
    const json limits = json::parse(families->body)["limits"]["supersample"];
    ASSERT_TRUE(limits["tile"].is_number_integer()) << families->body;
    ASSERT_TRUE(limits["picture"].is_number_integer()) << families->body;
    const int tile = limits["tile"], picture = limits["picture"];
    EXPECT_EQ(tile, 4);
    EXPECT_EQ(picture, 8);
    struct Route {
        std::string head;  // the target before the supersample
        int most;
    };
    for (const Route& r : {Route{"/tile/0/0/0.png?iterations=20&supersample=", tile},
                           Route{"/render.png?iterations=20&size=24x16&supersample=", picture},
                           Route{"/api/view?iterations=20&size=24x16&supersample=", tile}}) {
        SCOPED_TRACE(r.head);
        const auto at_most = client.Get(r.head + std::to_string(r.most));
        ASSERT_TRUE(at_most);
        EXPECT_EQ(at_most->status, 200) << at_most->body;
        const auto beyond = client.Get(r.head + std::to_string(r.most + 1));
        ASSERT_TRUE(beyond);
        EXPECT_EQ(beyond->status, 400);
        EXPECT_EQ(json::parse(beyond->body)["key"], "supersample") << beyond->body;
    }
}

// The page's files: a strong tag of their bytes, no-cache so that each use
// asks, and a 304 without the bytes when they have not changed.
TEST_F(Serve, PageFilesAreRevalidatedByTheirTag) {
    httplib::Client client = server->client();
    std::vector<std::string> tags;
    for (const char* path : {"/index.html", "/app.js", "/style.css", "/leaflet.js"}) {
        SCOPED_TRACE(path);
        const auto first = client.Get(path);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200);
        ASSERT_FALSE(first->body.empty());
        const std::string etag = first->get_header_value("ETag");
        ASSERT_GE(etag.size(), 3u);
        EXPECT_EQ(etag.front(), '"') << "a strong tag: " << etag;
        EXPECT_EQ(etag.back(), '"');
        EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
        tags.push_back(etag);

        const auto again = client.Get(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->get_header_value("ETag"), etag);
        for (const std::string& condition : {etag, "W/" + etag, "\"0000000000000000\", " + etag}) {
            SCOPED_TRACE(condition);
            const auto res = client.Get(path, {{"If-None-Match", condition}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 304);
            EXPECT_TRUE(res->body.empty());
            EXPECT_EQ(res->get_header_value("ETag"), etag);
            EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
        }
        const auto stale = client.Get(path, {{"If-None-Match", "\"0000000000000000\""}});
        ASSERT_TRUE(stale);
        EXPECT_EQ(stale->status, 200);
        EXPECT_TRUE(stale->body == first->body);
    }
    // Each file its own tag; "/" is index.html, tag and all.
    for (size_t i = 0; i < tags.size(); ++i)
        for (size_t j = i + 1; j < tags.size(); ++j) EXPECT_NE(tags[i], tags[j]);
    const auto root = client.Get("/", {{"If-None-Match", tags[0]}});
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 304);
    // The tag is of the bytes, not of this run: another server gives the same.
    ServeProcess other({"--threads", "1"});
    const auto elsewhere = other.client().Get("/app.js");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->get_header_value("ETag"), tags[1]);
}

TEST_F(Serve, PathsOutsideTheRoutesAre404) {
    const std::vector<std::string> targets = {
        "/../etc/passwd",       "/%2e%2e/etc/passwd", "/tile/1/0%2F0.png",   "/tile/0/0/0.png%00",
        "/index.html%00.png",   "//etc/passwd",       "/./index.html",        "/tile/0/0/0.png/..",
        "/etc/passwd",          "/tile/a/0/0.png",    "/tile/-1/0/0.png",     "/tile/0/0/0.jpg",
        "/tile/0/0.png",        "/tile/0/0/0/0.png",  "/tile/99999999999999999999/0/0.png",
        "/render.png/",         "/api/view/..%2f..%2fetc%2fpasswd",          "/%69ndex.html",
        "/index.html/",         "/web/index.html",    "/tile/0/--1/0.png",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(raw_status(server->port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 404);
    }
    // The routes themselves answer.
    EXPECT_EQ(raw_status(server->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
    EXPECT_EQ(raw_status(server->port(), "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n"), 200);
    EXPECT_EQ(raw_status(server->port(), "GET /api/families HTTP/1.0\r\n\r\n"), 200);
}

TEST_F(Serve, OtherMethodsAre405OnTheRoutes) {
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        const std::string head = std::string(method) + " ";
        const std::string rest = " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
        EXPECT_EQ(raw_status(server->port(), head + "/render.png" + rest), 405);
        EXPECT_EQ(raw_status(server->port(), head + "/tile/0/0/0.png" + rest), 405);
        EXPECT_EQ(raw_status(server->port(), head + "/nowhere" + rest), 404);
    }
    httplib::Client client = server->client();
    const auto res = client.Post("/api/view", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 405);
    EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
}

TEST_F(Serve, OnlyLoopbackNamesAndShortAddressesAreServed) {
    const std::string tail = " HTTP/1.1\r\nHost: ";
    EXPECT_EQ(raw_status(server->port(), "GET /" + tail + "attacker.example:8080\r\n\r\n"), 403);
    EXPECT_EQ(raw_status(server->port(), "GET /" + tail + "127.0.0.2\r\n\r\n"), 200);
    EXPECT_EQ(raw_status(server->port(), "GET /" + tail + "[::1]:80\r\n\r\n"), 200);
    const std::string long_query = "/render.png?formula=" + std::string(5000, 'z');
    EXPECT_EQ(raw_status(server->port(), "GET " + long_query + tail + "127.0.0.1\r\n\r\n"), 414);
}

TEST_F(Serve, StrongETagAndNotModified) {
    httplib::Client client = server->client();
    const std::string tile = "/tile/2/1/1.png?family=salamander";
    const auto first = client.Get(tile);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const std::string etag = first->get_header_value("ETag");
    ASSERT_EQ(etag.front(), '"');
    EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    // Asked again (from the cache): the same tag and bytes.
    const auto again = client.Get(tile);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get_header_value("ETag"), etag);
    EXPECT_TRUE(again->body == first->body);

    for (const std::string& condition : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        SCOPED_TRACE(condition);
        const auto res = client.Get(tile, {{"If-None-Match", condition}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 304);
        EXPECT_TRUE(res->body.empty());
        EXPECT_EQ(res->get_header_value("ETag"), etag);
    }
    const auto stale = client.Get(tile, {{"If-None-Match", "\"0000000000000000\""}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 200);
    // Whatever changes the bytes changes the tag; the same picture given in
    // other words keeps it.
    const auto other = client.Get("/tile/2/1/1.png?family=salamander&iterations=33");
    ASSERT_TRUE(other);
    EXPECT_NE(other->get_header_value("ETag"), etag);
    const auto same = client.Get("/tile/2/1/1.png?family=salamander&c=0.9,0.35&iterations=32");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->get_header_value("ETag"), etag);

    const auto picture = client.Get("/render.png?size=40x30");
    ASSERT_TRUE(picture);
    const auto unchanged = client.Get("/render.png?size=40x30", {{"If-None-Match", picture->get_header_value("ETag")}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
}

TEST_F(Serve, SixtyFourConcurrentClientsAllSucceed) {
    constexpr int kClients = 64;
    std::atomic<int> failures{0}, served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            httplib::Client client = server->client();
            // Distinct tiles of level 4, and a few every client shares.
            for (int i = 0; i < 4; ++i) {
                const int tile = (c * 4 + i) % 256;
                const std::string path = i == 3 ? "/tile/1/0/0.png?iterations=100"
                                                : "/tile/4/" + std::to_string(tile % 16) + "/" +
                                                      std::to_string(tile / 16) + ".png?iterations=90";
                const auto res = client.Get(path);
                if (res && res->status == 200 && res->body.compare(1, 3, "PNG") == 0) ++served;
                else ++failures;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(served.load(), kClients * 4);
}

TEST_F(Serve, FamiliesListsWhatTheProgramKnows) {
    httplib::Client client = server->client();
    const auto res = client.Get("/api/families");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json j = json::parse(res->body);
    ASSERT_EQ(j["families"].size(), tavrin::host::families().size());
    size_t module_presets = 0;
    for (const auto& p : tavrin::host::presets()) module_presets += p.deep_center_x.empty();
    ASSERT_EQ(j["presets"].size(), module_presets);
    for (size_t i = 0; i < j["families"].size(); ++i) {
        const auto& f = tavrin::host::families()[i];
        const json& e = j["families"][i];
        EXPECT_EQ(e["name"], std::string(f.name));
        EXPECT_EQ(e["takes_c"], f.takes_c);
        EXPECT_EQ(e["center"][0].get<double>(), f.center_x);
        EXPECT_EQ(e["view_width"].get<double>(), f.view_width);
    }
    EXPECT_EQ(j["presets"][0]["family"], std::string(tavrin::host::presets()[0].family));
    // The palettes, with their stops for the page's previews.
    ASSERT_EQ(j["palettes"].size(), tavrin::host::named_palettes().size());
    const json& viridis = j["palettes"][1];
    EXPECT_EQ(viridis["name"], "viridis");
    EXPECT_EQ(viridis["repeat"], "mirror");
    EXPECT_EQ(viridis["stops"].size(), 256u);
    EXPECT_EQ(viridis["stops"][255][1], "#fde725");
}

// A server of one render slot and no queue: while a long picture holds the
// slot, a tile is turned away at once; the picture itself stops at the time
// limit.
TEST(ServeLimits, FullQueueAnswers503AndSlowPicturesStopAtTheTimeLimit) {
    ServeProcess server({"--threads", "1", "--queue", "0", "--timeout", "1"});
    std::atomic<int> picture_status{0};
    std::string picture_error;
    std::thread picture([&] {
        httplib::Client client = server.client();
        // Pearls' inside at this c: every pixel runs the whole bound on an
        // orbit that never comes back exactly, so no cycle stop shortens it
        // (the cardioid's inside would). A tile may hold the one slot when
        // the picture comes: then it asks again, a little later, for as long
        // as a loaded machine may need.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            const auto res = client.Get(
                "/render.png?family=pearls&c=-0.5,0.5&center=0,1&view-width=0.6&size=512x512&tile=16"
                "&iterations=32767");
            if (!res) break;
            picture_error = res->body;
            if (res->status != 503 || res->body.find("queue") == std::string::npos) {
                picture_status = res->status;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        picture_status = -1;
    });
    httplib::Client client = server.client();
    bool refused = false;
    for (int i = 0; i < 200 && !refused && picture_status == 0; ++i) {
        const auto res = client.Get("/tile/3/" + std::to_string(i % 8) + "/" + std::to_string(i / 8) + ".png");
        ASSERT_TRUE(res);
        if (res->status == 503) {
            refused = true;
            EXPECT_FALSE(res->get_header_value("Retry-After").empty());
            EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty());
        } else {
            EXPECT_EQ(res->status, 200);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    picture.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(picture_status.load(), 503);
    EXPECT_NE(picture_error.find("longer than"), std::string::npos) << picture_error;
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServeLimits, PixelCeilingAndCacheFollowTheirFlags) {
    ServeProcess server({"--threads", "2", "--max-pixels", "1000", "--cache-mb", "0"});
    httplib::Client client = server.client();
    struct Case {
        const char* size;
        int status;
    };
    for (const Case& c : {Case{"40x25", 200}, Case{"41x25", 400}, Case{"1000x1", 200}, Case{"1x1001", 400}}) {
        SCOPED_TRACE(c.size);
        const auto res = client.Get(std::string("/render.png?size=") + c.size);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (c.status == 400) {
            EXPECT_EQ(json::parse(res->body)["key"], "size");
        }
    }
    // Without a cache every answer is rendered again, to the same bytes.
    const auto first = client.Get("/tile/1/1/1.png");
    const auto again = client.Get("/tile/1/1/1.png");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(again->status, 200);
    EXPECT_TRUE(first->body == again->body);
}

TEST(ServeLifecycle, StopsCleanlyOnSigintAndSigterm) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ServeProcess server({"--threads", "2"});
        // A connection kept alive, idle while the server stops, as a
        // browser's is.
        httplib::Client client = server.client();
        client.set_keep_alive(true);
        const auto res = client.Get("/tile/0/0/0.png");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(server.stop(signal), 0);
    }
}

TEST(ServeLifecycle, StartupErrorsSayWhatIsWrong) {
    ServeProcess first;
    const ProgramRun taken = run_tavrin({"serve", "--port", std::to_string(first.port())});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("in use"), std::string::npos) << taken.err;
    EXPECT_NE(taken.err.find("--port"), std::string::npos) << taken.err;

    const ProgramRun bad_bind = run_tavrin({"serve", "--port", "0", "--bind", "my-laptop"});
    EXPECT_EQ(bad_bind.status, 2);
    EXPECT_NE(bad_bind.err.find("--bind"), std::string::npos) << bad_bind.err;

    const ProgramRun help = run_tavrin({"serve", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("4096x4096"), std::string::npos);
}

}  // namespace
