#!/usr/bin/env bash
# Builds everything and runs every test: an optimised build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the module and
# its tests cross-built for 32-bit big-endian PowerPC and run under qemu-ppc.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-deps.sh"

stage() { printf '\n=== %s\n' "$*"; }

stage "optimised build and tests"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$jobs"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

"$root/scripts/test-mpi.sh"
"$root/scripts/test-browser.sh" "$root/build/release/host/cli/tavrin"

stage "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S "$root" -B "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SANITIZE=ON >/dev/null
cmake --build "$root/build/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs"
"$root/scripts/test-python.sh"

stage "32-bit big-endian PowerPC cross build, tests under qemu-ppc"
cmake -S "$root" -B "$root/build/powerpc" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" -DTAVRIN_BUILD_HOST=OFF >/dev/null
cmake --build "$root/build/powerpc" -j "$jobs"
ctest --test-dir "$root/build/powerpc" --output-on-failure -j "$jobs"

stage "fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), ${fuzz_seconds:=20} s each"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIN_BUILD_FUZZ=ON -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_HOST=OFF >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs"
for target in formula_text request_block settings; do
  # New inputs go to a scratch folder; the committed corpus is only read.
  work="$root/build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  if ! "$root/build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" "$root/fuzz/corpus/$target" >"$work/log" 2>&1; then
    tail -n 40 "$work/log" >&2
    echo "error: the $target fuzz target failed; the input is in $work/artifacts/." >&2
    echo "Copy it into fuzz/regressions/$target/ so every test build replays it, then fix the fault." >&2
    exit 1
  fi
  tail -n 1 "$work/log"
done
