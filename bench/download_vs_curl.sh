#!/usr/bin/env bash
# A large playlist downloaded by a normal item-1 run of the client and by
# curl -o from the service as it is deployed (scripts/serve.sh: nginx on the
# deploy/ template in front of two instances, a published area), with the
# same CA, in alternating pairs, each under /usr/bin/time -v. nginx serves
# the file itself, so the instances are never what is measured. Prints the
# median of the per-pair wall time ratios (target: client / curl <= 1.00)
# and the peak RSS of both (target: the client no higher than curl).
#   bench/download_vs_curl.sh BUILD_DIR [SIZE_MIB] [PAIRS]
# BUILD_DIR: configured with the test settings, morvesk and morvesk-service built.
set -euo pipefail
build=$(cd "${1:?usage: download_vs_curl.sh BUILD_DIR [SIZE_MIB] [PAIRS]}" && pwd)
size_mib=${2:-1024}
pairs=${3:-9}
((pairs >= 1)) || { echo "PAIRS must be at least 1" >&2; exit 1; }
cd "$(dirname "$0")/.."
source tests/settings.env
source bench/local_service.sh
serve_random_playlist "$build" "$size_mib"
mkdir "$work/program" "$work/curl"

# "wall_seconds peak_rss_kib cpu_seconds" of the last timed command.
measured() {
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 }
    /(User|System) time \(seconds\)/ { cpu += $2 }
    END { print wall, rss, cpu }' "$work/time"
}

run_client() {
  rm -f "$work/program/content.m3u"
  (cd "$work/program" && printf '1\n\n' | /usr/bin/time -v -o "$work/time" "$build/program/app/morvesk" >"$work/out")
  grep -q 'Все файлы успешно загружены!' "$work/out" || { cat "$work/out" >&2; exit 1; }
}

run_curl() {
  rm -f "$work/curl/content.m3u"
  /usr/bin/time -v -o "$work/time" curl -sS --fail --cacert "$ca_file" -o "$work/curl/content.m3u" "$url"
}

# One untimed pair: the page cache fills.
run_client
run_curl
for pair in $(seq "$pairs"); do
  if ((pair % 2)); then order="client curl"; else order="curl client"; fi
  for who in $order; do
    "run_$who"
    measured >"$work/last.$who"
  done
  paste -d' ' "$work/last.client" "$work/last.curl" >>"$work/pairs"
done
cmp -s "$published" "$work/program/content.m3u" || { echo "client copy differs" >&2; exit 1; }

# Columns of pairs: client wall, rss, cpu, then curl wall, rss, cpu.
awk -v s="$size_mib" -v n="$pairs" '
  function median(a, k,   i, j, t) {
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  {
    cw[NR] = $1; kw[NR] = $4; ratio[NR] = $4 > 0 ? $1 / $4 : 0
    cc[NR] = $3; kc[NR] = $6
    if ($2 > cr) cr = $2
    if ($5 > kr) kr = $5
  }
  END {
    mc = median(cw, NR); mk = median(kw, NR)
    printf "download %d MiB, client (item-1 run) wall time, median of %d: %.2f s (%.0f MiB/s)\n", s, n, mc, s / mc
    printf "download %d MiB, curl -o wall time, median of %d: %.2f s (%.0f MiB/s)\n", s, n, mk, s / mk
    printf "download %d MiB, wall-time ratio client / curl, median of %d alternating pairs: %.3f\n", s, n, median(ratio, NR)
    printf "download %d MiB, peak RSS: client %.1f MiB, curl %.1f MiB\n", s, cr / 1024, kr / 1024
    printf "download %d MiB, CPU time (user + system), median of %d: client %.2f s, curl %.2f s\n", s, n, median(cc, NR), median(kc, NR)
  }' "$work/pairs"
