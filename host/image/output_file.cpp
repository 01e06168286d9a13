#include "image/output_file.h"

#include "image/interrupt_cleanup.h"
#include "settings/value_parsing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>

namespace tavrin::host {

namespace {

// Bigger than libpng's and the PPM writer's pieces: few system calls.
constexpr size_t kBufferBytes = size_t{1} << 18;
// Characters of a name that a message shows: a whole file name (255
// bytes at most) in its folder, not a name of any length.
constexpr size_t kNameRoom = 320;

enum class TargetKind { Stdout, Stream, File };

constexpr const char* kTerminal =
    "it is a terminal; send it to a file or a program (> picture.png, | ...) or give -o NAME";

// What a name leads to once its symbolic links are followed.
struct Target {
    TargetKind kind = TargetKind::File;
    std::string path;       // the final target's name
    std::string dir, name;  // TargetKind::File: where the file lives
    bool exists = false;
    bool followed = false;  // through at least one link
    struct stat st {};
    int own_fd = -1;        // TargetKind::Stream: one of the process's descriptors
    int error = 0;          // errno, or -1 with `detail` alone
    std::string detail;
};

// The descriptor that `dir`/`name` stands for when `dir` is the process's
// own /proc/self/fd; -1 otherwise.
int own_descriptor(const std::string& dir, const std::string& name) {
    char own[PATH_MAX], here[PATH_MAX];
    if (::realpath("/proc/self/fd", own) == nullptr || ::realpath(dir.c_str(), here) == nullptr) return -1;
    if (std::strcmp(own, here) != 0 || name.empty() || name.size() > 9) return -1;
    int fd = 0;
    for (const char ch : name) {
        if (ch < '0' || ch > '9') return -1;
        fd = fd * 10 + (ch - '0');
    }
    return fd;
}

Target resolve(const std::string& shown) {
    Target t;
    if (shown == "-") {
        t.kind = TargetKind::Stdout;
        return t;
    }
    if (shown.empty()) {
        t.error = ENOENT;
        return t;
    }
    std::string p = shown;
    // The kernel's own bound on links in a row.
    for (int hop = 0; hop <= 40; ++hop) {
        t.path = p;
        struct stat st {};
        const bool exists = ::stat(p.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) {
            t.error = errno;
            return t;
        }
        if (exists) {
            if (S_ISDIR(st.st_mode)) {
                t.error = EISDIR;
                return t;
            }
            if (S_ISBLK(st.st_mode)) {
                t.error = -1;
                t.detail = "it is a block device; pictures go to files, pipes and character devices only";
                return t;
            }
            if (S_ISSOCK(st.st_mode)) {
                t.error = -1;
                t.detail = "it is a socket, which cannot be opened as a file";
                return t;
            }
            if (!S_ISREG(st.st_mode)) {
                t.kind = TargetKind::Stream;
                t.exists = true;
                t.st = st;
                return t;
            }
        }
        const size_t slash = p.rfind('/');
        t.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        t.name = slash == std::string::npos ? p : p.substr(slash + 1);
        if (t.name.empty()) {
            t.error = EISDIR;
            return t;
        }
        struct stat link {};
        if (::lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            t.kind = TargetKind::File;
            t.exists = exists;
            t.st = st;
            return t;
        }
        // /dev/stdout and /dev/fd/N end in the process's own descriptors,
        // whose links name no path one could put a file beside.
        struct statfs fs {};
        if (::statfs(t.dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
            if (!exists) {
                t.error = ENOENT;
                return t;
            }
            t.kind = TargetKind::Stream;
            t.exists = true;
            t.st = st;
            t.own_fd = own_descriptor(t.dir, t.name);
            return t;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target);
        if (n < 0 || n == static_cast<ssize_t>(sizeof target)) {
            t.error = n < 0 ? errno : ENAMETOOLONG;
            return t;
        }
        const std::string next(target, static_cast<size_t>(n));
        p = next.front() == '/' ? next : t.dir == "/" ? "/" + next : t.dir + "/" + next;
        t.followed = true;
    }
    t.error = ELOOP;
    return t;
}

struct Identity {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // in the directory dev/ino, for a file still to come
};

Identity identity_of(const std::string& path) {
    const Target t = resolve(path);
    if (t.error != 0) return {};
    struct stat st {};
    if (t.kind == TargetKind::Stdout) {
        if (::fstat(STDOUT_FILENO, &st) != 0) return {};
        return {true, st.st_dev, st.st_ino, ""};
    }
    if (t.exists) return {true, t.st.st_dev, t.st.st_ino, ""};
    if (::stat(t.dir.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, t.name};
}

bool same_object(int fd_a, int fd_b) {
    struct stat a {}, b {};
    return ::fstat(fd_a, &a) == 0 && ::fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Short, so it fits beside a name of the longest length allowed.
// The name under which an open descriptor's file can be linked.
std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string temp_name() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string name = ".tavrin-";
    for (int i = 0; i < 6; ++i) name += letters[pick(random)];
    return name;
}

}  // namespace

std::string quoted_name(const std::string& path) {
    // Appended: GCC 12 misreads "'" + std::string.
    std::string text(1, '\'');
    text += excerpt(path, kNameRoom);
    text.push_back('\'');
    return text;
}

bool output_is_stream(const std::string& path) {
    const Target t = resolve(path);
    return t.error == 0 && t.kind != TargetKind::File;
}

bool same_output(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const Identity x = identity_of(a), y = identity_of(b);
    return x.known && y.known && x.dev == y.dev && x.ino == y.ino && x.name == y.name;
}

OutputFile::OutputFile(std::string path, bool force, const std::string& force_hint)
    : label_(path == "-" ? "standard output" : quoted_name(path)) {
    const Target t = resolve(path);
    if (t.error != 0) fail(t.error, t.detail);
    switch (t.kind) {
    case TargetKind::Stdout:
        kind_ = Kind::Stdout;
        if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) fail(errno);
        if (::isatty(STDOUT_FILENO) == 1)
            fail(-1, kTerminal);
        shares_stdout_ = true;
        fd_ = STDOUT_FILENO;
        break;
    case TargetKind::Stream:
        kind_ = Kind::Stream;
        // /dev/stdout, /dev/fd/N: that very descriptor, where it stands
        // (appending, if the shell opened it with >>).
        fd_ = t.own_fd >= 0 ? ::fcntl(t.own_fd, F_DUPFD_CLOEXEC, 0)
                            : ::open(t.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) fail(errno);
        // /dev/tty, /dev/stdout on a terminal: as for "-".
        if (::isatty(fd_) == 1) {
            ::close(fd_);
            fd_ = -1;
            fail(-1, kTerminal);
        }
        break;
    case TargetKind::File: {
        kind_ = Kind::File;
        if (t.followed) label_ += " (a link to " + quoted_name(t.path) + ")";
        replaces_ = t.exists;
        old_ = t.st;
        if (replaces_ && !force) {
            const bool no_one_writes = (old_.st_mode & 0222) == 0;
            const bool we_may_not = ::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
            if (no_one_writes || we_may_not) fail(-EACCES, "it is read-only; " + force_hint + " to replace it");
        }
        const std::string in_dir = " (the new contents go to a file created in " + quoted_name(t.dir) + " first)";
        dir_fd_ = ::open(t.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) fail(errno);
        name_ = t.name;
        // Private while written; the old file's or the usual mode at close.
        const mode_t mode = replaces_ ? 0600 : 0666;
        // Where the file system allows it, the new contents have no name until
        // they are complete, so even a process killed with SIGKILL while it
        // renders leaves nothing behind. Elsewhere, a hidden name from the start.
        fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0 && ::access(fd_link(fd_).c_str(), F_OK) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        unnamed_ = fd_ >= 0;
        for (int attempt = 0; fd_ < 0; ++attempt) {
            std::string candidate = temp_name();
            fd_ = ::openat(dir_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                temp_name_ = std::move(candidate);
            } else if (errno != EEXIST || attempt == 100) {
                const int error = errno;
                discard();
                fail(error, in_dir);
            }
        }
        if (!unnamed_) signal_slot_ = remove_on_signal(dir_fd_, temp_name_.c_str());
        break;
    }
    }
    stream_ = ::fopencookie(this, "w", cookie_io_functions_t{nullptr, cookie_write, nullptr, cookie_close});
    if (stream_ == nullptr) {
        const int error = errno;
        if (kind_ != Kind::Stdout) ::close(fd_);
        discard();
        fail(error);
    }
    std::setvbuf(stream_, nullptr, _IOFBF, kBufferBytes);
    if (kind_ == Kind::Stream) shares_stdout_ = same_object(fd_, STDOUT_FILENO);
}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    discard();
}

void OutputFile::fail(int error, const std::string& detail) const {
    // A negative error is its errno for a reason of our own.
    const std::string reason = error > 0 ? std::strerror(error) + detail : detail;
    throw OutputError("cannot write " + label_ + ": " + reason, error > 0 ? error : error < -1 ? -error : 0);
}

void OutputFile::discard() {
    if (!temp_name_.empty()) ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    temp_name_.clear();
    forget_on_signal(signal_slot_);
    signal_slot_ = -1;
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
}

ssize_t OutputFile::cookie_write(void* self, const char* data, size_t size) {
    auto* file = static_cast<OutputFile*>(self);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file->fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (file->write_error_ == 0) file->write_error_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int OutputFile::cookie_close(void* self) {
    auto* file = static_cast<OutputFile*>(self);
    const int fd = file->fd_;
    file->fd_ = -1;
    if (file->kind_ == Kind::Stdout) return 0;
    if (::close(fd) != 0 && errno != EINTR) {
        if (file->write_error_ == 0) file->write_error_ = errno;
        return -1;
    }
    return 0;
}

void OutputFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        throw_write_error();
        fail(EIO);
    }
}

void OutputFile::throw_write_error() const {
    if (write_error_ != 0) fail(write_error_);
}

void OutputFile::close() {
    if (closed_) {
        throw_write_error();
        return;
    }
    closed_ = true;
    if (std::fflush(stream_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    if (kind_ == Kind::File && replaces_ && write_error_ == 0) {
        // Owner first: changing it clears the set-ID bits that the mode restores.
        const bool owner = ::fchown(fd_, old_.st_uid, old_.st_gid) == 0;
        const bool group = owner || ::fchown(fd_, static_cast<uid_t>(-1), old_.st_gid) == 0;
        mode_t mode = old_.st_mode & 07777;
        if (!owner) mode &= ~static_cast<mode_t>(S_ISUID);
        if (!group) mode &= ~static_cast<mode_t>(S_ISGID);
        [[maybe_unused]] const int kept = ::fchmod(fd_, mode);
    }
    // On disk before it takes the name: after a power cut the name must
    // lead to the whole new file or to the old one, never to an empty one.
    if (kind_ == Kind::File && write_error_ == 0) {
        int synced = 0;
        while ((synced = ::fsync(fd_)) != 0 && errno == EINTR) {
        }
        if (synced != 0) write_error_ = errno;
    }
    if (kind_ == Kind::File && unnamed_ && write_error_ == 0) give_hidden_name();
    if (std::fclose(stream_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    stream_ = nullptr;
    if (write_error_ != 0) discard();
    throw_write_error();
}

void OutputFile::give_hidden_name() {
    const std::string link = fd_link(fd_);
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temp_name();
        if (::linkat(AT_FDCWD, link.c_str(), dir_fd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_name_ = std::move(candidate);
            signal_slot_ = remove_on_signal(dir_fd_, temp_name_.c_str());
            return;
        }
        if (errno != EEXIST || attempt == 100) {
            write_error_ = errno;
            return;
        }
    }
}

void OutputFile::commit() {
    close();
    if (kind_ != Kind::File) return;
    if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
        const int error = errno;
        discard();
        fail(error);
    }
    forget_on_signal(signal_slot_);
    signal_slot_ = -1;
    temp_name_.clear();
    // The new name itself, on disk. A directory this process may not read
    // cannot be synced, nor one on a file system without the call: there
    // the name is left to the file system's own time.
    const int dir = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    int synced = 0;
    while ((synced = ::fsync(dir)) != 0 && errno == EINTR) {
    }
    const int error = errno;
    ::close(dir);
    if (synced != 0 && error != EINVAL && error != ENOTSUP)
        fail(error, " (the new contents are in place, but their name may not last a power cut)");
}

}  // namespace tavrin::host
