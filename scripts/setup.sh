#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs whatever the build, the tests and the benchmarks need and is not yet on this
# Debian 12 machine. A warm machine pays one dpkg-query and nothing else.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  # the first test stage holds the C++ files to the repository's .clang-format
  clang-format-14
  # libraries
  libexpected-dev libfmt-dev nlohmann-json3-dev rapidjson-dev libpcre2-dev libicu-dev zlib1g-dev libssl-dev libisal-dev
  libcurl4-openssl-dev ca-certificates libbrotli-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests, fuzzing, benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev clang-14 libclang-rt-14-dev
  openssl xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  # the SFV window test checks written checksum files with the peer tools (coreutils has md5sum)
  rhash
  # the command-line start-up benchmark reads peak memory through GNU time
  time
  # case-only renames are tested on a FAT image and an exFAT one mounted through FUSE
  fusefat dosfstools exfat-fuse exfatprogs
  # the package test: cpack's dependency search (dpkg-shlibdeps, file), the menu entry's and the
  # metainfo's checks, lintian, the man page's rendering (col), hardening-check (devscripts)
  dpkg-dev file desktop-file-utils appstream lintian man-db bsdextrautils devscripts
  # page tests: Debian's Chromium for Playwright (no browser is ever downloaded); the window
  # probe reads the X server directly; the drag test moves the pointer through XTest
  chromium libx11-dev libcairo2-dev libxtst6
  # the window benchmarks send keys through XTest; they and the window tests that use the
  # keyboard and sizes run under a window manager, as a desktop does
  libxtst-dev openbox x11-utils
)
# The page build needs Node.js and npm; a machine that already has a node with npm keeps it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [ -n "${OT_EXTRA_PACKAGES:-}" ]; then
  # shellcheck disable=SC2206
  packages+=(${OT_EXTRA_PACKAGES})
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
