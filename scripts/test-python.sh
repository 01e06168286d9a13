#!/usr/bin/env bash
# Builds the Python package and the program in the optimised build and runs
# the package's pytest tests with Debian's /usr/bin/python3 against them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
jobs="$(nproc)"
python=/usr/bin/python3

printf '\n=== %s\n' "Python package (import tavrin): build, and its tests under $python"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIN_PYTHON=ON >/dev/null
cmake --build "$build" -j "$jobs" --target tavrin_python tavrin_cli tavrin

# The build's package first; nothing from a user's site or an installed copy.
export PYTHONPATH="$build/python" PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1
export TAVRIN_PROGRAM="$build/host/cli/tavrin" TAVRIN_LIBRARY="$build/src/libtavrin.so"
status=0
(cd "$build" && "$python" -m pytest -q -p no:cacheprovider "$root/python/tests") || status=$?
case "$status" in
  0) ;;
  5) echo "error: pytest found no tests in python/tests" >&2; exit 1 ;;
  *) echo "error: the Python package's tests failed (pytest exit status $status)" >&2; exit "$status" ;;
esac
