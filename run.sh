#!/usr/bin/env bash
# Installs what is missing, builds the tool and opens it.
set -euo pipefail
cd "$(dirname "$0")"
source ./deps.sh
melquin_install "${melquin_packages[@]}"
cmake -S . -B build -DMELQUIN_TESTS=OFF >/dev/null
cmake --build build --target melquin -j"$(nproc)"
exec ./build/melquin "$@"
