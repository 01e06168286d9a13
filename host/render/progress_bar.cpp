/*
 * Counts finished work in an atomic while a worker thread redraws the line every 200 ms, until
 * finish() sets stopped_ under the mutex, wakes the worker and joins it. A disabled bar starts no
 * thread.
 */
#include "render/progress_bar.h"

#include "image/interrupt_cleanup.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tavrin::host {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(int64_t total, bool enabled) : total_(total > 0 ? total : 1), enabled_(enabled) {
    if (!enabled_) return;
    progress_line_on_signal(true);
    ticker_ = start_worker([this] {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopped_; }))
            draw();
    });
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::finish() {
    if (!enabled_) return;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // The mutex is free again here: the worker must take it to see stopped_ and end. Only after
    // the join can no draw() follow the clearing.
    wake_.notify_all();
    ticker_.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress_line_on_signal(false);
}

void ProgressBar::draw() const {
    constexpr int kCells = 40;
    // total_ is at least 1. With 50 of 200 done, 10 cells fill and 25% shows.
    const double fraction = static_cast<double>(done_.load()) / static_cast<double>(total_);
    const int filled = static_cast<int>(fraction * kCells);
    char bar[kCells + 1];
    for (int i = 0; i < kCells; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kCells] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
}

}  // namespace tavrin::host
