#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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

// A page that names a file the program does not carry is broken in the
// browser only; find every such name here: the page's src and href, each
// module's imports, and the images Leaflet's style sheet uses.
TEST(WebAssets, EveryFileThePageNamesIsBuiltIn) {
    struct Rule {
        const char* what;
        std::regex pattern;
        std::string base;  // folder the names are relative to
    };
    const Rule rules[] = {
        {"src/href", std::regex(R"re((?:src|href)="([^"#?:]+)")re"), "/"},
        {"import", std::regex(R"re(from\s+'\./([^']+)')re"), "/"},
        {"url()", std::regex(R"re(url\((images/[^)]+)\))re"), "/"},
    };
    int names = 0;
    for (const WebAsset& a : web_assets()) {
        if (!a.path.ends_with(".html") && !a.path.ends_with(".js") && !a.path.ends_with(".css")) continue;
        if (a.path == "/leaflet.js") continue;  // names no files of its own
        const std::string body(a.body);
        for (const Rule& r : rules) {
            for (std::sregex_iterator m(body.begin(), body.end(), r.pattern), end; m != end; ++m) {
                const std::string name = (*m)[1].str();
                const std::string path = name.front() == '/' ? name : r.base + name;
                ++names;
                EXPECT_NE(find(path), nullptr) << a.path << " names " << name << " (" << r.what << ")";
            }
        }
    }
    EXPECT_GT(names, 5);
}

}  // namespace
