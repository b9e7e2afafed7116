#!/usr/bin/env bash
# Start-up time: from starting the client to its menu prompt, measured as a
# whole run that answers the menu with item 4 (leave at once), many runs,
# median (target: 5 ms or less). The same measurement of /bin/true shows
# what process creation alone costs here.
#   bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?usage: startup.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-300}
export LC_ALL=C  # EPOCHREALTIME with a decimal point
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Median run time of the command, in milliseconds, input "4".
median_ms() {
  local start end
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "$@" <<<"4" >/dev/null
    end=$EPOCHREALTIME
    echo "$start $end"
  done | LC_ALL=C awk '{ print ($2 - $1) * 1000 }' | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

"$build/program/app/morvesk" <<<"4" >/dev/null  # into the page cache
client=$(median_ms "$build/program/app/morvesk")
baseline=$(median_ms /bin/true)
printf 'start-up to the menu (item 4), median of %d runs: %.2f ms (process creation alone, /bin/true: %.2f ms)\n' \
  "$runs" "$client" "$baseline"
