#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and UB sanitizers on every
# library) in build/fuzz and runs each for SECONDS, starting from its seed
# corpus in fuzz/corpus/<target>. Fails when any target reports a finding;
# the input that caused it is kept in build/fuzz/findings.
#   scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_decode_string fuzz_reply fuzz_names fuzz_file_to_json fuzz_download_list)

source tests/settings.env
build=$root/build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVESK_FUZZ=ON -DMORVESK_SANITIZE=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DMORVESK_MAIN_HOST="https://localhost:$MORVESK_TEST_PORT" \
  -DMORVESK_PROTECT_KEY="$MORVESK_TEST_KEY" >/dev/null
cmake --build "$build" --target "${targets[@]}" >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in "${targets[@]}"; do
  work=$build/corpus/$target
  findings=$build/findings
  mkdir -p "$work" "$findings"
  log=$build/$target.log
  # New inputs go to the first folder; the committed seeds stay untouched.
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    result="no finding"
  else
    result="FINDING, see $log"
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "$target: ${runs:-0} executions in ${seconds} s, $result"
done
exit $failed
