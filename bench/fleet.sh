# Sourced by the benchmarks that check streams of the local fleet
# (bench/liveness_fleet) once they run inside their network namespace:
# brings up loopback, sets port (the fleet's) and work (a fresh folder,
# removed at exit unless KEEP is set), and stops the fleet at exit.
#   start_fleet BUILD_DIR DELAY_MS STREAMS HOSTS [SEGMENT_FILE AUDIO_FILE]
# starts it on port, writing into work, and returns once it listens.
ip link set lo up
source tests/settings.env
source scripts/wait-until.sh
port=$((MORVESK_TEST_PORT + MORVESK_OFFSET_LIVENESS))
work=$(mktemp -d --tmpdir morvesk_fleet_bench.XXXXXX)
fleet_pid=
stop_fleet() {
  # The killed fleet's status (143) must not become the benchmark's.
  if [ -n "$fleet_pid" ]; then kill "$fleet_pid" 2>/dev/null && { wait "$fleet_pid" 2>/dev/null || true; }; fi
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap stop_fleet EXIT

start_fleet() {
  local build=$1
  shift
  "$build/bench/liveness_fleet" "$port" "$1" "$2" "$3" "$work" "${@:4}" &
  fleet_pid=$!
  wait_until "$fleet_pid" 100 test -e "$work/ready"
}
