#!/usr/bin/env bash
# The explorer's page: its unit tests under Node.js, and the page itself in
# headless Chromium (Debian's chromium, driven by playwright-core; nothing is
# downloaded) against a real `tavrin serve` that the tests start on 127.0.0.1.
#   scripts/test-browser.sh [path/to/tavrin]   (default: the release build's)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tavrin="$(realpath "${1:-$root/build/release/host/cli/tavrin}")"
"$root/scripts/install-web-deps.sh"
cd "$root/web"
TAVRIN="$tavrin" timeout 600 node --test test/*.test.mjs
