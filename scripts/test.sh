#!/usr/bin/env bash
# Sets everything up with the test tools, builds and runs the whole test
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_packages.sh libgtest-dev libgmock-dev libbenchmark-dev clang util-linux \
  iproute2 prometheus jq
scripts/setup.sh
build_dir=${ORVIK_BUILD_DIR:-build}
ctest --test-dir "$build_dir" -j"${ORVIK_JOBS:-$(nproc)}" --output-on-failure --timeout 300
