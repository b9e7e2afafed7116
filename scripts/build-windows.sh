#!/usr/bin/env bash
# Cross-compiles the Windows program with MinGW-w64 into a self-contained,
# statically linked morvesk.exe that needs only system DLLs.
#   scripts/build-windows.sh [--dist [--dist-dir DIR] [SIGNING...]] BUILD_DIR MAIN_HOST KEY_FILE
#     [extra cmake args...]
# KEY_FILE holds the protection key, so the key is on no command line.
# With --dist the finished program is also copied to dist/morvesk.exe (or
# DIR/morvesk.exe), the file a publisher hands out, and the line that lists
# it in the service's known builds is printed. SIGNING signs that copy with
# the publisher's code-signing certificate first (scripts/sign-exe.sh):
#   --sign CERT KEY | --sign-pkcs12 FILE, then optionally
#   --key-password-file FILE, --timestamp URL, --sign-ca FILE
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '4,5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
dist="" signing=()
while [[ ${1:-} == --* ]]; do
  case $1 in
    --dist) dist=${dist:-dist}; shift ;;
    --dist-dir) dist=${2:?}; shift 2 ;;
    --sign) signing+=(--cert "${2:?}" --key "${3:?}"); shift 3 ;;
    --sign-pkcs12) signing+=(--pkcs12 "${2:?}"); shift 2 ;;
    --key-password-file) signing+=(--password-file "${2:?}"); shift 2 ;;
    --timestamp) signing+=(--timestamp "${2:?}"); shift 2 ;;
    --sign-ca) signing+=(--ca "${2:?}"); shift 2 ;;
    *) usage ;;
  esac
done
(($# >= 3)) || usage
[[ -n $dist || ${#signing[@]} -eq 0 ]] || { echo "signing is for --dist" >&2; exit 2; }
build=$1
host=$2
key_file=$(realpath "$3")
shift 3
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DMORVESK_MAIN_HOST="$host" -DMORVESK_PROTECT_KEY_FILE="$key_file" "$@"
cmake --build "$build"
[ -n "$dist" ] || exit 0

mkdir -p "$dist"
if ((${#signing[@]})); then
  scripts/sign-exe.sh "${signing[@]}" "$build/program/app/morvesk.exe" "$dist/morvesk.exe"
  echo "$dist/morvesk.exe is signed and its signature verifies"
else
  cp "$build/program/app/morvesk.exe" "$dist/morvesk.exe"
fi
echo "$dist/morvesk.exe is ready"
# The CRC-32 of the file as the program sends it (uppercase hex without
# leading zeros), taken from the gzip trailer: a signature changes it.
version=$(sed -n 's/^#define MORVESK_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/version.h")
crc=$(gzip -c "$dist/morvesk.exe" | tail -c 8 | od -An -tu4 -N4 | tr -d ' ')
echo "known build: $version $(printf '%X' "$crc")"
echo "(on the service: morvesk-service known-builds add $dist/morvesk.exe)"
