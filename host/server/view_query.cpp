#include "server/view_query.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "settings/families.h"
#include "settings/render_limits.h"
#include "settings/settings_source.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// What the server decides for a tile: its view, its size and its one block.
bool is_placement_key(std::string_view key) { return is_view_key(key) || key == "size" || key == "tile"; }

RequestError from_settings(const SettingsError& e, int status) {
    std::optional<int> column;
    if (e.column) column = static_cast<int>(*e.column);
    return RequestError{status, e.what(), e.key, e.value, e.allowed, column};
}

[[noreturn]] void refuse_request(std::string key, const std::string& value, std::string allowed, std::string message) {
    throw RequestError{400, std::move(message), std::move(key), excerpt(value), std::move(allowed), std::nullopt};
}

// The query as the settings read it; the settings refuse what no query may
// hold. What is the server's own: a tile's view comes from its path.
SettingsSource checked_source(const QueryPairs& query, QueryKind kind) {
    if (kind == QueryKind::Tile)
        for (const auto& [key, value] : query)
            if (is_placement_key(key)) {
                std::string keys;
                for (const std::string& k : setting_keys())
                    if (!is_placement_key(k) && k != "params" && k != "from") keys += (keys.empty() ? "" : ", ") + k;
                refuse_request(key, value, keys,
                               "'" + key + "': a tile's place comes from its path /tile/Z/X/Y.png; its query takes "
                               "only what decides the fractal");
            }
    try {
        return query_source(query);
    } catch (const SettingsError& e) {
        throw from_settings(e, 400);
    }
}

RenderSettings resolve_source(const SettingsSource& source, bool view_given_by_server) {
    try {
        return resolve_settings(source);
    } catch (const SettingsError& e) {
        // The server placed the tile: a view the checker refuses is one the
        // doubles cannot show, not a fault of the query.
        const bool view_fault = is_placement_key(e.key) || e.key == "view";
        throw from_settings(e, view_given_by_server && view_fault ? 422 : 400);
    }
}

SettingsSource with_view(SettingsSource source, const View& bounds, int side) {
    source.values.push_back({"bounds", bounds_text(bounds)});
    source.values.push_back({"size", size_text(side, side)});
    source.values.push_back({"tile", std::to_string(side)});
    return source;
}

bool resolves(const SettingsSource& source) {
    try {
        resolve_settings(source);
        return true;
    } catch (const SettingsError&) {
        return false;
    }
}

}  // namespace

int most_supersample(QueryKind kind) {
    // A tile of 256 pixels is one block: at most 1024 samples a side. A
    // picture's blocks are its --tile, 64 pixels unless the query says.
    const int64_t side = kind == QueryKind::Tile ? kTileSide : kDefaultTile;
    return static_cast<int>(std::min<int64_t>(kSupersample.hi, kMaxBlockSide / side));
}

RenderSettings resolve_query(const QueryPairs& query, QueryKind kind) {
    const RenderSettings s = resolve_source(checked_source(query, kind), false);
    const int most = most_supersample(QueryKind::Tile);
    if (kind == QueryKind::Tile && s.supersample > most) {
        const std::string given = std::to_string(s.supersample);
        refuse_request("supersample", given, "1 to " + std::to_string(most) + " for tiles",
               "'supersample': " + given + " is too many samples for a 256-pixel tile; allowed: 1 to " +
                   std::to_string(most));
    }
    return s;
}

TileFrame tile_frame(const QueryPairs& query) {
    try {
        const ViewFrame f = view_frame(query_source(query));
        return TileFrame{f.center_x, f.center_y, f.width};
    } catch (const SettingsError& e) {
        throw from_settings(e, 400);
    }
}

View tile_bounds(const TileFrame& frame, int z, int64_t x, int64_t y) {
    const double s = std::ldexp(frame.width, -z);
    View v;
    v.x_min = (frame.cx - frame.width / 2.0) + static_cast<double>(x) * s;
    v.x_max = v.x_min + s;
    v.y_max = (frame.cy + frame.width / 2.0) - static_cast<double>(y) * s;
    v.y_min = v.y_max - s;
    return v;
}

RenderSettings tile_settings(const QueryPairs& query, int z, int64_t x, int64_t y) {
    const RenderSettings fractal = resolve_query(query, QueryKind::Tile);
    const View bounds = tile_bounds(tile_frame(query), z, x, y);
    return resolve_source(with_view(checked_source(query, QueryKind::Tile), bounds, kTileSide), true);
}

int deepest_tile_level(const QueryPairs& view_query, double x, double y) {
    QueryPairs query;
    for (const auto& pair : view_query)
        if (!is_placement_key(pair.first)) query.push_back(pair);
    const RenderSettings fractal = resolve_query(query, QueryKind::Tile);
    const TileFrame frame = tile_frame(query);
    const SettingsSource source = checked_source(query, QueryKind::Tile);
    auto level_resolves = [&](int z) {
        const double s = std::ldexp(frame.width, -z);
        const double tx = std::floor((x - (frame.cx - frame.width / 2.0)) / s);
        const double ty = std::floor(((frame.cy + frame.width / 2.0) - y) / s);
        if (!(std::fabs(tx) < 0x1p62 && std::fabs(ty) < 0x1p62)) return false;
        return resolves(with_view(source, tile_bounds(frame, z, static_cast<int64_t>(tx), static_cast<int64_t>(ty)),
                                  kTileSide));
    };
    // Deeper levels only get harder for the doubles: the last level that
    // resolves, by bisection.
    int lo = 0, hi = 1100;
    if (!level_resolves(lo)) return -1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (level_resolves(mid) ? lo : hi) = mid;
    }
    return lo;
}

double deepest_zoom(const QueryPairs& query, const RenderSettings& view) {
    SettingsSource source{"query", {}};
    for (const auto& [key, value] : query)
        if (!is_view_key(key)) source.values.push_back({key, value});
    source.values.push_back({"center", pair_text(view.view.center_x(), view.view.center_y())});
    source.values.push_back({"zoom", ""});
    auto zoom_resolves = [&](double log2_zoom) {
        source.values.back().value = number_text(std::exp2(log2_zoom));
        return resolves(source);
    };
    double lo = -60.0, hi = 1023.0;
    if (!zoom_resolves(lo)) return 0.0;
    if (zoom_resolves(hi)) return std::exp2(hi);
    for (int step = 0; step < 48; ++step) {
        const double mid = (lo + hi) / 2.0;
        (zoom_resolves(mid) ? lo : hi) = mid;
    }
    return std::exp2(lo);
}

}  // namespace tavrin::host
