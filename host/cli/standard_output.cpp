#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace tavrin::host {

namespace {

[[noreturn]] void fail(int error) {
    throw std::runtime_error(std::string("cannot write standard output: ") +
                             (error != 0 ? std::strerror(error) : "a write failed"));
}

}  // namespace

void write_stdout(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) fail(errno);
}

void finish_stdout() {
    // std::cout writes through stdout's buffer while the two stay in step,
    // as here: its flush is stdout's, and the reason is errno then.
    errno = 0;
    std::cout.flush();
    const int error = errno;
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) fail(error != 0 ? error : errno);
}

}  // namespace tavrin::host
