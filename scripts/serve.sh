#!/usr/bin/env bash
# Runs the production layout of the playlist service on this machine in the
# foreground: nginx in front (TLS, the published file area, the limits) and N
# morvesk-service instances on loopback behind it, restarted when one ends.
# Prints "serving on https://ADDR:PORT" once nginx answers; SIGINT or SIGTERM
# stops everything it started.
#   scripts/serve.sh --port PORT --cert CERT --key KEY --protect-key-file FILE
#     --area AREA [--instances N] [--listen ADDR] [--service PATH]
#     [--key-secret-file FILE] [--work DIR]
#     [--known-builds FILE --current-program-url URL]
# AREA is a published area (morvesk-service publish). The instances listen on
# 127.0.0.1 ports PORT+1 to PORT+N. Without --service the script builds one
# (build/serve); without --key-secret-file it makes the instances' shared
# secret itself. --work keeps the logs and runtime files in DIR (default: a
# temporary folder removed at the end). --known-builds and
# --current-program-url go to every instance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/wait-until.sh"

usage() { sed -n '7,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
port="" cert="" key="" protect_key_file="" area="" instances=2 listen=127.0.0.1
service="" secret_file="" work=""
known_builds=()
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --port) port=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --protect-key-file) protect_key_file=$2 ;;
    --area) area=$2 ;;
    --instances) instances=$2 ;;
    --listen) listen=$2 ;;
    --service) service=$2 ;;
    --key-secret-file) secret_file=$2 ;;
    --work) work=$2 ;;
    --known-builds | --current-program-url) known_builds+=("$1" "$2") ;;
    *) usage ;;
  esac
  shift 2
done
[[ -n $port && -n $cert && -n $key && -n $protect_key_file && -n $area ]] || usage
[[ $port =~ ^[0-9]+$ && $instances =~ ^[1-9][0-9]?$ ]] || usage
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is missing: run scripts/deps.sh" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
absolute() { (cd "$(dirname "$1")" && echo "$PWD/$(basename "$1")"); }
cert=$(absolute "$cert") key=$(absolute "$key") protect_key_file=$(absolute "$protect_key_file")
mkdir -p "$area"
area=$(cd "$area" && pwd)

if [ -z "$service" ]; then
  echo "Building morvesk-service (build/serve)..." >&2
  cmake -S "$root" -B "$root/build/serve" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMORVESK_MAIN_HOST="https://localhost:$port" -DMORVESK_PROTECT_KEY_FILE="$protect_key_file" >/dev/null
  cmake --build "$root/build/serve" --target morvesk-service >/dev/null
  service=$root/build/serve/server/morvesk-service
fi

if [ -n "$work" ]; then
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  remove_work=""
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/morvesk-serve.XXXXXX")
  remove_work=$work
fi
mkdir -p "$work/nginx-temp"
if [ -z "$secret_file" ]; then
  secret_file=$work/key-secret
  (umask 077 && head -c 32 /dev/urandom >"$secret_file")
fi

runners=()
nginx_pid=""
stop_all() {
  trap - INT TERM EXIT
  [ -z "$nginx_pid" ] || kill -TERM "$nginx_pid" 2>/dev/null || true
  for runner in "${runners[@]}"; do kill -TERM "$runner" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$remove_work" ] || rm -rf "$remove_work"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

# One instance, started again a second after it ends, until the script stops it.
run_instance() {  # number port
  local child=""
  trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; wait; exit 0' TERM
  while true; do
    "$service" --listen 127.0.0.1 --port "$2" --protect-key-file "$protect_key_file" \
      --key-secret-file "$secret_file" --files "$area" "${known_builds[@]}" \
      2>>"$work/instance-$1.log" &
    child=$!
    echo "$child" >"$work/instance-$1.pid"
    wait "$child" || true
    sleep 1
  done
}

upstreams=""
for ((i = 1; i <= instances; i++)); do
  # A log of an earlier run in the same work folder would look ready at once.
  : >"$work/instance-$i.log"
  run_instance "$i" $((port + i)) &
  runners+=($!)
  upstreams+="server 127.0.0.1:$((port + i)) max_fails=1 fail_timeout=2s; "
done

sed -e "s|@LISTEN@|$listen:$port|" -e "s|@CERT@|$cert|" -e "s|@KEY@|$key|" \
  -e "s|@AREA@|$area|" -e "s|@INSTANCES@|$upstreams|" \
  "$root/deploy/nginx/morvesk.conf.template" >"$work/morvesk.conf"
cat >"$work/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
daemon off;
events { worker_connections 4096; }
http {
    access_log $work/nginx-access.log;
    client_body_temp_path $work/nginx-temp/body;
    proxy_temp_path $work/nginx-temp/proxy;
    fastcgi_temp_path $work/nginx-temp/fastcgi;
    uwsgi_temp_path $work/nginx-temp/uwsgi;
    scgi_temp_path $work/nginx-temp/scgi;
    include $work/morvesk.conf;
}
CONF
"$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" 2>>"$work/nginx-error.log" &
nginx_pid=$!

host=$listen
[[ $host == 0.0.0.0 ]] && host=127.0.0.1
[[ $host == '[::]' ]] && host='[::1]'
host=${host#[}
host=${host%]}
# nginx answers once it accepts connections; the instances once they log it.
nginx_accepts() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }
instances_listen() {
  for ((i = 1; i <= instances; i++)); do
    grep -qs 'listening on' "$work/instance-$i.log" || return 1
  done
}
if ! wait_until "$nginx_pid" 100 nginx_accepts || ! wait_until "$nginx_pid" 100 instances_listen; then
  echo "the playlist service did not start; logs in $work:" >&2
  tail -n 5 "$work"/nginx-error.log "$work"/instance-*.log >&2 || true
  remove_work=""
  exit 1
fi
echo "serving on https://$listen:$port"
wait "$nginx_pid"
