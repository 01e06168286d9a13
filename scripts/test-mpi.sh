#!/usr/bin/env bash
# The tavrin program built against MPI (optimised only): the program's own
# command-line tests run without mpirun, since the MPI build must behave as
# the plain one there, then its tests under a real mpirun.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
. "$root/scripts/build-options.sh"
cmake -S "$root" -B "$root/build/mpi" "${release_options[@]}" -DTAVRIN_MPI=ON >/dev/null
cmake --build "$root/build/mpi" -j "$jobs" --target tavrin_cli cli_tests mpi_job_tests
"$root/build/mpi/tests/cli/cli_tests" --gtest_brief=1
ctest --test-dir "$root/build/mpi" --output-on-failure -j "$jobs" -L mpi
