#include "render/picture_memory.h"

#include <algorithm>
#include <vector>

#include "image/image_writer.h"
#include "image/memory_stream.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/render_job.h"
#include "render/tile_renderer.h"
#include "render/watched_writer.h"

namespace tavrin::host {

std::string render_png_in_memory(const RenderSettings& s, int threads, const std::function<bool()>& stop) {
    MemoryStream memory;
    {
        const auto png = make_png_writer(memory.stream(), s.width, s.height, picture_text(s));
        WatchedWriter writer(*png, stop);
        TileRenderer tiles(s, threads);
        // A tile is stopped inside its block too: the server's tiles are
        // one block each.
        if (stop)
            tiles.set_stop_check([&] {
                if (stop()) throw RenderStopped("the picture was stopped inside a tile");
            });
        ProgressBar progress(int64_t{s.width} * s.height, false);
        if (threads > 1) {
            stream_picture(tiles, writer, threads, progress);
        } else {
            // One thread: band by band on the caller's, with no pool to start
            // (a server's tile is one band of one block).
            std::vector<unsigned char> band(static_cast<size_t>(s.tile) * static_cast<size_t>(s.width) * 3);
            for (int64_t row0 = 0; row0 < s.height; row0 += s.tile) {
                const int rows = static_cast<int>(std::min<int64_t>(s.tile, s.height - row0));
                tiles.render_rows(row0, rows, band.data(), progress);
                writer.write_rows(band.data(), rows);
            }
        }
        writer.finish();
    }
    return memory.take();
}

}  // namespace tavrin::host
