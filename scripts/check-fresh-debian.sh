#!/usr/bin/env bash
# Runs the README's two commands in a fresh Debian 12 root, as a new user's
# machine would: proves that the install script brings everything needed.
#   scripts/check-fresh-debian.sh [ROOT]     (default: build/fresh-debian)
# Needs root and debootstrap; the root is made once, from the Debian archive
# this machine's apt sources name, and copied for each run.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
base="${1:-$repo/build/fresh-debian}"
[ "$(id -u)" -eq 0 ] || { echo "error: run as root (debootstrap and chroot need it)" >&2; exit 1; }

# The Debian archive this machine's apt already uses for bookworm, from its
# one-line (.list) or deb822 (.sources) entries: the script names no host.
own_mirror() {
  local files=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    # One-line form: deb [options] URI SUITE COMPONENTS...
    FILENAME !~ /\.sources$/ && $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == "bookworm") { print $i; exit }
      next
    }
    # deb822 form: stanzas of Types, URIs and Suites, apart by blank lines.
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { types = uris = suites = ""; next }
      if (tolower($1) == "types:") types = $0
      if (tolower($1) == "uris:") uris = $2
      if (tolower($1) == "suites:") suites = " " $0 " "
      if (types ~ /[ \t]deb([ \t]|$)/ && uris != "" && suites ~ /[ \t]bookworm[ \t]/) { print uris; exit }
    }
  ' "${files[@]}"
}

if [ ! -x "$base/bin/bash" ]; then
  mirror="$(own_mirror)"
  if [ -z "$mirror" ]; then
    echo "error: no apt source for Debian 12 (bookworm) on this machine; add one to /etc/apt/sources.list.d/" >&2
    exit 1
  fi
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
  debootstrap --variant=minbase bookworm "$base" "$mirror"
fi

run="$(mktemp -d /tmp/tavrin-fresh.XXXXXX)"
trap 'umount "$run/proc" 2>/dev/null || true; rm -rf "$run"' EXIT
cp -a "$base/." "$run/"
cp /etc/resolv.conf "$run/etc/resolv.conf" 2>/dev/null || true
git clone -q "$repo" "$run/home/tavrin"
mount -t proc proc "$run/proc"
chroot "$run" /bin/bash -c 'cd /home/tavrin && scripts/render.sh && ls -l mandelbrot.png && scripts/test.sh'
echo "fresh Debian 12: both README commands passed"
