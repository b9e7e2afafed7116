#!/usr/bin/env bash
# The whole test suite once more with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer compiled into every library, the program and the
# local service. Any finding aborts the process at fault and fails its test.
#   scripts/test-sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

source tests/settings.env
source scripts/lib.sh
build=$root/build/sanitize
# A port of its own, so a service left over from the main run cannot answer.
port=$((MORVESK_TEST_PORT + MORVESK_OFFSET_SANITIZE_RUN))

# Warnings are judged by the main build: with the sanitizers' instrumentation
# GCC 12 reports maybe-uninitialized inside std::regex and std::function.
# -O1 with line tables only, as the sanitizers' own guides advise: the same
# findings with whole stack traces, compiled in far less time than at -O2 -g.
configure_test_build "$build" "$port" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVESK_WERROR=OFF \
  -DMORVESK_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build "$build"

# Inherited by every process a test starts, so the program and the service
# are checked as well as the test executables.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --timeout 600
