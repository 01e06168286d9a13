#include "server/view_query.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "settings/families.h"
#include "settings/palette.h"
#include "settings/render_limits.h"
#include "settings/settings_check.h"
#include "settings/settings_source.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"
#include "settings/view_limits.h"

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

// A formula with a blank in a query most likely had its '+' sent as it is,
// which a query reads as a space: the fault is told of the formula with
// its blanks read as '+', and how to send one.
std::optional<RequestError> plus_sent_raw(const SettingsSource& source, const SettingsError& e) {
    if (e.key != "formula") return std::nullopt;
    for (const auto& g : source.values) {
        if (g.key != "formula" || g.value.find(' ') == std::string::npos) continue;
        std::string mended = g.value;
        std::replace(mended.begin(), mended.end(), ' ', '+');
        SettingsSource tried = source;
        for (auto& t : tried.values)
            if (t.key == "formula") t.value = mended;
        const std::string how = "in a query '+' stands for a space, so a formula's '+' must be sent as %2B";
        std::optional<int> column;
        if (e.column) column = static_cast<int>(*e.column);
        try {
            resolve_settings(tried);
        } catch (const SettingsError& again) {
            if (again.key != "formula") break;
            if (again.column) column = static_cast<int>(*again.column);
            return RequestError{400,
                                "query: formula: '" + excerpt(g.value) + "' has blanks; " + how +
                                    ". Read with '+' for them: " + again.what(),
                                e.key, e.value, e.allowed, column};
        }
        return RequestError{400,
                            "query: formula: '" + excerpt(g.value) + "' has a blank where the formula needs an "
                            "operator: " + how + " (then it reads " + excerpt(mended) + ")",
                            e.key, e.value, e.allowed, column};
    }
    return std::nullopt;
}

SettingsWithFrame resolve_source(const SettingsSource& source) {
    try {
        // The explorer's tiles are the module's until it lays them on the
        // deep engine's decimal view: past double precision a query is
        // refused as before, unless it asks for the engine itself.
        SettingsWithFrame r = resolve_settings_with_frame(source);
        if (!r.settings.deep) return r;
        bool asked = false;
        for (const SettingText& t : source.values) asked = asked || t.key == "engine";
        if (asked)
            throw SettingsError(source.origin, "engine", "deep", "auto or double",
                                source.origin + ": engine: the explorer's tiles are the module's; it does not "
                                                "render deep views yet (tavrin render does)");
        SettingsSource on_module = source;
        on_module.values.push_back(SettingText{"engine", "double"});
        return resolve_settings_with_frame(on_module);
    } catch (const SettingsError& e) {
        if (auto plus = plus_sent_raw(source, e)) throw *plus;
        throw from_settings(e, 400);
    }
}

// The fractal's settings at the tile's bounds, 256x256 pixels in one block.
RenderSettings at_tile(RenderSettings s, const View& bounds) {
    s.view = bounds;
    s.width = s.height = s.tile = kTileSide;
    return s;
}

// The check every resolution ends with, for a view the server placed: no
// resolution again, as the rest of the settings are already checked.
void check_tile(const RenderSettings& tile) {
    SettingOrigins origins;
    origins.set_view(Given{"bounds", bounds_text(tile.view), "query", "bounds"});
    try {
        check_settings(tile, origins);
    } catch (const SettingsError& e) {
        // The server placed the tile: a view the checker refuses is one the
        // doubles cannot show, not a fault of the query.
        throw from_settings(e, is_placement_key(e.key) || e.key == "view" ? 422 : 400);
    }
}

bool tile_resolves(const RenderSettings& tile) {
    try {
        check_tile(tile);
        return true;
    } catch (const RequestError&) {
        return false;
    }
}

void check_tile_supersample(const RenderSettings& s) {
    // Each tile would be equalised over itself, and the map's tiles would
    // not meet.
    if (s.colouring == Colouring::Smooth && s.palette.mapping == GradientMapping::Histogram)
        refuse_request("palette", palette_text(s.palette), "a palette that turns (mapping \"turns\") for tiles",
                       "'palette': an equalised palette needs the whole picture and a tile is only a part of it; "
                       "render it whole with /render.png");
    const int most = most_supersample(QueryKind::Tile);
    if (s.supersample > most) {
        const std::string given = std::to_string(s.supersample);
        refuse_request("supersample", given, "1 to " + std::to_string(most) + " for tiles",
                       "'supersample': " + given + " is too many samples for a 256-pixel tile; allowed: 1 to " +
                           std::to_string(most));
    }
}


}  // namespace

int most_supersample(QueryKind kind) {
    // A tile of 256 pixels is one block: at most 1024 samples a side. A
    // picture's blocks are its --tile, 64 pixels unless the query says.
    const int64_t side = kind == QueryKind::Tile ? kTileSide : kDefaultTile;
    return static_cast<int>(std::min<int64_t>(kSupersample.hi, kMaxBlockSide / side));
}

ResolvedQuery resolve_query_with_frame(const QueryPairs& query, QueryKind kind) {
    SettingsWithFrame r = resolve_source(checked_source(query, kind));
    if (kind == QueryKind::Tile) check_tile_supersample(r.settings);
    return ResolvedQuery{std::move(r.settings), TileFrame{r.frame.center_x, r.frame.center_y, r.frame.width}};
}

RenderSettings resolve_query(const QueryPairs& query, QueryKind kind) {
    return resolve_query_with_frame(query, kind).settings;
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
    const ResolvedQuery fractal = resolve_query_with_frame(query, QueryKind::Tile);
    RenderSettings tile = at_tile(fractal.settings, tile_bounds(fractal.frame, z, x, y));
    check_tile(tile);
    return tile;
}


int deepest_tile_level(const RenderSettings& view, const TileFrame& frame, double x, double y) {
    check_tile_supersample(view);
    auto level_resolves = [&](int z) {
        const double s = std::ldexp(frame.width, -z);
        const double tx = std::floor((x - (frame.cx - frame.width / 2.0)) / s);
        const double ty = std::floor(((frame.cy + frame.width / 2.0) - y) / s);
        if (!(std::fabs(tx) < 0x1p62 && std::fabs(ty) < 0x1p62)) return false;
        return tile_resolves(at_tile(view, tile_bounds(frame, z, static_cast<int64_t>(tx), static_cast<int64_t>(ty))));
    };
    // Deeper levels only get harder for the doubles: the last level that
    // passes the view check, by bisection.
    int lo = 0, hi = 1100;
    if (!level_resolves(lo)) return -1;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (level_resolves(mid) ? lo : hi) = mid;
    }
    return lo;
}

double deepest_zoom(const RenderSettings& view, const TileFrame& frame) {
    // A --zoom divides the frame's width. Around 0 the doubles reach far
    // below any zoom that is itself a double: the largest power of two
    // stands for them.
    const double zoom = deepest_zoom(frame.width, view.view.center_x(), view.view.center_y(),
                                     static_cast<double>(view.height) / static_cast<double>(view.width),
                                     sample_grid(view.width, view.height, view.tile, view.supersample));
    return std::isfinite(zoom) ? std::min(zoom, 0x1p1023) : 0x1p1023;
}

}  // namespace tavrin::host
