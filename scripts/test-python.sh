#!/usr/bin/env bash
# Builds the Python package and the program, then runs the package's pytest
# tests with Debian's /usr/bin/python3 against them: in the optimised build,
# then in the AddressSanitizer and UndefinedBehaviorSanitizer build, whose
# extension loads into the plain interpreter with the sanitizers' runtimes
# preloaded.
#   scripts/test-python.sh [release|sanitize]   (default: both)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
python=/usr/bin/python3
. "$root/scripts/build-options.sh"
which="${1:-both}"
case "$which" in
  release|sanitize|both) ;;
  *) echo "error: unknown build '$which'; use release, sanitize or nothing for both" >&2; exit 2 ;;
esac

run_tests() {
  local build="$1"
  shift
  cmake --build "$build" -j "$jobs" --target tavrin_python tavrin_cli tavrin
  local status=0
  # The build's package only: nothing from a user's site or an installed copy.
  (cd "$build" && env "$@" PYTHONPATH="$build/python" PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1 \
    TAVRIN_PROGRAM="$build/host/cli/tavrin" TAVRIN_LIBRARY="$build/src/libtavrin.so" \
    "$python" -m pytest -q -p no:cacheprovider "$root/python/tests") || status=$?
  case "$status" in
    0) ;;
    5) echo "error: pytest found no tests in python/tests" >&2; exit 1 ;;
    *) echo "error: the Python package's tests failed in $build (pytest exit status $status)" >&2; exit "$status" ;;
  esac
}

if [ "$which" != sanitize ]; then
  printf '\n=== %s\n' "Python package (import tavrin): its tests under $python, optimised build"
  cmake -S "$root" -B "$root/build/release" "${release_options[@]}" -DTAVRIN_PYTHON=ON >/dev/null
  run_tests "$root/build/release"
fi

if [ "$which" != release ]; then
  printf '\n=== %s\n' "Python package: its tests under $python with AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S "$root" -B "$root/build/sanitize" "${sanitize_options[@]}" >/dev/null
  # The interpreter's own allocations are not ours to check for leaks.
  run_tests "$root/build/sanitize" \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
