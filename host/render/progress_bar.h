// A progress bar on stderr, redrawn a few times a second by its own thread
// while work is counted from any thread. Draws nothing when disabled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tavrin::host {

class ProgressBar {
public:
    ProgressBar(int64_t total, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void add(int64_t done) { done_ += done; }
    // Stops drawing and clears the bar's line.
    void finish();

private:
    void draw() const;

    int64_t total_;
    std::atomic<int64_t> done_{0};
    bool enabled_;
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};

// Whether stderr is a terminal: the only place a bar is drawn.
bool stderr_is_terminal();

}  // namespace tavrin::host
