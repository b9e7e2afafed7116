#!/usr/bin/env bash
# Cross-compiles the Windows program with MinGW-w64.
#   scripts/build-windows.sh BUILD_DIR MAIN_HOST PROTECT_KEY [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: build-windows.sh BUILD_DIR MAIN_HOST PROTECT_KEY}
host=${2:?main host missing}
key=${3:?protection key missing}
shift 3
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DMORVESK_MAIN_HOST="$host" -DMORVESK_PROTECT_KEY="$key" "$@"
cmake --build "$build"
