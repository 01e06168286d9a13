// The benchmark's results as a table for people or as JSON for programs.
#pragma once

#include <string>

#include "bench_run.h"

namespace tavrin::bench {

std::string report_table(const BenchResult& r);
std::string report_json(const BenchResult& r);

}  // namespace tavrin::bench
