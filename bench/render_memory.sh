#!/usr/bin/env bash
# Peak resident memory of `tavrin render` at two picture sizes: the picture
# streams band by band into its PNG, so the figure must not grow with it.
# Usage: bench/render_memory.sh [SMALL [LARGE]]   (default 4000x4000 40000x40000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tavrin_cli >/dev/null
tavrin="$root/build/release/host/cli/tavrin"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

printf '| size | peak RSS (MiB) | wall time (s) | PNG size (MiB) |\n|---|---|---|---|\n'
for size in "${1:-4000x4000}" "${2:-40000x40000}"; do
  /usr/bin/time -v "$tavrin" render --size "$size" --quiet -o "$out/p.png" 2>"$out/time.txt"
  rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$out/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  bytes=$(stat -c %s "$out/p.png")
  awk -v s="$size" -v r="$rss_kib" -v w="$wall" -v b="$bytes" \
    'BEGIN { printf "| %s | %.1f | %.1f | %.1f |\n", s, r / 1024, w, b / 1048576 }'
  rm -f "$out/p.png"
done
