#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/web_assets.h"

namespace {

using tavrin::host::web_assets;
using tavrin::host::WebAsset;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// served path -> file, as the build listed them.
std::map<std::string, std::string> manifest() {
    std::map<std::string, std::string> out;
    std::ifstream in(TAVRIN_WEB_MANIFEST);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto bar = line.find('|');
        out[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return out;
}

const WebAsset* find(std::string_view path) {
    for (const WebAsset& a : web_assets())
        if (a.path == path) return &a;
    return nullptr;
}

TEST(WebAssets, EveryListedFileIsBuiltInByteForByteOnce) {
    const auto files = manifest();
    ASSERT_FALSE(files.empty());
    std::set<std::string_view> seen;
    for (const WebAsset& a : web_assets()) {
        EXPECT_TRUE(seen.insert(a.path).second) << "twice: " << a.path;
        ASSERT_TRUE(files.count(std::string(a.path))) << "not from the page's files: " << a.path;
        // Byte for byte, NUL bytes of the pictures and the last partial
        // line of every file included.
        EXPECT_EQ(a.body, read_file(files.at(std::string(a.path)))) << a.path;
    }
    EXPECT_EQ(seen.size(), files.size());
}

TEST(WebAssets, ContentTypesFollowTheExtension) {
    const std::map<std::string, std::string> expected = {
        {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},   {"png", "image/png"},
        {"svg", "image/svg+xml"},
    };
    for (const WebAsset& a : web_assets()) {
        const std::string path(a.path);
        const std::string ext = path.substr(path.rfind('.') + 1);
        ASSERT_TRUE(expected.count(ext)) << path;
        EXPECT_EQ(a.content_type, expected.at(ext)) << path;
    }
    ASSERT_NE(find("/index.html"), nullptr);
    ASSERT_NE(find("/leaflet.js"), nullptr);
    ASSERT_NE(find("/leaflet.css"), nullptr);
}

// Every name in `text` that follows `open` up to the first of `close`.
std::vector<std::string> names_after(const std::string& text, const std::string& open, const std::string& close) {
    std::vector<std::string> out;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t from = at + open.size();
        const size_t to = text.find_first_of(close, from);
        if (to != std::string::npos) out.push_back(text.substr(from, to - from));
    }
    return out;
}

// A page that names a file the program does not carry is broken in the
// browser only; find every such name here: the page's src and href, each
// module's imports, and the images Leaflet's style sheet uses.
TEST(WebAssets, EveryFileThePageNamesIsBuiltIn) {
    struct Rule {
        const char* open;
        const char* close;
    };
    const Rule rules[] = {{"src=\"", "\"#?"}, {"href=\"", "\"#?"}, {"from './", "'"}, {"url(images/", ")"}};
    int names = 0;
    for (const WebAsset& a : web_assets()) {
        if (!a.path.ends_with(".html") && !a.path.ends_with(".js") && !a.path.ends_with(".css")) continue;
        if (a.path == "/leaflet.js") continue;  // names no files of its own
        const std::string body(a.body);
        for (const Rule& r : rules) {
            for (std::string name : names_after(body, r.open, r.close)) {
                if (std::string_view(r.open).starts_with("url(")) name = "images/" + name;
                if (name.find(':') != std::string::npos) continue;  // another origin or a data: URL
                ++names;
                const std::string path = name.front() == '/' ? name : "/" + name;
                EXPECT_NE(find(path), nullptr) << a.path << " names " << name;
            }
        }
    }
    EXPECT_GT(names, 5);
}

}  // namespace
