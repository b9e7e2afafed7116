#!/usr/bin/env bash
# The stream checks' memory when streams serve large playlists, which are
# read whole: STREAMS streams (256) each serving a live HLS playlist of about
# 4 MB, first on as many names of one address (a private /etc/hosts), then on
# as many addresses. Inside a network and a mount namespace with only
# loopback. Prints the aggregator's peak RSS and how many streams ended
# alive for each; exits with 1 when a stream did not or the peak passes
# 200 MiB. Needs root (unshare).
#   bench/probe_memory.sh BUILD_DIR [STREAMS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: probe_memory.sh BUILD_DIR [STREAMS]}" && pwd)
streams=${2:-256}
if [ -z "${MORVESK_PROBE_MEMORY_INSIDE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "probe memory: skipped (a network namespace needs root)"
    exit 0
  fi
  MORVESK_PROBE_MEMORY_INSIDE=1 exec unshare -n -m "$0" "$@"
fi
source bench/fleet.sh

# 145,000 segments: about 4 MB, just within what the checks read of a
# playlist; each 50 ms late, so that many are in flight at once.
FLEET_LARGE_SEGMENTS=145000 FLEET_SLOW_MILLISECONDS=50 start_fleet "$build" 0 1 1

{
  echo "127.0.0.1 localhost"
  printf '127.12.0.1'
  for ((i = 0; i < streams; i++)); do printf ' tv-%d.fleet.test' "$i"; done
  echo
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
printf 'MZ' >"$work/rar.exe"
cat >"$work/aggregate.json" <<JSON
{"sources": ["$work/streams.m3u"], "archiver": "$work/rar.exe", "check_streams": true,
 "allow_private_addresses": true, "allow_any_archiver": true, "probe_timeout_seconds": 60}
JSON

goals_missed=()
measure() {  # label host-of-stream-i
  local label=$1
  shift
  {
    echo "#EXTM3U"
    for ((i = 0; i < streams; i++)); do
      echo "#EXTINF:-1,Large $i"
      echo "http://$("$@" "$i"):$port/k/large/m$i/"
    done
  } >"$work/streams.m3u"
  /usr/bin/time -f '%e %M' -o "$work/time" "$build/publisher/aggregator/morvesk-aggregate" \
    --config "$work/aggregate.json" --out "$work/out" 2>"$work/report" ||
    { cat "$work/report" >&2; exit 1; }
  local seconds peak_kib alive
  read -r seconds peak_kib <"$work/time"
  alive=$(grep -c '"class":"alive"' "$work/out/checks.jsonl" || true)
  awk -v l="$label" -v n="$streams" -v s="$seconds" -v kib="$peak_kib" -v a="$alive" 'BEGIN {
    printf "probe memory: %d streams of 4 MB playlists on %s: peak RSS %.1f MiB, %.1f s, alive %d\n",
      n, l, kib / 1024, s, a
  }'
  ((alive == streams)) || goals_missed+=("$label: $((streams - alive)) streams not alive")
  ((peak_kib <= 200 * 1024)) || goals_missed+=("$label: peak RSS over 200 MiB")
}
one_address() { echo "tv-$1.fleet.test"; }
own_address() { echo "127.12.$((1 + $1 / 250)).$((1 + $1 % 250))"; }
measure "names of one address" one_address
measure "addresses of their own" own_address
((${#goals_missed[@]} == 0)) && exit 0
printf 'probe memory: goal missed: %s\n' "${goals_missed[@]}"
exit 1
