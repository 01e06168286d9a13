#!/usr/bin/env bash
# The deep engine against brute-force MPFR and Debian's fractalnow -l mp on
# the same views, its effective speed on a deep interior-heavy picture
# against the module's on a shallow one, the reference's share and memory.
# Usage: bench/deep_bench.sh [THREADS]   (default: every core)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tavrin_deep_bench >/dev/null
exec "$root/build/release/bench/tavrin_deep_bench" "$@"
