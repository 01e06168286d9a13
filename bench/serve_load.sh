#!/usr/bin/env bash
# `tavrin serve` under load: 1, 16 and 64 clients on loopback ask for
# distinct tiles of the default view and of a deep view; tiles per second,
# p50/p99 latency and failures, beside the same tiles rendered to PNG on
# every thread without the server.
# Usage: bench/serve_load.sh [THREADS]   (default: every CPU this process may use)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tavrin_serve_load >/dev/null
exec "$root/build/release/bench/tavrin_serve_load" "$@"
