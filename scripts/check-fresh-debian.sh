#!/usr/bin/env bash
# Runs the README's two commands in a fresh Debian 12 root, as a new user's
# machine would: proves that the install script brings everything needed.
#   scripts/check-fresh-debian.sh [ROOT]     (default: build/fresh-debian)
# Needs root and debootstrap; the root is made once and copied for each run.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
base="${1:-$repo/build/fresh-debian}"
[ "$(id -u)" -eq 0 ] || { echo "error: run as root (debootstrap and chroot need it)" >&2; exit 1; }

if [ ! -x "$base/bin/bash" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
  debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian
fi

run="$(mktemp -d /tmp/tavrin-fresh.XXXXXX)"
trap 'umount "$run/proc" 2>/dev/null || true; rm -rf "$run"' EXIT
cp -a "$base/." "$run/"
cp /etc/resolv.conf "$run/etc/resolv.conf" 2>/dev/null || true
git clone -q "$repo" "$run/home/tavrin"
mount -t proc proc "$run/proc"
chroot "$run" /bin/bash -c 'cd /home/tavrin && scripts/render.sh && ls -l mandelbrot.png && scripts/test.sh'
echo "fresh Debian 12: both README commands passed"
