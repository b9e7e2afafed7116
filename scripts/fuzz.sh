#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and UB sanitizers on every
# library) in build/fuzz and runs each for SECONDS, starting from its seed
# corpus in fuzz/corpus/<target>. Fails when any target reports a finding;
# the input that caused it is kept in build/fuzz/findings. FUZZ_JOBS runs
# that many targets at once.
#   [FUZZ_JOBS=2] scripts/fuzz.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:?usage: fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_decode_string fuzz_reply fuzz_names fuzz_file_to_json fuzz_download_list
    fuzz_fastcgi_records)

source tests/settings.env
source scripts/lib.sh
build=$root/build/fuzz
CC=clang CXX=clang++ configure_test_build "$build" "$MORVESK_TEST_PORT" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVESK_FUZZ=ON -DMORVESK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target "${targets[@]}" >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Runs one target and prints its line; a finding leaves a marker behind.
fuzz_one() {  # target
  local target=$1 work=$build/corpus/$1 findings=$build/findings log=$build/$1.log status=0
  mkdir -p "$work"
  # New inputs go to the first folder; the committed seeds stay untouched.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status == 0)); then
    echo "$target: ${runs:-0} executions in ${seconds} s, no finding"
  else
    echo "$target: ${runs:-0} executions in ${seconds} s, FINDING, see $log"
    touch "$build/findings/$target.failed"
  fi
}

mkdir -p "$build/findings"
# FUZZ_JOBS targets at a time (1 unless set).
parallel=${FUZZ_JOBS:-1}
rm -f "$build"/findings/*.failed
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do sleep 1; done
  fuzz_one "$target" &
done
wait
! compgen -G "$build/findings/*.failed" >/dev/null
