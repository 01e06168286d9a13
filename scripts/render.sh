#!/usr/bin/env bash
# Builds the tavrin program and renders a picture (mandelbrot.png by default).
# Any arguments go to `tavrin render`, e.g. scripts/render.sh --family julia -o julia.png
# Installs only what building and rendering need: without the page's npm
# packages the program is built without the explorer's page.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" --render
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tavrin_cli
if [ $# -eq 0 ]; then set -- -o mandelbrot.png; fi
"$root/build/release/host/cli/tavrin" render "$@"
