#!/usr/bin/env bash
# Speed of one large picture of a mixed view (deep boundary beside quick
# escapes) shared among 1, 2, 4 and 8 ranks of mpirun on this machine: one
# thread per rank, and ranks x threads filling the cores, against the
# single-process render on all threads. Prints a table; nothing is checked.
#   bench/mpi_scaling.sh [SIZE]          (default 5000x5000)
# Needs the MPI build: cmake -S . -B build/mpi -DTAVRIN_MPI=ON && cmake --build build/mpi
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${TAVRIN_MPI_PROGRAM:-$root/build/mpi/host/cli/tavrin}"
size="${1:-5000x5000}"
cores="$(nproc)"
[ -x "$program" ] || { echo "error: $program is missing; build the MPI variant first (see the top of this script)" >&2; exit 1; }
mpirun=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" -eq 0 ] && mpirun+=(--allow-run-as-root)
view=(--center -0.7453,0.1127 --view-width 0.01 --iterations 8000 --size "$size")
work="$(mktemp -d /tmp/tavrin-mpi-scaling.XXXXXX)"
trap 'rm -rf "$work"' EXIT

seconds() {  # command... -> elapsed seconds
  local start end
  start="$(date +%s.%N)"
  "$@" >/dev/null
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

calc() { awk "BEGIN { print $1 }"; }

single="$(seconds "$program" render "${view[@]}" --threads "$cores" -q -o "$work/single.png")"
printf 'picture %s, mandelbrot seahorse valley, -0.7453,0.1127 wide 0.01, 8000 iterations; %d cores\n' "$size" "$cores"
printf 'single process, %d threads: %.2f s\n' "$cores" "$single"
printf 'mpirun starting and stopping 8 ranks that do nothing: %.2f s\n\n' \
  "$(seconds "${mpirun[@]}" -n 8 "$program" --version)"
printf '%-22s %10s %12s %18s\n' "ranks x threads" "time (s)" "efficiency" "vs single process"
one=""
for ranks in 1 2 4 8; do
  t="$(seconds "${mpirun[@]}" -n "$ranks" "$program" render "${view[@]}" --threads 1 -q -o "$work/r$ranks.png")"
  cmp -s "$work/single.png" "$work/r$ranks.png" || { echo "error: $ranks ranks gave other bytes" >&2; exit 1; }
  [ -n "$one" ] || one="$t"
  printf '%-22s %10.2f %11.0f%% %17.2fx\n' "$ranks x 1" "$t" "$(calc "100 * $one / ($ranks * $t)")" \
    "$(calc "$single / $t")"
done
for ranks in 1 2 4 8; do
  threads=$(( cores / ranks > 0 ? cores / ranks : 1 ))
  t="$(seconds "${mpirun[@]}" -n "$ranks" "$program" render "${view[@]}" --threads "$threads" -q -o "$work/f$ranks.png")"
  cmp -s "$work/single.png" "$work/f$ranks.png" || { echo "error: $ranks ranks gave other bytes" >&2; exit 1; }
  printf '%-22s %10.2f %11.0f%% %17.2fx\n' "$ranks x $threads" "$t" \
    "$(calc "100 * $single * $cores / ($t * $ranks * $threads)")" "$(calc "$single / $t")"
done
echo
echo "efficiency: one thread per rank against 1 x 1; filled rows against the single process per thread used"
