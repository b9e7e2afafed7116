#!/usr/bin/env bash
# Every benchmark figure, one line each: the Google Benchmark suite
# (morvesk_bench), CRC against cat, start-up time, and the 1 GiB download
# against curl, the deployed service under load, the aggregator on a
# million entries, its stream checks on a local fleet beside a peer and with
# large playlists, and its status page in a headless browser.
# Builds a Release tree with the test settings first.
# A benchmark that fails or misses its goal does not stop the others: they
# are listed together at the end, and the exit status is 1 when there is any.
#   bench/run.sh [BUILD_DIR]     (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tests/settings.env
source scripts/lib.sh
build=${1:-$root/build/bench}
# A port of its own (tests/settings.env), so a test run on the same machine
# is not disturbed.
port=$((MORVESK_TEST_PORT + MORVESK_OFFSET_BENCH_RUN))

configure_test_build "$build" "$port" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target morvesk morvesk-service morvesk-aggregate morvesk_bench service_load \
  liveness_fleet status_page_state >/dev/null

misses=()
# Runs one benchmark; when it fails or misses its goal, notes it and goes on.
run() {  # name command...
  local name=$1
  shift
  "$@" || misses+=("$name (exit status $?)")
}
# One line per benchmark: name, wall and CPU time, iterations, counters.
suite() {
  "$build/bench/morvesk_bench" --benchmark_color=false 2>/dev/null |
    awk '/^BM_/ { $1 = $1 ":"; print }'
}
crc_vs_cat() { bench/crc_vs_cat.sh "$build/bench/morvesk_bench" | tail -n 3; }

run "Google Benchmark suite" suite
run "CRC against cat" crc_vs_cat
run "start-up" bench/startup.sh "$build"
run "download against curl" bench/download_vs_curl.sh "$build"
run "service under load" bench/service_load.sh "$build"
run "aggregator" bench/aggregate.sh "$build/publisher/aggregator/morvesk-aggregate"
run "stream checks" bench/liveness.sh "$build"
run "stream checks' memory" bench/probe_memory.sh "$build"
run "status page" bench/status_page.sh "$build"

if ((${#misses[@]})); then
  echo "failed or missed their goals:"
  printf '  %s\n' "${misses[@]}"
  exit 1
fi
