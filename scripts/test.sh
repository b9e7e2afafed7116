#!/usr/bin/env bash
# Everything from a fresh machine: packages, the format check, test
# certificates, native build with warnings as errors, all tests, and the
# Windows cross-build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Each step says how long it took, so a slow run shows where its time went.
step() {  # what, then the command
  local what=$1 start=$SECONDS
  shift
  "$@"
  echo "== $what: $((SECONDS - start)) s"
}

step packages scripts/deps.sh
# A few seconds, so a file that differs fails the run before the long build.
step format scripts/check-format.sh

source tests/settings.env
source scripts/lib.sh
build=$root/build/test
# Line tables only: backtraces keep their lines, and the build needs far
# less time than with full debug information.
step configure configure_test_build "$build" "$MORVESK_TEST_PORT" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DMORVESK_WERROR=ON
step build cmake --build "$build"
step tests ctest --test-dir "$build" --output-on-failure --timeout 300
# The publisher's side as a Debian package, installed into a throwaway root.
step package tests/package/run.sh "$build"
step sanitizers scripts/test-sanitize.sh
step fuzzing scripts/fuzz.sh 10

step windows-build scripts/build-windows.sh "$root/build/win" \
  "https://localhost:$MORVESK_TEST_PORT" "$build/protect.key" -DMORVESK_WERROR=ON

# Signed as a publisher signs it, with a throwaway code-signing authority.
step signing tests/sign/run.sh "$build" "$root/build/win" "$build/signed"

# The Windows program end to end under Wine, in a throwaway prefix; items 1
# and 2 once more with the signed program.
step wine tests/wine/run.sh "$build" "$root/build/win" "$build/signed"
