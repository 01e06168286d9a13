#include "image/output_file.h"

#include "image/interrupt_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tavrin::host {

namespace {

std::string reason() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    const size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    temp_path_ = dir + "." + name + ".XXXXXX";
    if (temp_path_.size() >= 4096) throw std::runtime_error("cannot write '" + path_ + "': the path is too long");

    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw std::runtime_error("cannot write '" + path_ + "': it is a directory");

    const int fd = mkstemp(temp_path_.data());
    if (fd < 0)
        throw std::runtime_error("cannot write '" + path_ + "': " + reason() +
                                 " (the picture is first written to a temporary file in the same directory)");
    remove_on_signal(temp_path_.c_str());

    // mkstemp makes the file private; a picture gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        close(fd);
        discard();
        throw std::runtime_error("cannot write '" + path_ + "': " + reason());
    }
}

OutputFile::~OutputFile() {
    if (!temp_path_.empty()) discard();
}

void OutputFile::discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    remove_on_signal(nullptr);
    unlink(temp_path_.c_str());
    temp_path_.clear();
}

void OutputFile::commit() {
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int saved = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed) {
        errno = flushed ? errno : saved;
        const std::string why = reason();
        discard();
        throw std::runtime_error("cannot write '" + path_ + "': " + why);
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        const std::string why = reason();
        discard();
        throw std::runtime_error("cannot write '" + path_ + "': " + why);
    }
    remove_on_signal(nullptr);
    temp_path_.clear();
}

}  // namespace tavrin::host
