#!/usr/bin/env bash
# shellcheck disable=SC2154  # the options table sets the variables
# Runs the production layout of the playlist service on this machine in the
# foreground: nginx in front (TLS, the published file area, the limits) and N
# morvesk-service instances behind it on Unix sockets, restarted when one ends.
# With --hosts M it simulates M such machines on 127.0.1.1 to 127.0.1.M, one
# --area each, behind the balancer (HAProxy) on ADDR:PORT. Prints "serving on
# https://ADDR:PORT" once the front answers; SIGINT or SIGTERM stops
# everything it started. `serve.sh --help` lists the options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
source "$root/scripts/serve-parts.sh"

# Every option: its name, its value, the variable it sets, its default and
# what it means. The parser and the usage both read this table, so they
# cannot disagree. A variable ending in [] takes every value given.
options_table=$(cat <<'TABLE'
--port|PORT|port||nginx's port, the balancer's with --hosts (required)
--cert|CERT|cert||the certificate chain nginx serves, PEM (required)
--key|KEY|key||its private key, PEM (required)
--protect-key-file|FILE|protect_key_file||the protection key (required)
--area|AREA|areas[]||a published area (morvesk-service publish); one per machine (required)
--instances|N|instances|2|instances per machine, on the sockets WORK/instance-N.sock
--listen|ADDR|listen|127.0.0.1|the address of nginx, or of the balancer with --hosts
--service|PATH|service||the morvesk-service to run; without it one is built (build/serve)
--key-secret-file|FILE|secret_file||the instances' shared key secret; without it one is made
--work|DIR|work||logs and runtime files (machine m's in DIR/host-m); without it a temporary folder removed at the end
--hosts|M|hosts|0|simulate M machines (up to 9) behind the balancer
--ca|CA|ca||with --hosts: the CA the balancer's health checks trust (required there)
--server-name|NAME|server_name|localhost|with --hosts: the host name the health checks verify
--client-connections|N|client_connections|32|open requests per client address; only load tests, whose clients share one address, raise these limits
--client-posts|RATE|client_posts|10r/s|protocol posts per client address
--client-burst|N|client_burst|40|the burst of those posts
--post-size|SIZE|post_size|256k|the largest post body
--source-connections|N|source_connections|64|with --hosts: connections per client address through the balancer
--instance-timeout|TIME|instance_timeout|10s|how long nginx gives an instance before the next one; only tests shorten it
--admin-port|PORT|admin_port||nginx's admin listener (the instances' figures, stub_status, the status page) on 127.0.0.1, on each machine's own address with --hosts; PORT+1 unless given
--admin-allow|LIST|admin_allow|127.0.0.0/8,::1|the addresses and networks, comma-separated, that may reach the admin listener
--status-page|FILE|status_page||the aggregator's status.html the admin listener serves; WORK/status.html unless given
--stats-port|PORT|stats_port||with --hosts: the balancer's Prometheus exporter on 127.0.0.1; PORT+2 unless given
--known-builds|FILE|known_builds||the known builds file of every instance (with --current-program-url)
--current-program-url|URL|current_program_url||where users get the current program
TABLE
)

usage() {
  local name value variable default meaning
  echo "usage: scripts/serve.sh OPTION VALUE..."
  while IFS='|' read -r name value variable default meaning; do
    printf '  %-28s %s%s\n' "$name $value" "$meaning" "${default:+ ($default)}"
  done <<<"$options_table"
}

declare -A variable_of
while IFS='|' read -r name value variable default meaning; do
  variable_of[$name]=$variable
  if [[ $variable == *'[]' ]]; then
    declare -a "${variable%[]}"
  else
    printf -v "$variable" '%s' "$default"
  fi
done <<<"$options_table"
while (($#)); do
  [[ $1 != --help ]] || { usage; exit 0; }
  (($# >= 2)) && [[ -n ${variable_of[$1]:-} ]] || { usage >&2; exit 2; }
  variable=${variable_of[$1]}
  if [[ $variable == *'[]' ]]; then
    declare -n values=${variable%[]}
    values+=("$2")
    unset -n values
  else
    printf -v "$variable" '%s' "$2"
  fi
  shift 2
done
bad_usage() { usage >&2; exit 2; }
[[ -n $port && -n $cert && -n $key && -n $protect_key_file ]] || bad_usage
[[ $port =~ ^[0-9]+$ && $instances =~ ^[1-9][0-9]?$ && $hosts =~ ^[0-9]$ ]] || bad_usage
((${#areas[@]} == (hosts > 0 ? hosts : 1))) || bad_usage
((hosts == 0)) || [ -n "$ca" ] || bad_usage
# The machines take PORT on 127.0.1.1 to 127.0.1.M: a balancer on a wildcard
# address or on one of theirs could not bind it.
((hosts == 0)) || [[ ! $listen =~ ^(0\.0\.0\.0|\[?::\]?|127\.0\.1\.[0-9]+)$ ]] ||
  fail "with --hosts the balancer needs an address of its own, not $listen: the machines take port $port on 127.0.1.1 to 127.0.1.$hosts"
[[ $client_connections =~ ^[1-9][0-9]*$ && $client_posts =~ ^[1-9][0-9]*r/[sm]$ &&
  $client_burst =~ ^[0-9]+$ && $post_size =~ ^[1-9][0-9]*[km]?$ && $server_name =~ ^[A-Za-z0-9.-]+$ &&
  $source_connections =~ ^[1-9][0-9]*$ && $instance_timeout =~ ^[1-9][0-9]*(ms|s)$ ]] ||
  bad_usage
admin_port=${admin_port:-$((port + 1))} stats_port=${stats_port:-$((port + 2))}
[[ $admin_port =~ ^[0-9]+$ && $stats_port =~ ^[0-9]+$ ]] || bad_usage
# Each goes into nginx's configuration as an "allow" line of its own.
admin_allow_lines=""
IFS=, read -ra allowed <<<"$admin_allow"
for address in "${allowed[@]}"; do
  [[ $address =~ ^[0-9A-Fa-f:.]+(/[0-9]{1,3})?$ ]] ||
    fail "--admin-allow takes IPv4 and IPv6 addresses and networks, not $address"
  admin_allow_lines+="allow $address; "
done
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
# The aggregator may make the page's folder only later.
status_page=${status_page:-$work/status.html}
[[ $status_page == /* ]] || status_page=$PWD/$status_page
check_nginx_path "status page" "$status_page"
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
  local pid
  for pid in $(jobs -p); do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -z "$remove_work" ] || rm -rf "$remove_work"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

# One machine serving area: nginx on address:port and its admin listener on
# admin-address, its instances on sockets in dir; with a balancer address,
# nginx takes the PROXY protocol from it alone. nginx is left as $!.
start_machine() {  # dir address admin-address balancer area
  local dir=$1 listen="$2:$port" admin="$3:$admin_port" real_ip="" instance=()
  shift 3
  instance=("$service" --socket-group "${workers#* }" --protect-key-file "$protect_key_file"
    --key-secret-file "$secret_file" --files "$2")
  [ -z "$known_builds" ] || instance+=(--known-builds "$known_builds")
  [ -z "$current_program_url" ] || instance+=(--current-program-url "$current_program_url")
  start_instances "$dir" "$instances" "${instance[@]}"
  if [ -n "$1" ]; then
    listen+=" proxy_protocol"
    real_ip="set_real_ip_from $1; real_ip_header proxy_protocol;"
  fi
  start_nginx "$nginx_bin" "$dir" "$workers" LISTEN="$listen" REAL_IP="$real_ip" \
    CERT="$cert" KEY="$key" AREA="$2" INSTANCES="$(instance_servers "$dir" "$instances")" \
    CLIENT_CONNECTIONS="$client_connections" CLIENT_POSTS="$client_posts" \
    CLIENT_BURST="$client_burst" POST_SIZE="$post_size" INSTANCE_TIMEOUT="$instance_timeout" \
    ADMIN_LISTEN="$admin" ADMIN_ALLOW="$admin_allow_lines" SOCKET_PREFIX="$dir/instance-" \
    STATUS_PAGE="$status_page"
}

host=$listen
[[ $host == 0.0.0.0 ]] && host=127.0.0.1
[[ $host == '[::]' ]] && host='[::1]'
host=${host#[}
host=${host%]}
if ((hosts == 0)); then
  start_machine "$work" "$listen" 127.0.0.1 "" "${areas[0]}"
  front=$!
  machine_ready "$front" "$work" "$host" "$port" "$instances" || { remove_work=""; exit 1; }
else
  addresses=()
  for ((m = 1; m <= hosts; m++)); do
    addresses+=("127.0.1.$m")
    mkdir -p "$work/host-$m"
    start_machine "$work/host-$m" "127.0.1.$m" "127.0.1.$m" 127.0.0.1 "${areas[m - 1]}"
    machine_ready "$!" "$work/host-$m" "127.0.1.$m" "$port" "$instances" ||
      { remove_work=""; exit 1; }
  done
  start_balancer "$haproxy_bin" "$work" "$workers" LISTEN="$listen:$port" CA="$ca" \
    SERVER_NAME="$server_name" MACHINES="$(balancer_servers "$port" "${addresses[@]}")" \
    SOURCE_CONNECTIONS="$source_connections" STATS_LISTEN="127.0.0.1:$stats_port"
  front=$!
  wait_until "$front" 100 accepts "$host" "$port" ||
    { tail -n 5 "$work/haproxy.log" >&2; remove_work=""; exit 1; }
fi
echo "serving on https://$listen:$port"
wait "$front"
