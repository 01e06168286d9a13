// A view as a URL query: the long flag names of `tavrin render` as keys,
// checked by the same code as the flags, and the tile grid laid over a
// family's default view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"

namespace tavrin::host {

// Decoded key/value pairs of a query, in any order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// What a request got wrong, as the server answers it: 400 for a bad key or
// value, 422 for a tile the doubles cannot show; the body names the key.
struct RequestError {
    int status = 400;
    std::string message;
    std::string key;
    std::string value;
    std::string allowed;
    std::optional<int> column;
};

enum class QueryKind {
    Tile,     // only what decides the fractal; the server places the view
    Picture,  // every setting of `tavrin render`, the view and size included
};

// The grid's frame: the view in force before the query's own view keys
// (the family's default view, or the preset's), as the settings resolve it.
struct TileFrame {
    double cx, cy, width;
};

// Reads the query as the settings' query source does (which refuses unknown
// keys, keys given twice, params/from and control characters) and resolves
// it with the settings checker, once; a tile query may hold no view key.
// Throws RequestError.
struct ResolvedQuery {
    RenderSettings settings;
    TileFrame frame;
};
ResolvedQuery resolve_query_with_frame(const QueryPairs& query, QueryKind kind);
RenderSettings resolve_query(const QueryPairs& query, QueryKind kind);

// The most samples a pixel a query of this kind renders with: 4 for a
// 256-pixel tile, whose samples fill one block; 8 for a picture at its
// default tile. The page offers no more than these.
int most_supersample(QueryKind kind);

// Tile (z, x, y) covers the square of side W / 2^z whose top-left corner is
// x sides right of the frame's left edge and y sides below its top edge.
View tile_bounds(const TileFrame& frame, int z, int64_t x, int64_t y);

// The settings of one tile: the query's, with the tile's bounds, 256x256
// pixels in one block; the query is resolved once. A view the checker
// refuses (too deep for doubles) is a 422.
inline constexpr int kTileSide = 256;
RenderSettings tile_settings(const QueryPairs& query, int z, int64_t x, int64_t y);

// The deepest tile level that still passes the view check around (x, y)
// for the fractal of resolved view settings (-1 when none does; a 400 when
// they take more samples than a tile), and the largest --zoom the
// picture still resolves with at its own centre and size. Neither resolves
// the query again.
int deepest_tile_level(const RenderSettings& view, const TileFrame& frame, double x, double y);
double deepest_zoom(const RenderSettings& view, const TileFrame& frame);

}  // namespace tavrin::host
