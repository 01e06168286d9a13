// Where a picture or a params file goes, written so that a failed run never
// costs what stood at its name.
//
// - `-` is standard output. A name that leads (through symbolic links) to
//   a FIFO or a character device is opened and written as a stream, and
//   /dev/stdout or /dev/fd/N is written through that descriptor where it
//   stands: nothing is replaced, and a run that fails part way has written
//   part of the data. Any of them is refused when it is a terminal
//   (/dev/tty, or standard output on one).
// - Any other name is a file. The data goes to a new file in the file's
//   directory, without a name while it is written where the file system
//   allows (O_TMPFILE: then even SIGKILL leaves nothing), named
//   `.tavrin-XXXXXX` once complete; commit() renames it onto the name;
//   without commit it is removed, also when a signal ends the program. For a
//   symbolic link that directory is the final target's: the link stays and
//   its target gets the new contents. The temporary name is short, so every
//   name the file system accepts can be written.
// - The new file is synced to disk (fsync) before the rename and its
//   directory after it, so that after a power cut the name leads to the old
//   file or the whole new one. A failed sync of the file is a failed write:
//   the temporary file goes, the old file stays. A failed sync of the
//   directory is reported once the new file is in place; a directory that
//   cannot be opened for reading, or a file system that cannot sync one, is
//   not synced.
// - A replaced file keeps its permission bits, and its owner and group
//   where the process may set them (the set-user- and set-group-ID bits go
//   when they could not be kept). It becomes a new file: other hard links to
//   the old one keep the old contents, as with rsync or sed -i.
// - An existing file that is read-only, by its permission bits for this
//   process or because they let no one write (which stops root too), is
//   refused unless `force`. Directories, sockets and block devices are
//   refused.
//
// Every error is an OutputError "cannot write 'NAME': REASON" with the
// system's reason (Permission denied, No space left on device...) and its
// errno (EACCES for a read-only file; 0 where no errno fits).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin::host {

struct OutputError : std::runtime_error {
    OutputError(const std::string& message, int error) : std::runtime_error(message), error(error) {}
    int error;
};

class OutputFile {
public:
    // Opens the stream or creates the temporary file at once, so an
    // unwritable place is found before any work. `force_hint` says how the
    // host asks to replace a read-only file.
    explicit OutputFile(std::string path, bool force = false, const std::string& force_hint = "give --force");
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered; a failing write keeps the system's reason for the message.
    std::FILE* stream() { return stream_; }
    void write(std::string_view bytes);
    // Flushes and closes, throwing the first write error. A file is not yet
    // under its name: close every file of a run first, then commit each, so
    // one failing leaves none of them.
    void close();
    // close(), then the file takes its name and its directory is synced. A
    // failure before the rename removes the temporary file at once.
    void commit();
    // After a writer on stream() failed: throws the write error the stream
    // met, if it met one, since the writer's own message lacks the reason.
    void throw_write_error() const;

    // Whether the data goes where standard output goes.
    bool shares_stdout() const { return shares_stdout_; }
    // The name as messages show it: quoted, or "standard output".
    const std::string& label() const { return label_; }

private:
    enum class Kind { Stdout, Stream, File };

    // `error` is an errno, its text followed by `detail`; or -1 for `detail`.
    [[noreturn]] void fail(int error, const std::string& detail = "") const;
    void discard();
    // Links the complete unnamed file as `.tavrin-XXXXXX`, for the rename.
    void give_hidden_name();
    static ssize_t cookie_write(void* self, const char* data, size_t size);
    static int cookie_close(void* self);

    std::string label_;
    Kind kind_ = Kind::File;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    int write_error_ = 0;
    bool closed_ = false;
    bool shares_stdout_ = false;
    // Kind::File: the directory, the two names, what stood there before.
    int dir_fd_ = -1;
    std::string name_, temp_name_;
    bool unnamed_ = false;  // opened with O_TMPFILE: named only by close()
    int signal_slot_ = -1;
    bool replaces_ = false;
    struct stat old_ {};
};

// Whether `path` would be written as a stream rather than as a file.
bool output_is_stream(const std::string& path);

// Whether two names lead to the same file or stream (the same name, a link
// to the other, another hard link, standard output and /dev/stdout...).
bool same_output(const std::string& a, const std::string& b);

// `path` in single quotes, as a short printable excerpt (see excerpt()).
std::string quoted_name(const std::string& path);

}  // namespace tavrin::host
