#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the tool
# need, when any of them is missing. Sourced by run.sh and test.sh.
set -euo pipefail

melquin_packages=(
  g++ cmake make pkg-config
  qt6-base-dev libgl-dev fonts-noto-cjk
  libcurl4-openssl-dev libssl-dev ca-certificates openssl
  libboost-regex-dev
  libxcb1-dev  # the title-bar move on X11
)
melquin_test_packages=(
  libgtest-dev libgmock-dev libcpp-httplib-dev
  python3 python3-pyftpdlib
  e2fsprogs  # the disk drill's small ext2 image (skipped where it cannot mount)
  xvfb openbox xdotool x11-utils  # the program on a real X server under a window manager
  icewm fluxbox wmctrl  # the same under two more window managers, and their commands
  jwm i3-wm  # and under two that maximise no window of a fixed size
)

# Only for tests/fuzz/ (libFuzzer with the sanitizers), whose build.sh
# installs them itself; the fuzz targets link the regex and URL libraries.
melquin_fuzz_packages=(
  clang-14 libclang-rt-14-dev libboost-regex-dev libcurl4-openssl-dev
)

# Only for the benchmarks in bench/, which install them themselves; the tests
# need none.
melquin_bench_packages=(
  nginx-light curl aria2 axel time python3
)

melquin_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
