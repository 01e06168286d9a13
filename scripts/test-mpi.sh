#!/usr/bin/env bash
# The tavrin program built against MPI (optimised only) and its tests under
# a real mpirun: pictures and animations shared among ranks on this machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
printf '\n=== %s\n' "MPI build and its tests under mpirun"
cmake -S "$root" -B "$root/build/mpi" -DCMAKE_BUILD_TYPE=Release -DTAVRIN_MPI=ON >/dev/null
cmake --build "$root/build/mpi" -j "$jobs" --target tavrin_cli mpi_job_tests
ctest --test-dir "$root/build/mpi" --output-on-failure -j "$jobs" -L mpi
