// Runs body(i, worker) for every i below count on `threads` threads, which
// take the next index from one atomic counter. The order in which indices
// run is open; whatever body writes must depend on i alone.
#pragma once

#include <cstdint>
#include <functional>

namespace tavrin::host {

void parallel_for(int64_t count, int threads, const std::function<void(int64_t i, int worker)>& body);

}  // namespace tavrin::host
