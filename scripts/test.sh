#!/usr/bin/env bash
# Sets everything up with the test tools, builds and runs the whole test
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# cockpit-ws to python3-selenium: the Cockpit page's test, in real Cockpit (its
# shell too) and headless Chromium.
scripts/install_packages.sh libgtest-dev libgmock-dev libbenchmark-dev clang util-linux \
  iproute2 prometheus cockpit-ws cockpit-bridge cockpit-system chromium chromium-driver \
  python3-selenium jq
scripts/setup.sh
build_dir=${ORVIK_BUILD_DIR:-build}
ctest --test-dir "$build_dir" -j"${ORVIK_JOBS:-$(nproc)}" --output-on-failure --timeout 300
