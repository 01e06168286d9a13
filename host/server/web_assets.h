// The explorer's page, built into the program: its files from web/src and
// Leaflet's from web/node_modules, turned into one source at build time.
#pragma once

#include <span>
#include <string_view>

namespace tavrin::host {

struct WebAsset {
    std::string_view path;          // as served: "/index.html", "/app.js", "/images/layers.png"
    std::string_view content_type;  // from the name's extension
    std::string_view body;          // the file's bytes
};

// Every file of the page, each once; the server answers "/" with "/index.html".
std::span<const WebAsset> web_assets();

}  // namespace tavrin::host
