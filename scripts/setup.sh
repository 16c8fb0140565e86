#!/usr/bin/env bash
# Installs what building and running Orvik need (Debian packages), once, then
# configures and builds into build/. Safe to run again. ORVIK_BUILD_TARGETS
# limits the build to those targets (the demo builds only the programs);
# the manual pages (build/man/) are built either way.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_packages.sh cmake make g++ pkg-config libpci-dev nlohmann-json3-dev \
  libinih-dev libcli11-dev libsystemd-dev scdoc

build_dir=${ORVIK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" ${ORVIK_CMAKE_ARGS:-} >/dev/null
targets=()
for t in ${ORVIK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
[ ${#targets[@]} -gt 0 ] && targets+=(--target orvik_man)
cmake --build "$build_dir" -j"${ORVIK_JOBS:-$(nproc)}" "${targets[@]}"
