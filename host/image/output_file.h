// A file that appears under its name only when complete: it is written to a
// temporary file in the same directory and renamed by commit(). Without
// commit (an error, an exception) the temporary file is removed, and so it
// is when SIGINT, SIGTERM or SIGHUP ends the program.
#pragma once

#include <cstdio>
#include <string>

namespace tavrin::host {

class OutputFile {
public:
    // Creates the temporary file at once, so an unwritable place is found
    // before any work; throws std::runtime_error with the reason.
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return stream_; }
    // Flushes, closes and renames onto the final name.
    void commit();

private:
    void discard();

    std::string path_;
    std::string temp_path_;
    std::FILE* stream_ = nullptr;
};

}  // namespace tavrin::host
