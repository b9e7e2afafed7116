#!/usr/bin/env bash
# The service under load as it is deployed (scripts/serve.sh: nginx and two
# instances), with bench/service_load: protocol runs against static-only runs,
# then how the CPU time was shared between nginx, the instances and the load
# generator, and, with perf installed, where the instances spent theirs. Then
# the same runs through the balancer in front of two such machines.
#   bench/service_load.sh BUILD_DIR [CLIENTS] [SECONDS]
# BUILD_DIR: a build configured with the test settings (bench/run.sh makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/settings.env
source scripts/lib.sh
build=$(cd "${1:?usage: service_load.sh BUILD_DIR [CLIENTS] [SECONDS]}" && pwd)
clients=${2:-200}
seconds=${3:-10}
main_host=$(cached "$build" MORVESK_MAIN_HOST)
ca=$(cached "$build" MORVESK_CA_BUNDLE)
cmake --build "$build" --target morvesk-service service_load >/dev/null

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers do not run as root
# Every simulated client comes from loopback: the per-address limits would
# refuse them as one client.
all_from_loopback=(--client-connections 20000 --client-posts 100000r/s --client-burst 100000)
cleanup() {
  stop_serving
  rm -rf "$work"
}
trap cleanup EXIT
scripts/make-sample.sh "$work/files" >/dev/null
"$build/publisher/service/morvesk-service" publish --area "$work/area" "$work/files" >/dev/null
# Runs the layout with the given serve.sh arguments in work/NAME until the next call.
start_layout() {  # name serve.sh-argument...
  local name=$1
  shift
  stop_serving
  serve_test_build "$build" "$work/protect.key" "$work/$name.out" --work "$work/$name" \
    "${all_from_loopback[@]}" "$@"
}
start_layout serve --area "$work/area"

# CPU seconds (user and system, in hundredths) of the given processes.
cpu_of() {
  local pid total=0 fields
  for pid in "$@"; do
    fields=$(cut -d' ' -f14,15 "/proc/$pid/stat" 2>/dev/null) || continue
    total=$((total + ${fields% *} + ${fields#* }))
  done
  echo "$total"
}
instance_pids() { find "$work/$1" -name 'instance-*.pid' -exec cat {} +; }
nginx_pids() {
  local master
  find "$work/$1" -name nginx.pid -exec cat {} + |
    while read -r master; do echo "$master" $(pgrep -P "$master"); done
}
nginx_before=$(cpu_of $(nginx_pids serve)) service_before=$(cpu_of $(instance_pids serve))
record=()
if command -v perf >/dev/null && perf record -q -o /dev/null true 2>/dev/null; then
  record=(perf record -q -g -o "$work/perf.data" -p "$(instance_pids serve | paste -sd,)")
  "${record[@]}" 2>/dev/null &
  perf_pid=$!
fi
echo "one machine:"
/usr/bin/time -f "generator CPU %U user %S system" "$build/bench/service_load" --url "$main_host" \
  --ca "$ca" --protect-key-file "$work/protect.key" --clients "$clients" --seconds "$seconds" 2>"$work/time" || status=$?
nginx_after=$(cpu_of $(nginx_pids serve)) service_after=$(cpu_of $(instance_pids serve))
hz=$(getconf CLK_TCK)
echo "CPU seconds during both phases: nginx $(((nginx_after - nginx_before) / hz)), instances $(((service_after - service_before) / hz)), $(tail -n 1 "$work/time")"
if ((${#record[@]})); then
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  echo "instances' CPU by function (perf, self time, top 12):"
  perf report -q --stdio -i "$work/perf.data" --no-children --sort dso,symbol -g none 2>/dev/null |
    awk '/%/ { printf "  %-7s %s\n", $1, substr($0, index($0, $4)) }' | cut -c1-100 | sed 's/ *- *- *$//' | head -n 12 || true  # head leaves the others to SIGPIPE
fi

# The balancer in front of two machines, each with a copy of the area (one
# generation name on both). All of them share this machine's cores, so this
# shows what the balancer costs, not what a second machine adds.
cp -a "$work/area" "$work/area-2"
start_layout balanced --hosts 2 --ca "$ca" --area "$work/area" --area "$work/area-2"
nginx_before=$(cpu_of $(nginx_pids balanced)) service_before=$(cpu_of $(instance_pids balanced))
balancer_pid=$(cat "$work/balanced/haproxy.pid")
balancer_before=$(cpu_of "$balancer_pid")
echo "through the balancer in front of two machines:"
"$build/bench/service_load" --url "$main_host" --ca "$ca" --protect-key-file "$work/protect.key" \
  --clients "$clients" --seconds "$seconds" --slow 0 || status=$?
balancer_after=$(cpu_of "$balancer_pid")
nginx_after=$(cpu_of $(nginx_pids balanced)) service_after=$(cpu_of $(instance_pids balanced))
echo "CPU seconds during both phases: balancer $(((balancer_after - balancer_before) / hz)), nginx $(((nginx_after - nginx_before) / hz)), instances $(((service_after - service_before) / hz))"
exit "${status:-0}"
