#!/usr/bin/env bash
# Builds the tavrin program and renders a picture (mandelbrot.png by default).
# Any arguments go to `tavrin render`, e.g. scripts/render.sh --family julia -o julia.png
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tavrin_cli
if [ $# -eq 0 ]; then set -- -o mandelbrot.png; fi
"$root/build/release/host/cli/tavrin" render "$@"
