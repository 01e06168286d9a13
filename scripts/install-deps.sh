#!/usr/bin/env bash
# Installs the Debian packages that building, rendering and testing need,
# then the explorer page's npm packages. Packages already present are left
# alone; nothing runs when all are there.
#   scripts/install-deps.sh            everything the tests need
#   scripts/install-deps.sh --render   only what building the program and
#                                      rendering a picture need (no page)
set -euo pipefail

# Building the program and rendering a picture.
packages=(
  build-essential cmake pkg-config
  libpng-dev zlib1g-dev libcli11-dev nlohmann-json3-dev libcpp-httplib-dev
  libmpfr-dev libgmp-dev
)
full=1
case "${1:-}" in
  "") ;;
  --render) full=0 ;;
  *) echo "error: unknown option '$1'; use no option (everything) or --render" >&2; exit 2 ;;
esac
if [ "$full" -eq 1 ]; then
  packages+=(
    ccache time
    libgtest-dev googletest
    g++-powerpc-linux-gnu qemu-user
    clang libfuzzer-14-dev libclang-rt-14-dev
    libopenmpi-dev openmpi-bin ffmpeg
    chromium
    python3-dev python3-numpy python3-pybind11 pybind11-dev python3-pytest
  )
  # The page's packages need Node.js and npm; any install of them will do.
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "error: need root or sudo to install ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$full" -eq 1 ]; then
  "$(dirname "$0")/install-web-deps.sh"
fi
