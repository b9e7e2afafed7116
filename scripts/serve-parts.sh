# shellcheck shell=bash
# The pieces scripts/serve.sh is made of, sourced by it alone: one machine of
# the playlist service (nginx in front of restarted instances) and the
# balancer, each filled in from the templates under deploy/. Every value
# comes as an argument. Every process is started as a background job of the
# calling shell, so `jobs -p` lists what there is to stop, and $! is the last
# one a function started.
deploy_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../deploy" && pwd)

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

# The workers read the area and write their temporary files in the work folder.
check_worker_access() {  # user folder...
  local user=$1 folder
  shift
  for folder in "$@"; do
    worker_can_open "$user" "$folder" ||
      fail "nginx's workers run as $user, who cannot open $folder: make it and the folders above it readable and searchable by $user (chmod o+rx)"
  done
}

# One instance, started again whenever it ends, until stopped: after the
# pause the systemd unit makes too (deploy/systemd/restart-pause), which
# grows while starts keep failing and never gives up. Everything runs in the
# background and is waited for, so a stop is never held up by a pause.
run_instance() {  # log pidfile command...
  local log=$1 pidfile=$2 child=""
  shift 2
  trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; wait; exit 0' TERM
  while true; do
    "$deploy_dir/systemd/restart-pause" "${pidfile%.pid}.restarts" &
    child=$!
    wait "$child" || true
    "$@" 2>>"$log" &
    child=$!
    echo "$child" >"$pidfile"
    wait "$child" || true
  done
}

# count instances of command, each given --fastcgi dir/instance-N.sock.
start_instances() {  # dir count command...
  local dir=$1 count=$2 i
  shift 2
  for ((i = 1; i <= count; i++)); do
    # A log of an earlier run in the same work folder would look ready at
    # once, and its restarts would count against this one.
    : >"$dir/instance-$i.log"
    rm -f "$dir/instance-$i.restarts"
    run_instance "$dir/instance-$i.log" "$dir/instance-$i.pid" \
      "$@" --fastcgi "$dir/instance-$i.sock" &
  done
}

# The nginx template's @INSTANCES@ for them.
instance_servers() {  # dir count
  local i
  for ((i = 1; i <= $2; i++)); do
    printf 'server "unix:%s/instance-%d.sock" max_fails=1 fail_timeout=2s; ' "$1" "$i"
  done
}

# nginx's own configuration around the service's part, every path quoted.
write_nginx_conf() {  # dir workers
  cat >"$1/nginx.conf" <<CONF
user $2;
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

# nginx with its files in dir, the deploy template filled in with the
# NAME=VALUE pairs, its workers running as workers ("user group").
start_nginx() {  # nginx dir workers NAME=VALUE...
  local nginx=$1 dir=$2 workers=$3
  shift 3
  mkdir -p "$dir/nginx-temp"
  fill_template "$deploy_dir/nginx/morvesk.conf.template" "$@" >"$dir/morvesk.conf"
  write_nginx_conf "$dir" "$workers"
  "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/nginx-error.log" 2>>"$dir/nginx-error.log" &
}

# True once something accepts connections on address port.
accepts() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# True once each of the count instances in dir has logged that it listens.
instances_listen() {  # dir count
  local i
  for ((i = 1; i <= $2; i++)); do
    grep -qs 'listening on' "$1/instance-$i.log" || return 1
  done
}

# Waits until the machine in dir answers on address:port and its count
# instances listen; prints its logs otherwise.
machine_ready() {  # pid dir address port count
  wait_until "$1" 100 accepts "$3" "$4" && wait_until "$1" 100 instances_listen "$2" "$5" &&
    return
  echo "the playlist service did not start; logs in $2:" >&2
  tail -n 5 "$2"/nginx-error.log "$2"/instance-*.log >&2 || true
  return 1
}

# The balancer template's @MACHINES@ for nginx on port at each address.
balancer_servers() {  # port address...
  local port=$1 m=0 address
  shift
  for address; do
    printf '    server machine-%d %s:%s\n' "$((++m))" "$address" "$port"
  done
}

# The balancer, its files in dir, the deploy template filled in with the
# NAME=VALUE pairs; run as workers ("user group") when started by root.
start_balancer() {  # haproxy dir workers NAME=VALUE...
  local haproxy=$1 dir=$2 workers=$3
  shift 3
  fill_template "$deploy_dir/haproxy/morvesk.cfg.template" "$@" >"$dir/haproxy.cfg"
  [[ $(id -u) != 0 ]] || printf 'global\n    user %s\n    group %s\n' $workers >>"$dir/haproxy.cfg"
  "$haproxy" -db -f "$dir/haproxy.cfg" >"$dir/haproxy.log" 2>&1 &
  echo "$!" >"$dir/haproxy.pid"
}
