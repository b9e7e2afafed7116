#!/usr/bin/env bash
# The main job on one machine: installs what is needed, makes a demo CA and a
# random protection key, builds the program for the local playlist service
# and the service itself, starts the service with the sample playlists and
# runs the program in demo/program, where you choose items 1 to 4. The
# service stops when the program ends.
#   scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/demo
build=$root/build/demo
port=48444

scripts/deps.sh

scripts/make-certs.sh "$demo/certs"

# The key never reaches the terminal or the service's command line; only the
# build reads it from this file.
key_file=$demo/protect.key
if [ ! -s "$key_file" ]; then
  key=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9!#%*+,.:=?@^_~-' || true)
  (umask 077 && printf '%s\n' "${key:0:18}" >"$key_file")
fi
chmod 600 "$key_file"

echo "Building the program and the service (the first build takes a few minutes)..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMORVESK_MAIN_HOST="https://localhost:$port" \
  -DMORVESK_PROTECT_KEY="$(head -n 1 "$key_file")" \
  -DMORVESK_CA_BUNDLE="$demo/certs/ca.pem" >"$demo/build.log" 2>&1 &&
  cmake --build "$build" --target morvesk morvesk-service >>"$demo/build.log" 2>&1 ||
  { tail -n 40 "$demo/build.log" >&2; echo "The build failed; see demo/build.log" >&2; exit 1; }

scripts/make-sample.sh "$demo/files"

"$build/server/morvesk-service" --listen 127.0.0.1 --port "$port" \
  --cert "$demo/certs/server.pem" --key "$demo/certs/server.key" \
  --protect-key-file "$key_file" --files "$demo/files" 2>"$demo/service.log" &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  grep -q 'listening on' "$demo/service.log" && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "The playlist service did not start:" >&2
    cat "$demo/service.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q 'listening on' "$demo/service.log" || { echo "The playlist service is not listening" >&2; exit 1; }

rm -rf "$demo/program"
mkdir -p "$demo/program"
echo "Playlist service: https://localhost:$port (log: demo/service.log)"
echo "Program folder:   demo/program"
echo
(cd "$demo/program" && "$build/app/morvesk")
echo
echo "demo/program now holds:"
(cd "$demo/program" && find . -mindepth 1 | sort)
