/*
 * The calling thread works beside its helpers and joins them before returning, so body and the
 * counter, both captured by reference, outlive every use.
 */
#include "render/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "image/interrupt_cleanup.h"

namespace tavrin::host {

void parallel_for(int64_t count, int threads, const std::function<void(int64_t, int)>& body) {
    std::atomic<int64_t> next{0};
    auto work = [&](int worker) {
        for (int64_t i = next++; i < count; i = next++) body(i, worker);
    };
    // The caller is worker 0, so 8 threads for 3 indices start only 2 helpers.
    const int helpers = static_cast<int>(std::min<int64_t>(threads, count)) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers > 0 ? helpers : 0);
    {
        const WorkersLeaveSignals to_this_thread;
        for (int w = 1; w <= helpers; ++w) pool.emplace_back(work, w);
    }
    work(0);
    for (auto& t : pool) t.join();
}

}  // namespace tavrin::host
