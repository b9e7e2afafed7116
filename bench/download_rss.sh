#!/usr/bin/env bash
# Peak memory of the client while item 1 downloads a large playlist from the
# local service. Downloads are streamed to disk, so the peak must stay far
# below the file's size (target: under 32 MiB for 1 GiB).
#   bench/download_rss.sh BUILD_DIR [SIZE_MIB]
# BUILD_DIR is a build configured with the test settings (tests/settings.env),
# with morvesk and morvesk-service built.
set -euo pipefail
build=$(cd "${1:?usage: download_rss.sh BUILD_DIR [SIZE_MIB]}" && pwd)
size_mib=${2:-1024}
cd "$(dirname "$0")/.."
source tests/settings.env
source bench/local_service.sh
serve_random_playlist "$build" "$size_mib"
mkdir "$work/program"

(cd "$work/program" && printf '1\n\n' | /usr/bin/time -v "$build/program/app/morvesk" >"$work/out" 2>"$work/time")
tail -n 2 "$work/out"
echo
cmp -s "$published" "$work/program/content.m3u" && echo "content.m3u: ${size_mib} MiB, identical"
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/time"
