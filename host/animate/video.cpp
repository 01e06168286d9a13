/*
 * Feeds finished PNG frames to an ffmpeg child through one pipe and copies the MP4 that comes back
 * through another into an OutputFile. find_ffmpeg and check_video_name settle the program and the
 * name beforehand; encode_video then does the whole exchange, feeding on the calling thread and
 * reading on a second one. The reader alone touches the output and its error text until the join,
 * and the output is committed only after both sides ended well.
 */
#include "animate/video.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "animate/animation.h"
#include "image/interrupt_cleanup.h"
#include "image/output_file.h"
#include "settings/usage_error.h"

extern char** environ;

namespace tavrin::host {

namespace {

// A directory can pass the X_OK test too, hence the check for a regular file; stat follows links,
// so a linked program counts.
bool is_program(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Trailing line ends are dropped first, then `at` steps back one newline per line: for lines a, b,
// c and a count of 2 it stops at the newline after a, and b and c are returned.
std::string last_lines(const std::string& text, int count) {
    size_t at = text.size();
    while (at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r')) --at;
    const size_t end = at;
    for (int n = 0; n < count && at > 0; ++n) {
        const size_t nl = text.rfind('\n', at - 1);
        at = nl == std::string::npos ? 0 : nl;
    }
    return text.substr(at == 0 ? 0 : at + 1, end - (at == 0 ? 0 : at + 1));
}

// SIGPIPE ignored while feeding ffmpeg: if it dies, write() fails instead.
class NoSigpipe {
public:
    // The signal's disposition belongs to the whole process, so the old one is saved for the
    // destructor to put back.
    NoSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~NoSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }

private:
    struct sigaction saved_ {};
};

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        // A signal that came before any byte was written is no failure; a short write moves on by
        // n and tries the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string find_ffmpeg() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The <= lets a trailing colon yield its empty entry, which stands for the current directory:
    // "/usr/bin:" tries /usr/bin/ffmpeg, then ./ffmpeg.
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, end - at);
        const std::string candidate = (dir.empty() ? "." : dir) + "/ffmpeg";
        if (is_program(candidate)) return candidate;
        at = end + 1;
    }
    throw std::runtime_error("--video: ffmpeg is not installed (no ffmpeg on PATH); install Debian's ffmpeg "
                             "package (apt-get install ffmpeg), or leave out --video to write the frames only");
}

void check_video_name(const std::string& video, const std::string& folder) {
    if (video.empty()) throw UsageError("--video: the name is empty; give the video a name, e.g. --video zoom.mp4");
    if (output_is_stream(video)) return;
    const size_t dot = video.rfind('.');
    std::string ext = dot == std::string::npos || video.find('/', dot) != std::string::npos ? "" : video.substr(dot);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".mp4")
        throw UsageError("--video: " + quoted_name(video) + " is not named .mp4; the video is an MP4 file (H.264), "
                         "so give it a name ending in .mp4");
    // Through links, also one to a frame still to come, the name may lead
    // into the frames' folder.
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = video;
    // The limit of 40 hops ends a cycle of links. A relative link counts from the folder that
    // holds it.
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(target, error)); ++hop) {
        const fs::path next = fs::read_symlink(target, error);
        if (error) return;  // then writing it fails, before any frame
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    const fs::path place = fs::weakly_canonical(target.parent_path().empty() ? "." : target.parent_path(), error);
    const fs::path frames = fs::weakly_canonical(folder, error);
    if (!error && place == frames && is_frame_name(target.filename()))
        throw UsageError("--video: " + quoted_name(video) + " would be written over a frame, " +
                         quoted_name(target.filename()) + " in the frames' folder; give the video a name of its own");
}

void encode_video(const std::string& ffmpeg, const std::vector<std::string>& frames, double fps,
                  OutputFile& out) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.10g", fps);
    // ffmpeg reads the frames from one pipe and writes the video into
    // another, so the name the user gave never reaches its command line and
    // the video lands like every other output. A pipe cannot be rewound:
    // the MP4 is fragmented, its index first.
    std::vector<std::string> args{ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error",
                                  "-f", "image2pipe", "-framerate", rate, "-c:v", "png", "-i", "pipe:0",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                  "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "pipe:1"};
    // argv points into the strings of args, so args must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    char err_path[] = "/tmp/tavrin-ffmpeg-XXXXXX";
    const int err_fd = mkstemp(err_path);
    if (err_fd < 0) throw std::runtime_error("--video: cannot make a file for ffmpeg's messages");
    // Unlinked at once, the file lasts until its descriptors close and leaves nothing in /tmp.
    // Unlike a pipe it needs no reader, so ffmpeg cannot stall on its own messages.
    unlink(err_path);
    int feed[2], take[2];
    // O_CLOEXEC leaves ffmpeg only the dup2 copies of the pipe ends. Were it to inherit feed[1],
    // it would hold its own input open and never see the end of it.
    if (pipe2(feed, O_CLOEXEC) != 0 || pipe2(take, O_CLOEXEC) != 0) {
        close(err_fd);
        throw std::runtime_error("--video: cannot make pipes to ffmpeg");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, take[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With take[1] still open here the reader would never get end of file, and with feed[0] open a
    // dead ffmpeg could leave write_all blocked on a full pipe instead of failing.
    close(feed[0]);
    close(take[1]);
    if (spawned != 0) {
        close(feed[1]);
        close(take[0]);
        close(err_fd);
        throw std::runtime_error("--video: cannot start " + ffmpeg + ": " + std::strerror(spawned));
    }

    // The video is read on its own thread while the frames are fed.
    std::string written_error;
    // If one thread did both, the two pipes could fill up with each process waiting for the other.
    std::thread reader = start_worker([&] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = read(take[0], buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            try {
                // After a failed write the loop reads on and discards, so ffmpeg can finish
                // instead of blocking; the error is kept as text for the calling thread to throw
                // after the join.
                if (written_error.empty()) out.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
            } catch (const std::exception& e) {
                written_error = e.what();
            }
        }
        close(take[0]);
    });
    bool fed = true;
    {
        // Set only after the spawn, since ffmpeg would inherit an ignored SIGPIPE.
        NoSigpipe guard;
        std::vector<char> buffer(1 << 16);
        for (const std::string& frame : frames) {
            std::ifstream in(frame, std::ios::binary);
            while (fed && in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                // The last read of a frame falls short and ends the loop, but gcount still gives
                // its bytes; 0 bytes count as written.
                fed = write_all(feed[1], buffer.data(), static_cast<size_t>(in.gcount()));
            }
            if (!fed) break;
        }
        // This is ffmpeg's end of input. It has to come before the join, as the reader ends only
        // when ffmpeg's output closes.
        close(feed[1]);
    }
    reader.join();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // The end of what it said holds the reason.
    const off_t said_bytes = lseek(err_fd, 0, SEEK_END);
    std::string messages(4096, '\0');
    const ssize_t got = pread(err_fd, messages.data(), messages.size(), std::max<off_t>(0, said_bytes - 4096));
    messages.resize(got > 0 ? static_cast<size_t>(got) : 0);
    close(err_fd);
    // Reported ahead of ffmpeg's exit status, which can be 0 even though the video could not be
    // stored.
    if (!written_error.empty()) throw std::runtime_error(written_error);
    // Frames not fully fed count as a failure even with exit status 0, as the video would be cut
    // short.
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || !fed) {
        const std::string said = last_lines(messages, 3);
        throw std::runtime_error("--video: ffmpeg failed to make " + out.label() +
                                 (said.empty() ? std::string() : ": " + said) +
                                 " (it needs the libx264 encoder, as Debian's ffmpeg has)");
    }
    out.commit();
}

}  // namespace tavrin::host
