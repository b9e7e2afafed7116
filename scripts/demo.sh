#!/usr/bin/env bash
# The main job on one machine: installs what is needed, makes a demo CA and a
# random protection key, builds the program for the local playlist service,
# the service and the aggregator, publishes what the aggregator makes of the
# public-domain playlists bundled in tests/aggregator/corpus (the hand-made
# sample when they are missing), runs the service as it is deployed
# (scripts/serve.sh: nginx and two instances) and runs the program in
# demo/program, where you choose items 1 to 4. The service stops when the
# program ends. No stream address is contacted: the aggregator runs without
# probing.
#   scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/demo
build=$root/build/demo
source tests/settings.env
# nginx; the service instances answer it on Unix sockets, not ports.
port=${MORVESK_DEMO_PORT:-$((MORVESK_TEST_PORT + MORVESK_OFFSET_DEMO))}

scripts/deps.sh

scripts/make-certs.sh "$demo/certs"

# The key never reaches the terminal or any command line: the build and the
# service read it from this file.
key_file=$demo/protect.key
if [ ! -s "$key_file" ]; then
  key=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9!#%*+,.:=?@^_~-' || true)
  (umask 077 && printf '%s\n' "${key:0:18}" >"$key_file")
fi
chmod 600 "$key_file"

echo "Building the program, the service and the aggregator (the first build takes a few minutes)..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMORVESK_MAIN_HOST="https://localhost:$port" -DMORVESK_PROTECT_KEY_FILE="$key_file" \
  -DMORVESK_CA_BUNDLE="$demo/certs/ca.pem" >"$demo/build.log" 2>&1 &&
  cmake --build "$build" --target morvesk morvesk-service morvesk-aggregate \
    >>"$demo/build.log" 2>&1 ||
  { tail -n 40 "$demo/build.log" >&2; echo "The build failed; see demo/build.log" >&2; exit 1; }

# The sample gives the stand-in archiver that the aggregator publishes as
# rar.exe. Each demo publishes into a fresh area: an earlier demo's smaller
# generation would hold the corpus back (max_growth).
scripts/make-sample.sh "$demo/files"
source scripts/lib.sh
rm -rf "$demo/area" "$demo/serve"
area=$(worker_folder "$demo/area")
serve_work=$(worker_folder "$demo/serve")
corpus=$root/tests/aggregator/corpus
if compgen -G "$corpus/*.m3u" >/dev/null; then
  sources=()
  for playlist in "$corpus"/*.m3u; do sources+=(--source "$playlist"); done
  # The stand-in archiver runs on POSIX, where the demo's program runs: not
  # what users get, so the aggregator must be told to take it.
  echo '{"allow_any_archiver": true}' >"$demo/aggregate.json"
  mkdir -p "$demo/metrics"
  "$build/publisher/aggregator/morvesk-aggregate" --config "$demo/aggregate.json" \
    --out "$demo/aggregate" --publish "$area" --archiver "$demo/files/rar.exe" \
    --textfile-dir "$demo/metrics" "${sources[@]}" 2>"$demo/aggregate.log" ||
    { cat "$demo/aggregate.log" >&2; echo "The aggregator failed; see demo/aggregate.log" >&2; exit 1; }
  echo "Published the public-domain playlists of $corpus (status page: demo/aggregate/status.html):"
  tail -n 1 "$demo/aggregate.log"
else
  echo "No playlists in $corpus: publishing the hand-made sample instead."
  "$build/publisher/service/morvesk-service" publish --area "$area" --grace-seconds 0 "$demo/files" >/dev/null
fi

# The real layout: nginx in front, two service instances behind it.
trap stop_serving EXIT
serve_in_background "$demo/serve.out" --port "$port" --cert "$demo/certs/server.pem" \
  --key "$demo/certs/server.key" --protect-key-file "$key_file" --area "$area" \
  --service "$build/publisher/service/morvesk-service" --work "$serve_work"

rm -rf "$demo/program"
mkdir -p "$demo/program"
echo "Playlist service: https://localhost:$port through nginx (logs: ${serve_work#"$root/"})"
echo "Program folder:   demo/program"
echo
(cd "$demo/program" && "$build/program/app/morvesk")
echo
# The folders of the archive, not its hundreds of playlists one by one.
echo "demo/program now holds:"
(cd "$demo/program" && find . -mindepth 1 -maxdepth 2 | sort)
if [ -d "$demo/program/content" ]; then
  echo "($(find "$demo/program/content" -type f | wc -l) playlists under ./content)"
fi
