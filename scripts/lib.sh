# shellcheck shell=bash disable=SC2154
# The shell pieces the scripts share, sourced by each that needs them: a
# configured build's settings, the test build's configuration, checks that go
# on past a failure, the served layout (scripts/serve.sh) started in the
# background, and the pieces serve.sh itself is made of. The pieces that write
# the test key need tests/settings.env sourced as well.
scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$scripts_dir/wait-until.sh"

fail() { echo "$*" >&2; exit 1; }

# A setting of a configured build, as CMake keeps it.
cached() {  # build NAME
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# Configures build with the test settings for a service on port: its own test
# CA and key file (only the file's path may reach the cache, never the key).
configure_test_build() {  # build port cmake-option...
  local build=$1 port=$2
  shift 2
  "$scripts_dir/make-certs.sh" "$build/certs"
  write_test_key "$build/protect.key"
  cmake -S "$scripts_dir/.." -B "$build" -G Ninja \
    -DMORVESK_MAIN_HOST="https://localhost:$port" \
    -DMORVESK_PROTECT_KEY_FILE="$build/protect.key" \
    -DMORVESK_CA_BUNDLE="$build/certs/ca.pem" \
    -DMORVESK_TEST_PORT="$port" "$@" || return
  ! grep -qF -f "$build/protect.key" "$build/CMakeCache.txt" ||
    fail "the protection key is in $build/CMakeCache.txt"
}

# Checks that go on past a failure; checks_done names the failed ones.
failed=()
check() {  # what, then the command
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failed+=("$what"); fi
}
not() { ! "$@"; }
checks_done() {  # what was checked
  ((${#failed[@]} == 0)) || fail "$1 failed: ${failed[*]}"
  echo "$1 passed"
}

# scripts/serve.sh in the background, its output in out; sets serve_pid.
# Fails, showing that output, unless it says it serves in time.
serve_pid=""
serve_in_background() {  # out serve.sh-option...
  local out=$1
  shift
  : >"$out"  # an earlier run's "serving on" must not count
  "$scripts_dir/serve.sh" "$@" >"$out" 2>&1 &
  serve_pid=$!
  wait_until "$serve_pid" 100 grep -qs 'serving on' "$out" && return
  echo "the playlist service did not start:" >&2
  cat "$out" >&2
  return 1
}

# Stops what serve_in_background started, if anything.
stop_serving() {
  [ -z "$serve_pid" ] || { kill "$serve_pid" && wait "$serve_pid"; } 2>/dev/null || true
  serve_pid=""
}

# serve_in_background for a build configured with the test settings: on its
# port, with its CA's server certificate, its morvesk-service and the test
# key, written to key_file.
serve_test_build() {  # build key_file out serve.sh-option...
  local build=$1 key_file=$2 out=$3 certs
  shift 3
  certs=$(dirname "$(cached "$build" MORVESK_CA_BUNDLE)")
  write_test_key "$key_file"
  serve_in_background "$out" --port "$(cached "$build" MORVESK_TEST_PORT)" \
    --cert "$certs/server.pem" --key "$certs/server.key" --protect-key-file "$key_file" \
    --service "$build/publisher/service/morvesk-service" "$@"
}

# --- for scripts/serve.sh: one machine of the playlist service (nginx in
# front of restarted instances) and the balancer, each filled in from the
# templates under deploy/. Every process started lands in `started`, so the
# caller can stop them all. The caller sets root, port, instances, service,
# protect_key_file, secret_file, area, cert, key, work, workers, nginx_bin,
# haproxy_bin, ca, server_name, the client_* limits, source_connections,
# instance_timeout and known_builds (options for every instance).

started=()

# nginx takes a path in double quotes, where $ starts a variable and \ and "
# escape; such paths, and control characters, are refused before anything starts.
check_nginx_path() {  # what path
  [[ $2 != *[\$\"\\]* && $2 != *[[:cntrl:]]* ]] ||
    fail "nginx cannot take the $1 path $2: it holds \$, \", \\ or a control character"
}

# The instances' sockets go into the work folder (a machine's folder in it
# with --hosts): a socket's path has at most 107 bytes, and one with a colon
# is kept out of nginx's "unix:PATH" addresses, where a colon can end a path.
check_socket_folder() {  # work
  local LC_ALL=C longest="$1/host-9/instance-99.sock"
  ((${#longest} <= 107)) && [[ $1 != *:* ]] ||
    fail "the instances' sockets cannot go into $1: its path must have no colon and at most $((107 - ${#longest} + ${#1})) bytes"
}

# The template with every @NAME@ outside comments replaced by its value,
# taken literally.
fill_template() {  # template NAME=VALUE...
  local template=$1 line pair
  shift
  while IFS= read -r line; do
    if ! [[ $line =~ ^[[:blank:]]*# ]]; then
      for pair in "$@"; do line=${line//"@${pair%%=*}@"/"${pair#*=}"}; done
    fi
    printf '%s\n' "$line"
  done <"$template"
}

# Who nginx's workers run as, user and group: an unprivileged user when
# started by root.
worker_user() {
  local user
  user=$(id -un)
  if (($(id -u) == 0)); then
    user=nobody
    ! id www-data >/dev/null 2>&1 || user=www-data
  fi
  echo "$user $(id -gn "$user")"
}

# True when user (nginx's workers) can list and enter folder.
worker_can_open() {  # user folder
  [[ $1 == "$(id -un)" ]] || runuser -u "$1" -- test -r "$2" -a -x "$2"
}

# The workers read the area and write their temporary files in the work folder.
check_worker_access() {  # user folder...
  local user=$1 folder
  shift
  for folder in "$@"; do
    worker_can_open "$user" "$folder" ||
      fail "nginx's workers run as $user, who cannot open $folder: make it and the folders above it readable and searchable by $user (chmod o+rx)"
  done
}

# dir, made when missing, or a new folder under /tmp when nginx's workers could
# not open dir (a checkout under a private home, run as root): for the demo
# and the tests, which serve folders of the checkout.
worker_folder() {  # dir
  local user
  user=$(worker_user)
  user=${user%% *}
  mkdir -p "$1"
  if worker_can_open "$user" "$1"; then
    echo "$1"
  else
    local other
    other=$(mktemp -d /tmp/morvesk.XXXXXX)
    chmod 755 "$other"
    echo "$other"
  fi
}

# One instance, started again whenever it ends, until stopped: after the
# pause the systemd unit makes too (deploy/systemd/restart-pause), which
# grows while starts keep failing and never gives up. Its socket is open to
# nginx's workers' group alone. Everything runs in the background and is
# waited for, so a stop is never held up by a pause.
run_instance() {  # log pidfile socket
  local child=""
  trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; wait; exit 0' TERM
  while true; do
    "$root/deploy/systemd/restart-pause" "${2%.pid}.restarts" &
    child=$!
    wait "$child" || true
    "$service" --fastcgi "$3" --socket-group "${workers#* }" \
      --protect-key-file "$protect_key_file" \
      --key-secret-file "$secret_file" --files "$area" "${known_builds[@]}" 2>>"$1" &
    child=$!
    echo "$child" >"$2"
    wait "$child" || true
  done
}

# The instances of one machine, on the FastCGI sockets dir/instance-N.sock;
# `upstreams` gets the nginx lines for them.
start_instances() {  # dir
  local i
  upstreams=""
  for ((i = 1; i <= instances; i++)); do
    # A log of an earlier run in the same work folder would look ready at
    # once, and its restarts would count against this one.
    : >"$1/instance-$i.log"
    rm -f "$1/instance-$i.restarts"
    run_instance "$1/instance-$i.log" "$1/instance-$i.pid" "$1/instance-$i.sock" &
    started+=($!)
    upstreams+="server \"unix:$1/instance-$i.sock\" max_fails=1 fail_timeout=2s; "
  done
}

# nginx's own configuration around the service's part, every path quoted.
write_nginx_conf() {  # dir
  cat >"$1/nginx.conf" <<CONF
user $workers;
worker_processes auto;
pid "$1/nginx.pid";
error_log "$1/nginx-error.log" warn;
daemon off;
events { worker_connections 4096; }
http {
    access_log "$1/nginx-access.log";
    client_body_temp_path "$1/nginx-temp/body";
    proxy_temp_path "$1/nginx-temp/proxy";
    fastcgi_temp_path "$1/nginx-temp/fastcgi";
    uwsgi_temp_path "$1/nginx-temp/uwsgi";
    scgi_temp_path "$1/nginx-temp/scgi";
    include "$1/morvesk.conf";
}
CONF
}

# One machine: nginx on address:port, its instances on sockets in dir.
# With a balancer address, nginx takes the PROXY protocol from it alone.
start_machine() {  # dir address balancer
  local dir=$1 listen="$2:$port" real_ip=""
  mkdir -p "$dir/nginx-temp"
  start_instances "$dir"
  if [ -n "$3" ]; then
    listen+=" proxy_protocol"
    real_ip="set_real_ip_from $3; real_ip_header proxy_protocol;"
  fi
  fill_template "$root/deploy/nginx/morvesk.conf.template" LISTEN="$listen" REAL_IP="$real_ip" \
    CERT="$cert" KEY="$key" AREA="$area" INSTANCES="$upstreams" \
    CLIENT_CONNECTIONS="$client_connections" CLIENT_POSTS="$client_posts" \
    CLIENT_BURST="$client_burst" POST_SIZE="$post_size" INSTANCE_TIMEOUT="$instance_timeout" \
    >"$dir/morvesk.conf"
  write_nginx_conf "$dir"
  "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" 2>>"$dir/nginx-error.log" &
  started+=($!)
}

# True once something accepts connections on address port.
accepts() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# True once every instance of the machine in dir has logged that it listens.
instances_listen() {  # dir
  local i
  for ((i = 1; i <= instances; i++)); do
    grep -qs 'listening on' "$1/instance-$i.log" || return 1
  done
}

# Waits until the machine in dir answers on address; prints its logs otherwise.
machine_ready() {  # pid dir address
  wait_until "$1" 100 accepts "$3" "$port" && wait_until "$1" 100 instances_listen "$2" && return
  echo "the playlist service did not start; logs in $2:" >&2
  tail -n 5 "$2"/nginx-error.log "$2"/instance-*.log >&2 || true
  return 1
}

# The balancer on listen:port in front of the given machine addresses.
start_balancer() {  # listen address...
  local bind=$1 machines="" m=0 address
  shift
  for address; do
    machines+="    server machine-$((++m)) $address:$port"$'\n'
  done
  fill_template "$root/deploy/haproxy/morvesk.cfg.template" LISTEN="$bind:$port" CA="$ca" \
    SERVER_NAME="$server_name" MACHINES="$machines" SOURCE_CONNECTIONS="$source_connections" \
    >"$work/haproxy.cfg"
  [[ $(id -u) != 0 ]] || printf 'global\n    user %s\n    group %s\n' $workers >>"$work/haproxy.cfg"
  "$haproxy_bin" -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
  started+=($!)
  echo "$!" >"$work/haproxy.pid"
}
