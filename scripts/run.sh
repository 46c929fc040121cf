#!/usr/bin/env bash
# Installs the Debian packages the program needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOL_BUILD_TESTS=OFF -DTAVOL_BUILD_BENCH=OFF
cmake --build build-app -j"$(nproc)" --target Tavol_m
exec ./build-app/Tavol_m "$@"
