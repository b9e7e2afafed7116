#!/usr/bin/env bash
# The aggregator on a million entries: the test corpus repeated, with half of
# the entries duplicates of the other half, in eight local source files.
# Each repetition is a set of channels of its own (its number goes into
# every tvg-id and title), so the variants of the corpus's channels are
# grouped in every one: about 413,000 channels of 500,000 streams.
# Prints entries/s and peak RSS, with the run history, status page and
# textfile written as after every run; exits with 1 past the goal of 10 s
# and 512 MiB.
#   bench/aggregate.sh AGGREGATE_BINARY [ENTRIES]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:?usage: aggregate.sh AGGREGATE_BINARY [ENTRIES]}
entries=${2:-1000000}
files=8
goal_seconds=10
goal_mib=512

work=$(mktemp -d --tmpdir morvesk_aggregate_bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# Entry i is corpus entry i mod N with its address made unique by i mod
# (entries / 2), so the second half repeats the first; repetition r of the
# corpus puts "r-" before every tvg-id and "r " before every title.
awk -v entries="$entries" -v files="$files" -v dir="$work" '
  BEGIN { n = 0 }
  /^#EXTM3U/ || /^[ \t\r]*$/ { next }
  /^#EXTINF/ { extinf = $0; next }
  /^#/ { options = options $0 "\n"; next }
  { extinfs[n] = extinf; heads[n] = options; addresses[n] = $0; n++; extinf = ""; options = "" }
  END {
    unique = int(entries / 2)
    per_file = int((entries + files - 1) / files)
    for (i = 0; i < entries; i++) {
      j = i % unique
      k = j % n
      r = int(j / n)
      line = extinfs[k]
      sub(/tvg-id="/, "tvg-id=\"" r "-", line)
      # The title follows the last comma: no corpus title holds one.
      title_at = match(line, /,[^,]*$/)
      line = substr(line, 1, title_at) r " " substr(line, title_at + 1)
      out = sprintf("%s/source-%d.m3u", dir, int(i / per_file))
      separator = index(addresses[k], "?") ? "&" : "?"
      printf "%s\n%s%s%sbench=%d\n", line, heads[k], addresses[k], separator, j > out
    }
  }' tests/aggregator/corpus/*.m3u

printf 'MZ' >"$work/rar.exe"
args=()
for f in "$work"/source-*.m3u; do args+=(--source "$f"); done
printf '{"max_source_bytes": %d, "allow_any_archiver": true}\n' $((1 << 30)) >"$work/bench.json"

mkdir "$work/textfile"
/usr/bin/time -f '%e %M %U %S' -o "$work/time" "$binary" --config "$work/bench.json" \
  --out "$work/out" --archiver "$work/rar.exe" --textfile-dir "$work/textfile" "${args[@]}" \
  2>"$work/report" || { cat "$work/report" >&2; exit 1; }
for written in out/status.html out/run-history.json textfile/morvesk-aggregate.prom; do
  [ -s "$work/$written" ] || { echo "aggregate: $written was not written" >&2; cat "$work/report" >&2; exit 1; }
done
read -r seconds peak_kib user system <"$work/time"
streams=$(grep -o 'streams written [0-9]*' "$work/report" | grep -o '[0-9]*$')
channels=$(grep -o '^channels [0-9]*' "$work/report" | grep -o '[0-9]*$' || echo "?")
# CPU time beside wall time: on a busy machine the wall time says little.
awk -v n="$entries" -v s="$seconds" -v kib="$peak_kib" -v streams="$streams" \
  -v channels="$channels" -v goal_s="$goal_seconds" -v goal_mib="$goal_mib" \
  -v cpu="$(awk -v u="$user" -v y="$system" 'BEGIN { print u + y }')" 'BEGIN {
  printf "aggregate: %d entries (%d streams after duplicates, %s channels) in %.2f s (CPU %.2f s), %.0f entries/s, peak RSS %.1f MiB\n",
    n, streams, channels, s, cpu, n / s, kib / 1024
  if (s > goal_s || kib / 1024 > goal_mib) {
    printf "aggregate: past the goal of %d s and %d MiB\n", goal_s, goal_mib
    exit 1
  }
}'
