#!/usr/bin/env bash
# Installs what is missing, builds the tool with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")"
source ./deps.sh
melquin_install "${melquin_packages[@]}" "${melquin_test_packages[@]}"
cmake -S . -B build -DMELQUIN_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
tests/fuzz/run.sh
