#!/usr/bin/env bash
# Runs the production layout of the playlist service on this machine in the
# foreground: nginx in front (TLS, the published file area, the limits) and N
# morvesk-service instances behind it on Unix sockets, restarted when one ends.
# With --hosts M it simulates M such machines on 127.0.1.1 to 127.0.1.M, one
# --area each, behind the balancer (HAProxy) on ADDR:PORT. Prints "serving on
# https://ADDR:PORT" once the front answers; SIGINT or SIGTERM stops
# everything it started.
#   scripts/serve.sh --port PORT --cert CERT --key KEY --protect-key-file FILE
#     --area AREA [--instances N] [--listen ADDR] [--service PATH]
#     [--key-secret-file FILE] [--work DIR] [--hosts M --ca CA [--server-name NAME]]
#     [--client-connections N] [--client-posts RATE] [--client-burst N] [--post-size SIZE]
#     [--source-connections N] [--instance-timeout TIME]
#     [--known-builds FILE --current-program-url URL]
# AREA is a published area (morvesk-service publish). The instances answer on
# the sockets WORK/instance-N.sock. Without --service the script builds one
# (build/serve); without --key-secret-file it makes the instances' shared
# secret itself. --work keeps the logs and runtime files in DIR (default: a
# temporary folder removed at the end); with --hosts, machine m keeps its own
# in DIR/host-m. The balancer's health checks trust CA for NAME (localhost).
# The per-address limits (32 requests, 10r/s with a burst of 40, 256k posts;
# 64 connections through the balancer) are only raised for load tests, whose
# clients all share one address. nginx gives a post to the next instance when
# one has not answered within TIME (10s); only tests shorten it. The
# instances' sockets are open to nginx's workers' group alone.
# --known-builds and --current-program-url go to every instance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"

usage() { sed -n '9,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
port="" cert="" key="" protect_key_file="" areas=() instances=2 listen=127.0.0.1
service="" secret_file="" work="" hosts=0 ca="" server_name=localhost
client_connections=32 client_posts=10r/s client_burst=40 post_size=256k
source_connections=64 instance_timeout=10s
known_builds=()
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --port) port=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --protect-key-file) protect_key_file=$2 ;;
    --area) areas+=("$2") ;;
    --instances) instances=$2 ;;
    --listen) listen=$2 ;;
    --service) service=$2 ;;
    --key-secret-file) secret_file=$2 ;;
    --work) work=$2 ;;
    --hosts) hosts=$2 ;;
    --ca) ca=$2 ;;
    --server-name) server_name=$2 ;;
    --client-connections) client_connections=$2 ;;
    --client-posts) client_posts=$2 ;;
    --client-burst) client_burst=$2 ;;
    --post-size) post_size=$2 ;;
    --source-connections) source_connections=$2 ;;
    --instance-timeout) instance_timeout=$2 ;;
    --known-builds | --current-program-url) known_builds+=("$1" "$2") ;;
    *) usage ;;
  esac
  shift 2
done
[[ -n $port && -n $cert && -n $key && -n $protect_key_file ]] || usage
[[ $port =~ ^[0-9]+$ && $instances =~ ^[1-9][0-9]?$ && $hosts =~ ^[0-9]$ ]] || usage
((${#areas[@]} == (hosts > 0 ? hosts : 1))) || usage
((hosts == 0)) || [ -n "$ca" ] || usage
# The machines take PORT on 127.0.1.1 to 127.0.1.M: a balancer on a wildcard
# address or on one of theirs could not bind it.
((hosts == 0)) || [[ ! $listen =~ ^(0\.0\.0\.0|\[?::\]?|127\.0\.1\.[0-9]+)$ ]] ||
  fail "with --hosts the balancer needs an address of its own, not $listen: the machines take port $port on 127.0.1.1 to 127.0.1.$hosts"
[[ $client_connections =~ ^[1-9][0-9]*$ && $client_posts =~ ^[1-9][0-9]*r/[sm]$ &&
  $client_burst =~ ^[0-9]+$ && $post_size =~ ^[1-9][0-9]*[km]?$ && $server_name =~ ^[A-Za-z0-9.-]+$ &&
  $source_connections =~ ^[1-9][0-9]*$ && $instance_timeout =~ ^[1-9][0-9]*(ms|s)$ ]] ||
  usage
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || fail "nginx is missing: run scripts/deps.sh"
haproxy_bin=$(command -v haproxy || echo /usr/sbin/haproxy)
((hosts == 0)) || [ -x "$haproxy_bin" ] || fail "haproxy is missing: run scripts/deps.sh"
absolute() { (cd "$(dirname "$1")" && echo "$PWD/$(basename "$1")"); }
cert=$(absolute "$cert") key=$(absolute "$key") protect_key_file=$(absolute "$protect_key_file")
[ -z "$ca" ] || ca=$(absolute "$ca")
[[ $ca != *[\'[:cntrl:]]* ]] || fail "HAProxy cannot take the CA path $ca: it holds ' or a control character"
for ((m = 0; m < ${#areas[@]}; m++)); do
  mkdir -p "${areas[m]}"
  areas[m]=$(cd "${areas[m]}" && pwd)
  check_nginx_path area "${areas[m]}"
done
check_nginx_path certificate "$cert"
check_nginx_path key "$key"

if [ -z "$service" ]; then
  echo "Building morvesk-service (build/serve)..." >&2
  cmake -S "$root" -B "$root/build/serve" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMORVESK_MAIN_HOST="https://localhost:$port" -DMORVESK_PROTECT_KEY_FILE="$protect_key_file" >/dev/null
  cmake --build "$root/build/serve" --target morvesk-service >/dev/null
  service=$root/build/serve/publisher/service/morvesk-service
fi

if [ -n "$work" ]; then
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  remove_work=""
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/morvesk-serve.XXXXXX")
  chmod 755 "$work"
  remove_work=$work
fi
check_nginx_path work "$work"
check_socket_folder "$work"
workers=$(worker_user)
check_worker_access "${workers%% *}" "${areas[@]}" "$work"
if [ -z "$secret_file" ]; then
  secret_file=$work/key-secret
  # One left in a reused --work keeps its mode when rewritten, and the
  # instances refuse a secret that others can read.
  (umask 077 && head -c 32 /dev/urandom >"$secret_file" && chmod 600 "$secret_file")
fi

stop_all() {
  trap - INT TERM EXIT
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$remove_work" ] || rm -rf "$remove_work"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

host=$listen
[[ $host == 0.0.0.0 ]] && host=127.0.0.1
[[ $host == '[::]' ]] && host='[::1]'
host=${host#[}
host=${host%]}
if ((hosts == 0)); then
  area=${areas[0]}
  start_machine "$work" "$listen" ""
  front=${started[-1]}
  machine_ready "$front" "$work" "$host" || { remove_work=""; exit 1; }
else
  addresses=()
  for ((m = 1; m <= hosts; m++)); do
    area=${areas[m - 1]}
    addresses+=("127.0.1.$m")
    mkdir -p "$work/host-$m"
    start_machine "$work/host-$m" "127.0.1.$m" 127.0.0.1
    machine_ready "${started[-1]}" "$work/host-$m" "127.0.1.$m" || { remove_work=""; exit 1; }
  done
  start_balancer "$listen" "${addresses[@]}"
  front=${started[-1]}
  wait_until "$front" 100 accepts "$host" "$port" ||
    { tail -n 5 "$work/haproxy.log" >&2; remove_work=""; exit 1; }
fi
echo "serving on https://$listen:$port"
wait "$front"
