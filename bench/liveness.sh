#!/usr/bin/env bash
# Stream checks on a local fleet: STREAMS streams on 1,000 loopback hosts,
# every answer 50 ms late, inside a network namespace with only loopback (no
# real address can be reached). Prints wall time, streams/s, peak RSS, CPU
# seconds and how many streams ended outside their expected class; a kind for
# each form sources write request headers in answers 403 to any request
# without its own, so those in their class had them on every request. Beside it
# the peer iptv-checker 0.30.3 (npm, with Debian's ffprobe) on the first
# PEER_STREAMS streams of the same fleet, at its default and at --parallel
# 50, with the same 5 s time limit: its time and the playable streams it
# marked failed. Exits with 1 when a goal is missed: every stream in its
# class, 10 times the peer's streams/s at --parallel 50, peak RSS at most
# 200 MiB, at most 1 CPU-second per 1,000 streams. Needs root (unshare).
#   bench/liveness.sh BUILD_DIR [STREAMS] [PEER_STREAMS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: liveness.sh BUILD_DIR [STREAMS] [PEER_STREAMS]}" && pwd)
streams=${2:-10000}
peer_streams=${3:-400}
peer_dir=$build/bench-peer
peer=$peer_dir/node_modules/.bin/iptv-checker
if [ -z "${MORVESK_LIVENESS_INSIDE:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "liveness: skipped (a network namespace needs root)"
    exit 0
  fi
  # The peer comes from the registry before the network is left behind.
  if [ ! -x "$peer" ] && command -v npm >/dev/null && command -v ffprobe >/dev/null; then
    npm install --silent --no-audit --no-fund --prefix "$peer_dir" iptv-checker@0.30.3 \
      >/dev/null 2>&1 || echo "liveness: npm install of iptv-checker failed"
  fi
  MORVESK_LIVENESS_INSIDE=1 exec unshare -n "$0" "$@"
fi
source bench/fleet.sh

# Real media when ffmpeg is there, so that the peer's ffprobe can decode it.
media=()
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -c:v mpeg2video \
    -f mpegts "$work/segment.ts"
  ffmpeg -loglevel error -f lavfi -i sine=duration=2 -c:a mp2 -f mp2 "$work/audio.mp2"
  media=("$work/segment.ts" "$work/audio.mp2")
fi
start_fleet "$build" 50 "$streams" 1000 "${media[@]}"

# --- morvesk-aggregate --check-streams ---
printf 'MZ' >"$work/rar.exe"
cat >"$work/aggregate.json" <<JSON
{"sources": ["$work/fleet.m3u"], "archiver": "$work/rar.exe", "check_streams": true,
 "allow_private_addresses": true, "allow_any_archiver": true, "probe_timeout_seconds": 5}
JSON
/usr/bin/time -f '%e %M %U %S' -o "$work/time" "$build/publisher/aggregator/morvesk-aggregate" \
  --config "$work/aggregate.json" --out "$work/out" --textfile-dir "$work" 2>"$work/report" ||
  { cat "$work/report" >&2; exit 1; }
read -r seconds peak_kib user system <"$work/time"
# checks.jsonl fields come in their order: address is field 4, class field 8.
awk -F'"' '{ print $4 "\t" $8 }' "$work/out/checks.jsonl" | sort >"$work/found.tsv"
sort "$work/expected.tsv" >"$work/expected.sorted"
wrong=$(comm -13 "$work/expected.sorted" "$work/found.tsv" | wc -l)
awk -v n="$streams" -v s="$seconds" -v kib="$peak_kib" -v u="$user" -v y="$system" -v wrong="$wrong" 'BEGIN {
  printf "liveness: %d streams on 1000 hosts in %.2f s, %.0f streams/s, peak RSS %.1f MiB, CPU %.2f s (%.2f s per 1000 streams), outside their expected class: %d\n",
    n, s, n / s, kib / 1024, u + y, (u + y) * 1000 / n, wrong
}'
comm -13 "$work/expected.sorted" "$work/found.tsv" | head -n 5 | sed 's/^/liveness: unexpected /'
sort "$work/own-headers.txt" >"$work/own-headers.sorted"
headers_wrong=$(comm -13 "$work/expected.sorted" "$work/found.tsv" | cut -f1 | sort |
  comm -12 - "$work/own-headers.sorted" | wc -l)
echo "liveness: streams with their own headers: $(wc -l <"$work/own-headers.txt"), outside their expected class: $headers_wrong"
ours_rate=$(awk -v n="$streams" -v s="$seconds" 'BEGIN { print n / s }')

# The goals; a missed one is named at the end and sets the exit status.
goals_missed=()
((wrong == 0)) || goals_missed+=("$wrong streams outside their expected class")
((peak_kib <= 200 * 1024)) || goals_missed+=("peak RSS over 200 MiB")
awk -v n="$streams" -v u="$user" -v y="$system" 'BEGIN { exit !((u + y) * 1000 / n <= 1) }' ||
  goals_missed+=("over 1 CPU-second per 1,000 streams")
judge() {
  ((${#goals_missed[@]} == 0)) && return 0
  printf 'liveness: goal missed: %s\n' "${goals_missed[@]}"
  return 1
}

# --- the peer ---
if [ ! -x "$peer" ] || ! command -v ffprobe >/dev/null; then
  echo "liveness: peer iptv-checker skipped (npm, the package or ffprobe missing)"
  judge
  exit
fi
# The first PEER_STREAMS entries: the same mix, as the fleet repeats every 100.
awk -v n="$peer_streams" '/^#EXTINF/ { if (++k > n) exit } { print }' "$work/fleet.m3u" >"$work/sample.m3u"
awk -F'\t' '$2 == "alive" { print $1 }' "$work/expected.tsv" | sort >"$work/playable"
for parallel in default 50; do
  args=(-o "$work/peer-$parallel" -t 5000)
  [ "$parallel" = default ] || args+=(-p "$parallel")
  start=$EPOCHREALTIME
  "$peer" "$work/sample.m3u" "${args[@]}" >/dev/null 2>&1 || true
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  grep -o 'http://[^[:space:]]*' "$work/peer-$parallel/failed.m3u" | sort >"$work/peer-failed" || true
  missed=$(comm -12 "$work/playable" "$work/peer-failed" | wc -l)
  playable=$(grep -c '' <(comm -12 "$work/playable" <(grep -o 'http://[^[:space:]]*' "$work/sample.m3u" | sort)))
  awk -v n="$peer_streams" -v s="$elapsed" -v p="$parallel" -v missed="$missed" -v playable="$playable" \
    -v ours="$ours_rate" 'BEGIN {
    printf "liveness: peer iptv-checker 0.30.3 --parallel %s: %d streams in %.1f s, %.1f streams/s (morvesk %.0fx), playable marked failed: %d of %d\n",
      p, n, s, n / s, ours / (n / s), missed, playable
  }'
  if [ "$parallel" = 50 ] &&
    ! awk -v o="$ours_rate" -v n="$peer_streams" -v s="$elapsed" 'BEGIN { exit !(o >= 10 * n / s) }'; then
    goals_missed+=("under 10 times iptv-checker's streams/s at --parallel 50")
  fi
done
judge
