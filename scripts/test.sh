#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${ORVIK_BUILD_DIR:-build}
ctest --test-dir "$build_dir" -j"$(nproc)" --output-on-failure --timeout 300
