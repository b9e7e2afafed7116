# shellcheck shell=bash
# The shell pieces the scripts share, sourced by each that needs them: a
# configured build's settings, the test build's configuration, checks that go
# on past a failure, the served layout (scripts/serve.sh) started in the
# background, the deploy templates filled in, and where nginx's workers can
# read. The pieces that write the test key need tests/settings.env sourced as
# well. What serve.sh alone is made of is in scripts/serve-parts.sh.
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
