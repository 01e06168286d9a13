#!/usr/bin/env bash
# The tavrin program built against MPI (optimised only): the program's own
# command-line tests run without mpirun, since the MPI build must behave as
# the plain one there, then its tests under a real mpirun.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
. "$root/scripts/build-options.sh"
cmake -S "$root" -B "$root/build/mpi" "${release_options[@]}" -DTAVRIN_MPI=ON >/dev/null
# The tests that run the program or its rooms, without mpirun: the MPI build
# must behave as the plain one there.
plain=(cli image render bench settings)
cmake --build "$root/build/mpi" -j "$jobs" --target tavrin_cli mpi_job_tests "${plain[@]/%/_tests}"
for room in "${plain[@]}"; do
  "$root/build/mpi/tests/$room/${room}_tests" --gtest_brief=1
done
ctest --test-dir "$root/build/mpi" --output-on-failure -j "$jobs" -L mpi
