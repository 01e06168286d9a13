#!/usr/bin/env bash
# Builds everything and runs every test: an optimised build, the MPI build
# under mpirun, the explorer page in a browser, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the Python package in both
# builds, the module and its tests cross-built for 32-bit big-endian PowerPC
# and run under qemu-ppc, then the fuzz targets. Prints each stage's time at
# the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

# Stage names and their seconds, printed at the end, also when a stage fails.
stage_names=()
stage_seconds=()
stage_started=0
script_started=$SECONDS
stage() {
  stage_end
  stage_names+=("$*")
  stage_started=$SECONDS
  printf '\n=== %s\n' "$*"
}
stage_end() {
  if [ ${#stage_names[@]} -gt ${#stage_seconds[@]} ]; then
    stage_seconds+=($((SECONDS - stage_started)))
  fi
}
print_times() {
  local status=$?
  stage_end
  printf '\n=== time of each stage (s)\n'
  local i
  for i in "${!stage_seconds[@]}"; do
    printf '%6d  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%6d  in all%s\n' $((SECONDS - script_started)) "$([ "$status" -eq 0 ] || echo ", failed")"
}
trap print_times EXIT

stage "packages"
"$root/scripts/install-deps.sh"

. "$root/scripts/build-options.sh"

stage "optimised build and tests"
cmake -S "$root" -B "$root/build/release" "${release_options[@]}" >/dev/null
cmake --build "$root/build/release" -j "$jobs"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

stage "MPI build: the command-line tests without mpirun, then the tests under mpirun"
"$root/scripts/test-mpi.sh"

stage "explorer page: unit tests and headless Chromium against tavrin serve"
"$root/scripts/test-browser.sh" "$root/build/release/host/cli/tavrin"

stage "Python package in the optimised build"
"$root/scripts/test-python.sh" release

stage "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S "$root" -B "$root/build/sanitize" "${sanitize_options[@]}" >/dev/null
cmake --build "$root/build/sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs"

stage "Python package under AddressSanitizer and UndefinedBehaviorSanitizer"
"$root/scripts/test-python.sh" sanitize

stage "32-bit big-endian PowerPC cross build, tests under qemu-ppc"
cmake -S "$root" -B "$root/build/powerpc" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake" -DTAVRIN_BUILD_HOST=OFF "${launcher[@]}" >/dev/null
cmake --build "$root/build/powerpc" -j "$jobs"
ctest --test-dir "$root/build/powerpc" --output-on-failure -j "$jobs"

stage "fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), ${fuzz_seconds:=20} s each"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" "${fuzz_options[@]}" >/dev/null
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
