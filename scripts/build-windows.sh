#!/usr/bin/env bash
# Cross-compiles the Windows program with MinGW-w64 into a self-contained,
# statically linked morvesk.exe that needs only system DLLs.
#   scripts/build-windows.sh [--dist] BUILD_DIR MAIN_HOST KEY_FILE [extra cmake args...]
# KEY_FILE holds the protection key, so the key is on no command line.
# With --dist the finished program is also copied to dist/morvesk.exe, the
# file a publisher hands out.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=false
if [ "${1:-}" = --dist ]; then
  dist=true
  shift
fi
build=${1:?usage: build-windows.sh [--dist] BUILD_DIR MAIN_HOST KEY_FILE}
host=${2:?main host missing}
key_file=$(realpath "${3:?protection key file missing}")
shift 3
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DMORVESK_MAIN_HOST="$host" -DMORVESK_PROTECT_KEY_FILE="$key_file" "$@"
cmake --build "$build"
if $dist; then
  mkdir -p dist
  cp "$build/app/morvesk.exe" dist/morvesk.exe
  echo "dist/morvesk.exe is ready"
fi
