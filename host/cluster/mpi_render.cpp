// One picture shared among the ranks. Every render thread of every rank is
// a client of rank 0's coordinator: it asks for a batch of tiles, renders
// it and sends the pixels back, asking for the next batch before it starts
// on the current one so that it never waits for a reply while there is
// work. The coordinator answers requests in arrival order (MPI_ANY_SOURCE)
// from a ring of rows; once a piece of rows is complete it is encoded on
// one of a few threads and written in order by another, as the
// single-process render does, so the file's bytes are the same.
#include <fcntl.h>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/mpi_job.h"
#include "cluster/tile_dealer.h"
#include "image/interrupt_cleanup.h"
#include "image/output_file.h"
#include "render/render_job.h"
#include "render/piece_line.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/params_json.h"

namespace tavrin::host::cluster {

namespace {

constexpr int kRequestTag = 1;  // to the coordinator: int32 worker index
constexpr int kResultTag = 2;   // to the coordinator: ResultHeader, sums, pixels
// Replies go to_workers with the worker index as tag: int64 first, count
// (count 0: no more work).

struct ResultHeader {
    int64_t first;
    int64_t count;
};

// Tiles of a batch: enough pixels that a message costs little beside the
// rendering, few enough that the batches spread over every thread.
int64_t batch_tiles(const TileRenderer& tiles, int clients) {
    const int64_t count = tiles.columns() * tiles.bands();
    const int64_t by_pixels = std::max<int64_t>(1, 16384 / (tiles.tile() * tiles.tile()));
    const int64_t by_share = std::max<int64_t>(1, count / (int64_t{clients} * 8));
    return std::min(by_pixels, by_share);
}

size_t tile_bytes(const TileRenderer& tiles, int64_t i) {
    const int64_t cols = tiles.columns();
    return static_cast<size_t>(tiles.tile_width(i % cols)) * static_cast<size_t>(tiles.tile_height(i / cols)) * 3;
}

size_t batch_bytes(const TileRenderer& tiles, int64_t first, int64_t count) {
    size_t bytes = 0;
    for (int64_t i = first; i < first + count; ++i) bytes += tile_bytes(tiles, i);
    return bytes;
}

void render_for_coordinator(TileRenderer& tiles, int worker) {
    const int32_t me = worker;
    auto ask = [&] { MPI_Send(&me, 1, MPI_INT32_T, 0, kRequestTag, to_coordinator()); };
    int64_t current[2] = {0, 0}, next[2] = {0, 0};
    MPI_Request reply;
    ask();
    MPI_Irecv(current, 2, MPI_INT64_T, 0, worker, to_workers(), &reply);
    wait_gently(reply);
    std::vector<unsigned char> message;
    while (current[1] > 0) {
        ask();
        MPI_Irecv(next, 2, MPI_INT64_T, 0, worker, to_workers(), &reply);

        const ResultHeader header{current[0], current[1]};
        message.resize(sizeof header + batch_bytes(tiles, header.first, header.count));
        std::memcpy(message.data(), &header, sizeof header);
        unsigned char* pixels = message.data() + sizeof header;
        for (int64_t i = header.first; i < header.first + header.count; ++i) {
            const int64_t band = i / tiles.columns(), column = i % tiles.columns();
            tiles.render_tile(band, column, worker, pixels, static_cast<size_t>(tiles.tile_width(column)) * 3);
            pixels += tile_bytes(tiles, i);
        }
        MPI_Request sent;
        MPI_Isend(message.data(), static_cast<int>(message.size()), MPI_BYTE, 0, kResultTag, to_coordinator(),
                  &sent);
        wait_gently(sent);
        wait_gently(reply);
        current[0] = next[0];
        current[1] = next[1];
    }
}

// The picture's pieces on threads of their own (a few encoding, one
// writing in order), so that neither holds up the dealing.
class PieceThreads {
public:
    PieceThreads(ImageWriter& writer, const RowRing& ring, int encoders) : line_(writer, ring) {
        const WorkersLeaveSignals to_this_thread;
        for (int e = 0; e < std::max(1, encoders); ++e) threads_.emplace_back([this] { line_.encode_until_done(); });
        threads_.emplace_back([this] { line_.write_all(); });
    }
    // Without close(): a failure elsewhere; the threads stop where they are.
    ~PieceThreads() {
        line_.stop();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    PieceLine& line() { return line_; }
    // Waits until every piece is written; rethrows the first error.
    void close() {
        for (auto& t : threads_) t.join();
        threads_.clear();
        line_.rethrow_error();
    }

private:
    PieceLine line_;
    std::vector<std::thread> threads_;
};

// Rank 0's first error among its own render threads.
struct LocalErrors {
    std::mutex mutex;
    std::string first;
    std::atomic<bool> any{false};

    void add(const std::string& message) {
        std::lock_guard lock(mutex);
        if (!any) first = message;
        any = true;
    }
};

class Coordinator {
public:
    Coordinator(const TileRenderer& tiles, int clients, int64_t ring_rows, int encoders, ImageWriter& writer,
                ProgressBar& progress, LocalErrors& errors)
        : tiles_(tiles),
          clients_(clients),
          dealer_(tiles, ring_rows, batch_tiles(tiles, clients)),
          pieces_(writer, dealer_.ring(), encoders),
          progress_(progress),
          errors_(errors) {}

    // Until every tile is written and every client told to stop.
    void run() {
        while (stopped_ < clients_ || delivered_ < dealer_.tile_count()) {
            if (errors_.any) throw std::runtime_error(errors_.first);
            pieces_.line().rethrow_error();
            bool busy = take_message();
            busy = answer_requests() || busy;
            if (!busy) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        pieces_.close();
    }

private:
    bool take_message() {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, to_coordinator(), &arrived, &status);
        if (!arrived) return false;
        const int source = status.MPI_SOURCE;
        if (status.MPI_TAG == kRequestTag) {
            int32_t worker = 0;
            MPI_Recv(&worker, 1, MPI_INT32_T, source, kRequestTag, to_coordinator(), MPI_STATUS_IGNORE);
            waiting_.push_back({source, worker});
            return true;
        }
        int bytes = 0;
        MPI_Get_count(&status, MPI_BYTE, &bytes);
        message_.resize(static_cast<size_t>(std::max(bytes, 0)));
        MPI_Recv(message_.data(), bytes, MPI_BYTE, source, status.MPI_TAG, to_coordinator(), MPI_STATUS_IGNORE);
        take_result(source);
        return true;
    }

    // A result must be a batch that is out, with exactly its tiles' bytes.
    void take_result(int source) {
        ResultHeader header{-1, 0};
        if (message_.size() >= sizeof header) std::memcpy(&header, message_.data(), sizeof header);
        const auto out = out_.find(header.first);
        if (out == out_.end() || out->second != header.count ||
            message_.size() != sizeof header + batch_bytes(tiles_, header.first, header.count))
            throw std::runtime_error("rank " + std::to_string(source) + " sent tiles that were not asked of it");
        out_.erase(out);
        const unsigned char* pixels = message_.data() + sizeof header;
        for (int64_t i = header.first; i < header.first + header.count; ++i) {
            dealer_.deliver(i, pixels);
            const size_t bytes = tile_bytes(tiles_, i);
            pixels += bytes;
            progress_.add(static_cast<int64_t>(bytes / 3));
        }
        delivered_ += header.count;
        pieces_.line().rows_complete(dealer_.complete_rows());
    }

    bool answer_requests() {
        bool answered = false;
        while (!waiting_.empty()) {
            const std::optional<TileBatch> batch = dealer_.next(pieces_.line().first_kept());
            if (batch && batch->count == 0) break;  // the ring is full until a piece is written
            int64_t reply[2] = {0, 0};
            if (batch) {
                reply[0] = batch->first;
                reply[1] = batch->count;
                out_[batch->first] = batch->count;
            } else {
                ++stopped_;
            }
            const auto [rank, worker] = waiting_.front();
            waiting_.pop_front();
            MPI_Send(reply, 2, MPI_INT64_T, rank, worker, to_workers());
            answered = true;
        }
        return answered;
    }

    const TileRenderer& tiles_;
    int clients_;
    TileDealer dealer_;
    PieceThreads pieces_;
    ProgressBar& progress_;
    LocalErrors& errors_;
    std::deque<std::pair<int, int>> waiting_;
    std::map<int64_t, int64_t> out_;  // batches handed out: first tile -> count
    std::vector<unsigned char> message_;
    int64_t delivered_ = 0;
    int stopped_ = 0;
};

// The ranks read the same flags, but the files they name might differ from
// machine to machine: every rank must have rank 0's settings.
void check_same_settings(const RenderSettings& mine) {
    const std::string own = settings_to_json(mine);
    std::string json = own;
    int64_t size = static_cast<int64_t>(json.size());
    MPI_Bcast(&size, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
    json.resize(static_cast<size_t>(size));
    MPI_Bcast(json.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (json != own)
        throw std::runtime_error("rank " + std::to_string(rank()) +
                                 " read other settings than rank 0: files named by the flags must be the same on "
                                 "every machine of the job");
}

// Whether writing `path` would write into a terminal: under mpirun the one
// that Open MPI gives each rank for its standard output.
bool leads_to_terminal(const std::string& path) {
    if (path == "-") return ::isatty(STDOUT_FILENO) == 1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// mpirun's own standard output, opened anew, when this rank is its child
// and that output is no terminal (a pipe, a file, a device); else -1. A
// file is written from where mpirun's descriptor stands, appending if it
// appends.
int launcher_output() {
    const std::string parent = "/proc/" + std::to_string(::getppid());
    std::ifstream comm(parent + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "mpirun" && name != "mpiexec" && name != "orterun" && name != "prterun") return -1;
    const int fd = ::open((parent + "/fd/1").c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::isatty(fd) == 1) {
        ::close(fd);
        return -1;
    }
    std::ifstream info(parent + "/fdinfo/1");
    long long pos = 0;
    unsigned long flags = 0;
    for (std::string field; info >> field;) {
        if (field == "pos:") info >> pos;
        else if (field == "flags:") info >> std::oct >> flags >> std::dec;
    }
    if ((flags & O_APPEND) != 0) ::fcntl(fd, F_SETFL, O_APPEND);
    else ::lseek(fd, static_cast<off_t>(pos), SEEK_SET);  // fails harmlessly on a pipe
    return fd;
}

// Open MPI gives each rank a terminal for its standard output and copies
// what arrives there, as text, to its own: a picture would not arrive
// whole, and a failure there (a full disk) would never reach the rank. So
// rank 0 writes a picture meant for standard output into mpirun's own
// output itself, when it can reach it.
void take_launcher_output(const std::string& path) {
    if (!leads_to_terminal(path)) return;
    if (same_output(path, "-")) {
        const int fd = launcher_output();
        if (fd >= 0) {
            std::fflush(stdout);
            const bool moved = ::dup2(fd, STDOUT_FILENO) >= 0;
            ::close(fd);
            if (moved) return;
        }
    }
    throw std::runtime_error(
        "cannot write " + (path == "-" ? std::string("standard output") : quoted_name(path)) +
        " under mpirun: it is a terminal that mpirun copies, as text, to its own output (a terminal too, or out "
        "of this rank's reach); give -o a file name, or a named pipe (mkfifo) that the program taking the "
        "picture reads");
}

}  // namespace

// Every rank's sum of iteration counts, whole numbers, on rank 0.
double job_iteration_sum(const TileRenderer& tiles) {
    const auto mine = static_cast<int64_t>(tiles.iteration_sum());
    int64_t total = 0;
    MPI_Reduce(&mine, &total, 1, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return static_cast<double>(total);
}

void render_picture(const RenderSettings& s, const RunOptions& o) {
    if (mpi_running())
        check_together([&] {
            if (rank() == 0) take_launcher_output(o.output);
        });
    if (ranks() == 1) {
        run_render(s, o);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    check_together([&] {
        if (!o.counts.empty() || !o.escape_values.empty())
            throw std::runtime_error("--counts and --escape-values are written by one process only; run without "
                                     "mpirun, or with one rank");
        check_same_settings(s);
    });
    int clients = 0;
    MPI_Allreduce(&o.threads, &clients, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);

    // Rank 0 makes its files before anyone works: an unwritable place stops
    // every rank at once, reported once.
    std::unique_ptr<PictureFiles> files;
    check_together([&] {
        if (rank() == 0) files = std::make_unique<PictureFiles>(s, o);
    });

    TileRenderer tiles(s, o.threads);
    LocalErrors errors;
    std::vector<std::thread> threads;
    {
        const WorkersLeaveSignals to_this_thread;
        for (int w = 0; w < o.threads; ++w)
            threads.emplace_back([&tiles, &errors, w] {
                try {
                    render_for_coordinator(tiles, w);
                } catch (const std::exception& e) {
                    if (rank() != 0) fail_job(e.what());
                    errors.add(e.what());
                }
            });
    }
    if (rank() != 0) {
        for (auto& t : threads) t.join();
        job_iteration_sum(tiles);
        return;
    }
    // Twice the single-process render's ring: tiles come back out of order.
    const int64_t ring =
        std::min<int64_t>(s.height, 2 * ring_rows(s.width, s.height, s.tile, files->writer().piece_rows()));
    // Encoding shares rank 0's cores with its render threads.
    const int encoders = std::max(1, o.threads / 2);
    ProgressBar progress(int64_t{s.width} * s.height, !o.quiet && stderr_is_terminal());
    try {
        files->complete([&](ImageWriter& writer) {
            Coordinator coordinator(tiles, clients, ring, encoders, writer, progress, errors);
            coordinator.run();
        });
    } catch (const std::exception& e) {
        progress.finish();
        files.reset();  // removes the temporary files
        fail_job(e.what());
    }
    progress.finish();
    for (auto& t : threads) t.join();
    const double iterations = job_iteration_sum(tiles);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.quiet) {
        RunOptions every_rank = o;
        every_rank.threads = clients;
        print_summary(files->summary_stream(), s, every_rank, seconds, iterations,
                      int64_t{s.width} * s.height * tiles.samples_per_pixel(), ranks());
    }
}

}  // namespace tavrin::host::cluster
