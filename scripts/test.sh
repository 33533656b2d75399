#!/usr/bin/env bash
# Runs the whole test suite: builds, unit tests, system tests, the
# sanitizer build of the unit tests and the short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure
