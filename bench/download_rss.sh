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

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
main_host=$(cache_value MORVESK_MAIN_HOST)
certs=$(dirname "$(cache_value MORVESK_CA_BUNDLE)")
port=${main_host##*:}

work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/area" "$work/program"
(umask 077 && printf '%s' "$MORVESK_TEST_KEY" >"$work/key")
head -c "${size_mib}M" /dev/urandom >"$work/area/content.m3u"

"$build/server/morvesk-service" --port "$port" --cert "$certs/server.pem" --key "$certs/server.key" \
  --protect-key-file "$work/key" --files "$work/area" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 50); do
  grep -q listening "$work/service.log" && break
  sleep 0.1
done

(cd "$work/program" && printf '1\n\n' | /usr/bin/time -v "$build/app/morvesk" >"$work/out" 2>"$work/time")
tail -n 2 "$work/out"
echo
cmp -s "$work/area/content.m3u" "$work/program/content.m3u" && echo "content.m3u: ${size_mib} MiB, identical"
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/time"
