#!/usr/bin/env bash
# The aggregator on a million entries: the test corpus repeated, with half of
# the entries duplicates of the other half, in eight local source files.
# Prints entries/s and peak RSS (goal: under 10 s and 512 MiB), with the run
# history, status page and textfile written as after every run.
#   bench/aggregate.sh AGGREGATE_BINARY [ENTRIES]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:?usage: aggregate.sh AGGREGATE_BINARY [ENTRIES]}
entries=${2:-1000000}
files=8

work=$(mktemp -d --tmpdir morvesk_aggregate_bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# Entry i is corpus entry i mod N with its address made unique by i mod
# (entries / 2), so the second half repeats the first.
awk -v entries="$entries" -v files="$files" -v dir="$work" '
  BEGIN { n = 0 }
  /^#EXTM3U/ || /^[ \t\r]*$/ { next }
  /^#/ { head = head $0 "\n"; next }
  { heads[n] = head; addresses[n] = $0; n++; head = "" }
  END {
    unique = int(entries / 2)
    per_file = int((entries + files - 1) / files)
    for (i = 0; i < entries; i++) {
      j = i % unique
      k = j % n
      out = sprintf("%s/source-%d.m3u", dir, int(i / per_file))
      separator = index(addresses[k], "?") ? "&" : "?"
      printf "%s%s%sbench=%d\n", heads[k], addresses[k], separator, j > out
    }
  }' tests/aggregator/corpus/*.m3u

printf 'MZ' >"$work/rar.exe"
args=()
for f in "$work"/source-*.m3u; do args+=(--source "$f"); done
printf '{"max_source_bytes": %d}\n' $((1 << 30)) >"$work/bench.json"

mkdir "$work/textfile"
/usr/bin/time -f '%e %M %U %S' -o "$work/time" "$binary" --config "$work/bench.json" \
  --out "$work/out" --archiver "$work/rar.exe" --textfile-dir "$work/textfile" "${args[@]}" \
  2>"$work/report" || { cat "$work/report" >&2; exit 1; }
for written in out/status.html out/run-history.json textfile/morvesk-aggregate.prom; do
  [ -s "$work/$written" ] || { echo "aggregate: $written was not written" >&2; cat "$work/report" >&2; exit 1; }
done
read -r seconds peak_kib user system <"$work/time"
streams=$(grep -o 'streams written [0-9]*' "$work/report" | grep -o '[0-9]*$')
# CPU time beside wall time: on a busy machine the wall time says little.
awk -v n="$entries" -v s="$seconds" -v kib="$peak_kib" -v streams="$streams" \
  -v cpu="$(awk -v u="$user" -v y="$system" 'BEGIN { print u + y }')" 'BEGIN {
  printf "aggregate: %d entries (%d streams after duplicates) in %.2f s (CPU %.2f s), %.0f entries/s, peak RSS %.1f MiB\n",
    n, streams, s, cpu, n / s, kib / 1024
}'
