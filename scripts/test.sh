#!/usr/bin/env bash
# Everything from a fresh machine: packages, the format check, test
# certificates, native build with warnings as errors, all tests, and the
# Windows cross-build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
# A few seconds, so a file that differs fails the run before the long build.
scripts/check-format.sh

source tests/settings.env
source scripts/lib.sh
build=$root/build/test
configure_test_build "$build" "$MORVESK_TEST_PORT" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVESK_WERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 300
# The publisher's side as a Debian package, installed into a throwaway root.
tests/package/run.sh "$build"
scripts/test-sanitize.sh
scripts/fuzz.sh 10

scripts/build-windows.sh "$root/build/win" \
  "https://localhost:$MORVESK_TEST_PORT" "$build/protect.key" -DMORVESK_WERROR=ON

# Signed as a publisher signs it, with a throwaway code-signing authority.
tests/sign/run.sh "$build" "$root/build/win" "$build/signed"

# The Windows program end to end under Wine, in a throwaway prefix; items 1
# and 2 once more with the signed program.
tests/wine/run.sh "$build" "$root/build/win" "$build/signed"
