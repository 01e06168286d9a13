#!/usr/bin/env bash
# Builds the tavrin Python package and installs it for Debian's
# /usr/bin/python3, into its site directory (/usr/local/lib/python3.X/
# dist-packages), so `python3 -c "import tavrin"` works from any folder.
# Set TAVRIN_PYTHON_SITE to install elsewhere.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/python-install"
"$root/scripts/install-deps.sh"

site_flag=()
[ -n "${TAVRIN_PYTHON_SITE:-}" ] && site_flag=(-DTAVRIN_PYTHON_SITE="$TAVRIN_PYTHON_SITE")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIN_PYTHON=ON "${site_flag[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrin_python
sudo=""
site="$(sed -n 's/^TAVRIN_PYTHON_SITE:PATH=//p' "$build/CMakeCache.txt")"
if [ "$(id -u)" -ne 0 ] && ! [ -w "$(dirname "$site")" ]; then
  command -v sudo >/dev/null || { echo "error: need root or sudo to write $site" >&2; exit 1; }
  sudo="sudo"
fi
$sudo cmake --install "$build" --component python
cd / && PYTHONNOUSERSITE=1 /usr/bin/python3 -c "import tavrin; print('tavrin installed in', tavrin.__path__[0])"
