// A real `tavrin serve` on a free loopback port, for the duration of a test,
// and the small clients the tests speak to it with.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

class ServeProcess {
public:
    // Starts `tavrin serve --port 0 <flags>` and reads the URL it prints.
    explicit ServeProcess(const std::vector<std::string>& flags = {});
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& url() const { return url_; }
    // A client with bounded timeouts.
    httplib::Client client() const;
    // Sends `signal` and returns the exit status (128 + signal if killed).
    int stop(int signal);

private:
    int pid_ = -1;
    int port_ = 0;
    std::string url_;
};

// Sends `request` as it is (no encoding or normalising of the target) and
// returns the status code of the answer, or -1.
int raw_status(int port, const std::string& request);

// Words of a command line as a POSIX shell splits them (single quotes only).
std::vector<std::string> shell_words(const std::string& line);
