#!/usr/bin/env bash
# A large playlist downloaded by a normal item-1 run of the client and by
# curl from the same local service URL with the same CA, alternating, each
# under /usr/bin/time -v. Prints the median wall times, their ratio
# (target: client / curl <= 1.05) and the peak RSS of both (target: the
# client no higher than curl).
#   bench/download_vs_curl.sh BUILD_DIR [SIZE_MIB] [ROUNDS]
# BUILD_DIR: configured with the test settings, morvesk and morvesk-service built.
set -euo pipefail
build=$(cd "${1:?usage: download_vs_curl.sh BUILD_DIR [SIZE_MIB] [ROUNDS]}" && pwd)
size_mib=${2:-1024}
rounds=${3:-5}
cd "$(dirname "$0")/.."
source tests/settings.env
source bench/local_service.sh

work=$(mktemp -d)
trap 'stop_local_service; rm -rf "$work"' EXIT
mkdir "$work/area" "$work/program" "$work/curl"
head -c "${size_mib}M" /dev/urandom >"$work/area/content.m3u"
start_local_service "$build" "$work/area" "$work"
url=$main_host/morvesk/content.m3u

# Appends "wall_seconds peak_rss_kib" of the timed command to $work/times.$1.
record() {  # label
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 }
    END { print wall, rss }' "$work/time" >>"$work/times.$1"
}

run_client() {
  rm -f "$work/program/content.m3u"
  (cd "$work/program" && printf '1\n\n' | /usr/bin/time -v -o "$work/time" "$build/app/morvesk" >"$work/out")
  grep -q 'Все файлы успешно загружены!' "$work/out" || { cat "$work/out" >&2; exit 1; }
}

run_curl() {
  rm -f "$work/curl/content.m3u"
  /usr/bin/time -v -o "$work/time" curl -sS --fail --cacert "$ca_file" -o "$work/curl/content.m3u" "$url"
}

# One untimed round: the service reads the file's CRC once, the page cache fills.
run_client
run_curl
for round in $(seq "$rounds"); do
  if ((round % 2)); then order="client curl"; else order="curl client"; fi
  for who in $order; do
    "run_$who"
    record "$who"
  done
done
cmp -s "$work/area/content.m3u" "$work/program/content.m3u" || { echo "client copy differs" >&2; exit 1; }

median() {  # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
client_wall=$(median "$work/times.client" 1)
curl_wall=$(median "$work/times.curl" 1)
client_rss=$(sort -n "$work/times.client" -k2 | tail -1 | cut -d' ' -f2)
curl_rss=$(sort -n "$work/times.curl" -k2 | tail -1 | cut -d' ' -f2)
awk -v s="$size_mib" -v r="$rounds" -v cw="$client_wall" -v kw="$curl_wall" -v cr="$client_rss" -v kr="$curl_rss" 'BEGIN {
  printf "download %d MiB, client (item-1 run) wall time, median of %d: %.2f s (%.0f MiB/s)\n", s, r, cw, s / cw
  printf "download %d MiB, curl wall time, median of %d: %.2f s (%.0f MiB/s)\n", s, r, kw, s / kw
  printf "download %d MiB, wall-time ratio client / curl: %.3f\n", s, cw / kw
  printf "download %d MiB, client peak RSS: %.1f MiB\n", s, cr / 1024
  printf "download %d MiB, curl peak RSS: %.1f MiB\n", s, kr / 1024
}'
