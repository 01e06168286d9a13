#!/usr/bin/env bash
# Installs the explorer page's npm packages into web/node_modules, exactly as
# web/package-lock.json pins them (npm ci, from the machine's configured npm
# registry). Nothing runs when they are already installed from this lock
# file. No browser is downloaded: the browser tests drive Debian's chromium.
set -euo pipefail
web="$(cd "$(dirname "$0")/../web" && pwd)"
stamp="$web/node_modules/.installed-from-package-lock.json"
if [ -f "$stamp" ] && cmp -s "$stamp" "$web/package-lock.json"; then
  exit 0
fi
command -v npm >/dev/null || { echo "error: npm is missing; scripts/install-deps.sh installs it" >&2; exit 1; }
echo "Installing the page's npm packages (npm ci in web/)" >&2
(cd "$web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
cp "$web/package-lock.json" "$stamp"
