#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages), once, and
# configures and builds into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpci-dev
          nlohmann-json3-dev util-linux iproute2 clang prometheus)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "Installing: ${missing[*]}"
  # promtool comes with the prometheus package, whose server must not be
  # started by the install: tell the package scripts not to start services.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
    $sudo_cmd chmod +x "$policy"
    trap '$sudo_cmd rm -f "$policy"' EXIT
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [ -n "$(trap -p EXIT)" ]; then $sudo_cmd rm -f "$policy"; trap - EXIT; fi
fi

build_dir=${ORVIK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" ${ORVIK_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
