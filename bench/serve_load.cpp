// Load on `tavrin serve`, measured: N clients on loopback ask for distinct
// tiles of a view, and the same tiles are rendered to PNG without the
// server on every thread. Prints tiles per second, latency and failures;
// a benchmark, not a test.
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "render/parallel_for.h"
#include "render/picture_memory.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "render/usable_cpus.h"
#include "server/server.h"
#include "server/view_query.h"

namespace {

using namespace tavrin::host;
using Clock = std::chrono::steady_clock;

// query and query_text must name the same view. The server gets the text in its URL, while
// render_alone passes the pairs to tile_settings; if they differed, the last column of the table
// would compare different pictures.
struct Scene {
    const char* name;
    QueryPairs query;
    std::string query_text;
    int z;
};

struct Tile {
    int64_t x, y;
};

// Every tile of level z that lies inside the frame: 4^z of them.
std::vector<Tile> tiles_of(int z) {
    std::vector<Tile> tiles;
    // Row by row: level 5 gives 32 x 32 = 1024 tiles, level 4 gives 256. The 64-bit one keeps the
    // shift in the type of the coordinates.
    for (int64_t y = 0; y < (int64_t{1} << z); ++y)
        for (int64_t x = 0; x < (int64_t{1} << z); ++x) tiles.push_back({x, y});
    return tiles;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processor seconds of the whole process so far, user and system.
double cpu_seconds() {
    // The clients are threads of this same process, so under load their processor time is counted
    // together with the server's.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct LoadResult {
    double tiles_per_second, p50_ms, p99_ms, cores;
    int failed;
};

// Starts a server in this process, lets the clients drain one shared list of tiles, then stops it.
// With repeat the list is drained twice and the figures describe the second pass alone.
LoadResult serve_load(const Scene& scene, const std::vector<Tile>& tiles, int clients, int threads,
                      bool repeat = false) {
    ServeOptions o;
    // Port 0 has the system pick a free port, so clients must ask server.port() for it, and only
    // after bind().
    o.port = 0;
    o.threads = threads;
    // Every request renders; or, to measure the server alone, a first pass
    // fills the cache and the second is timed.
    o.cache_bytes = repeat ? size_t{1} << 30 : 0;
    o.queue = 4096;
    o.timeout_seconds = 600;
    ExplorerServer server(o);
    server.bind();
    std::thread serving([&] { server.run(); });

    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    // One list per client, sized before any thread starts, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    auto start = Clock::now();
    double cpu0 = cpu_seconds();
    std::vector<std::thread> pool;
    auto pass = [&] {
    for (int c = 0; c < clients; ++c)
        pool.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", server.port());
            client.set_read_timeout(600);
            // next++ hands out the old value atomically, so no two clients get the same tile in a
            // pass. Each client overshoots once before it stops: with 1024 tiles and 16 clients
            // the counter ends at 1040.
            for (size_t i = next++; i < tiles.size(); i = next++) {
                const std::string path = "/tile/" + std::to_string(scene.z) + "/" + std::to_string(tiles[i].x) + "/" +
                                         std::to_string(tiles[i].y) + ".png" + scene.query_text;
                const auto t0 = Clock::now();
                const auto res = client.Get(path);
                // Recorded before the response is checked, so the percentiles include failed
                // requests too.
                latencies[static_cast<size_t>(c)].push_back(seconds_since(t0) * 1e3);
                if (!res || res->status != 200 || res->body.size() < 8) ++failed;
            }
        });
    // A pass ends when its slowest client has finished, so the wall time includes the tail where
    // some clients are already idle.
    for (auto& t : pool) t.join();
    };
    pass();
    if (repeat) {
        // The threads were joined by the first pass, and joining one again would throw, so the
        // pool is emptied. Without next = 0 the second pass would find no tile left. The first
        // pass's failures and latencies are dropped, and both clocks restart last.
        pool.clear();
        next = 0;
        failed = 0;
        for (auto& l : latencies) l.clear();
        start = Clock::now();
        cpu0 = cpu_seconds();
        pass();
    }
    // Read before the server is stopped, so that shutting down doesn't count as serving time.
    const double wall = seconds_since(start);
    const double cores = (cpu_seconds() - cpu0) / wall;
    // The serving thread uses the local server, so it has to be stopped and joined before this
    // function returns; destroying a thread that is still joinable ends the program.
    server.stop();
    serving.join();

    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Picks a measured value, without interpolation: for 1024 latencies q = 0.99 gives 1013.76,
    // cut to index 1013. The min keeps a q of 1 from pointing past the end.
    auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))]; };
    return {static_cast<double>(tiles.size()) / wall, at(0.50), at(0.99), cores, failed.load()};
}

// The same tiles without the server: settings, render and PNG on every
// thread; and the blocks alone, without the PNG.
double render_alone(const Scene& scene, const std::vector<Tile>& tiles, int threads, bool encode, double& cores) {
    std::vector<RenderSettings> settings;
    // Settings are worked out before the clock starts, so the timed part is the rendering, plus
    // the PNG when encode is set.
    for (const Tile& t : tiles) settings.push_back(tile_settings(scene.query, scene.z, t.x, t.y));
    std::atomic<size_t> bytes{0};
    const auto start = Clock::now();
    const double cpu0 = cpu_seconds();
    // Workers add to the shared byte count, hence the atomic; the settings are only read, each
    // worker taking the entry of its own tile.
    parallel_for(static_cast<int64_t>(tiles.size()), threads, [&](int64_t i, int) {
        const RenderSettings& s = settings[static_cast<size_t>(i)];
        if (encode) {
            bytes += render_png_in_memory(s, 1).size();
        } else {
            // Three bytes a pixel. The buffer is allocated inside the timed part, anew for each
            // tile.
            std::vector<unsigned char> rgb(static_cast<size_t>(s.width) * s.height * 3);
            TileRenderer renderer(s, 1);
            ProgressBar none(1, false);
            renderer.render_rows(0, s.height, rgb.data(), none);
            bytes += rgb[0];
        }
    });
    const double wall = seconds_since(start);
    cores = (cpu_seconds() - cpu0) / wall;
    return static_cast<double>(tiles.size()) / wall;
}

}  // namespace

constexpr int kRuns = 3;

int main(int argc, char** argv) {
    int threads = tavrin::host::usable_cpus();
    // atoi gives 0 for text that isn't a number, which max raises to one thread.
    if (argc > 1) threads = std::max(1, std::atoi(argv[1]));
    const std::vector<Scene> scenes = {
        {"default view, level 5", {}, "", 5},
        {"deep spiral (8192 iterations), level 4", {{"preset", "deep-spiral"}}, "?preset=deep-spiral", 4},
    };
    std::printf("tavrin serve under load: %d render threads, clients on 127.0.0.1, distinct tiles, no cache; "
                "best of %d runs (failures of all)\n\n",
                threads, kRuns);
    std::printf("| scene | clients | tiles | tiles/s | p50 ms | p99 ms | failed | cores busy | server / render alone |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const Scene& scene : scenes) {
        const std::vector<Tile> tiles = tiles_of(scene.z);
        // Best of `kRuns`: on a shared machine other work only ever slows a run.
        double alone_cores = 0, blocks_cores = 0, alone = 0, blocks = 0;
        for (int run = 0; run < kRuns; ++run) {
            double cores = 0;
            const double a = render_alone(scene, tiles, threads, true, cores);
            // The cores figure goes with the fastest run; it isn't a maximum of its own. The same
            // holds for the blocks below.
            if (a > alone) alone = a, alone_cores = cores;
            const double b = render_alone(scene, tiles, threads, false, cores);
            if (b > blocks) blocks = b, blocks_cores = cores;
        }
        for (int clients : {1, 16, 64}) {
            LoadResult r = serve_load(scene, tiles, clients, threads);
            for (int run = 1; run < kRuns; ++run) {
                const LoadResult again = serve_load(scene, tiles, clients, threads);
                // Summed before r may be replaced, because the assignment would overwrite the
                // count. With 2 failures in the first run and none in a faster second, the row
                // still shows 2.
                const int failed = r.failed + again.failed;
                if (again.tiles_per_second > r.tiles_per_second) r = again;
                r.failed = failed;  // failures of every run count
            }
            // The last column divides by the rate of the same tiles rendered to PNG without the
            // server: 0.80 means that serving reaches 80% of it.
            std::printf("| %s | %d | %zu | %.1f | %.1f | %.1f | %d | %.1f | %.2f |\n", scene.name, clients,
                        tiles.size(), r.tiles_per_second, r.p50_ms, r.p99_ms, r.failed, r.cores,
                        r.tiles_per_second / alone);
            std::fflush(stdout);
        }
        // A single run, not the best of several, and its failures are those of the timed second
        // pass.
        const LoadResult cached = serve_load(scene, tiles, 16, threads, true);
        std::printf("| %s: repeats from the cache | 16 | %zu | %.1f | %.1f | %.1f | %d | %.1f | |\n", scene.name,
                    tiles.size(), cached.tiles_per_second, cached.p50_ms, cached.p99_ms, cached.failed, cached.cores);
        std::printf("| %s: rendered alone to PNG on %d threads | | %zu | %.1f | | | | %.1f | 1.00 |\n", scene.name,
                    threads, tiles.size(), alone, alone_cores);
        // Set against the row above, this shows what the PNG encoding costs.
        std::printf("| %s: blocks alone, no PNG, on %d threads | | %zu | %.1f | | | | %.1f | |\n", scene.name,
                    threads, tiles.size(), blocks, blocks_cores);
    }
    return 0;
}
