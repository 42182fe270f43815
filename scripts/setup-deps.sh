#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages (and the
# browser driver from npm). Safe to run again: apt-get runs only when a
# package is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config git dpkg-dev file
  rapidjson-dev libre2-dev libfmt-dev libcurl4-openssl-dev libboost-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format
  openjdk-17-jdk-headless kubectl util-linux procps
  python3 python3-yaml nodejs npm
  prometheus chromium fonts-wqy-microhei fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  # A tool that is already on PATH counts too (npm comes inside some nodejs builds).
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' &&
     ! command -v "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser driver for the page tests (uses the system chromium, never downloads one).
if [ -f tests/page/package.json ] && [ ! -d tests/page/node_modules/playwright-core ]; then
  (cd tests/page && npm ci --no-audit --no-fund --silent)
fi
