# Sourced by the benchmark scripts: runs the local playlist service of a
# build configured with the test settings (tests/settings.env) on a file
# area, and stops it when the script exits.
#   start_local_service BUILD_DIR AREA_DIR WORK_DIR
# Sets main_host (https://localhost:PORT), ca_file and service_pid.

service_pid=
stop_local_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}

start_local_service() {  # build area work
  local build=$1 area=$2 work=$3
  local cache=$build/CMakeCache.txt
  main_host=$(sed -n 's/^MORVESK_MAIN_HOST:[A-Z]*=//p' "$cache")
  ca_file=$(sed -n 's/^MORVESK_CA_BUNDLE:[A-Z]*=//p' "$cache")
  local certs
  certs=$(dirname "$ca_file")
  write_test_key "$work/protect.key"
  "$build/server/morvesk-service" --port "${main_host##*:}" \
    --cert "$certs/server.pem" --key "$certs/server.key" \
    --protect-key-file "$work/protect.key" --files "$area" 2>"$work/service.log" &
  service_pid=$!
  source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wait-until.sh"
  wait_until "$service_pid" 100 grep -q 'listening on' "$work/service.log" && return 0
  echo "the local playlist service did not start:" >&2
  cat "$work/service.log" >&2
  return 1
}
