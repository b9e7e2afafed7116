#!/usr/bin/env bash
# The service under load as it is deployed (scripts/serve.sh: nginx and two
# instances), with bench/service_load: protocol runs against static-only runs,
# then the CPU time per run of nginx, the instances and the load generator in
# each, and, with perf installed, where the instances spent theirs; then the
# protocol runs with every instance scraped every second beside runs without
# (goal: at most 2 % fewer runs/s). Then the same runs through the balancer
# in front of two such machines.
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
all_from_loopback=(--client-connections 20000 --client-posts 100000r/s --client-burst 100000
  --source-connections 20000)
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

# CPU clock ticks (user and system) of the given processes.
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
# nginx's, the instances' and the balancer's CPU ticks, in that order.
sample_cpu() { echo "$(cpu_of $nginx) $(cpu_of $instances) $(cpu_of $balancer)"; }
# One line of CPU milliseconds per run (or per what) between two samples.
cpu_per_run() {  # what before after runs
  awk -v phase="$1" -v before="$2" -v after="$3" -v runs="$4" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    split(before, b, " "); split(after, a, " "); split("nginx instances balancer", name, " ")
    line = ""
    for (i = 1; i <= 3; i++) {
      if (i == 3 && a[3] == 0) continue  # no balancer
      line = line (line == "" ? "" : ", ") \
        sprintf("%s %.2f ms", name[i], runs ? (a[i] - b[i]) * 1000 / hz / runs : 0)
    }
    print "CPU per " phase ": " line
  }'
}

# The generator against the layout in work/NAME, with its options: its
# figures (its own CPU per run among them), then what nginx, the instances
# and the balancer spent per run in each phase, read from /proc whenever the
# generator prints a phase's figures.
measure() {  # name generator-option...
  local name=$1 out=$work/$1.figures generator before after phase runs
  local tries=$(((3 * seconds + 120) * 10))
  shift
  nginx=$(nginx_pids "$name") instances=$(instance_pids "$name")
  balancer=$(cat "$work/$name/haproxy.pid" 2>/dev/null || true)
  "$build/bench/service_load" --url "$main_host" --ca "$ca" --protect-key-file "$work/protect.key" \
    --clients "$clients" --seconds "$seconds" "$@" >"$out" &
  generator=$!
  wait_until "$generator" "$tries" grep -q ' files per run$' "$out" || true
  before=$(sample_cpu)
  for phase in protocol static-only; do
    wait_until "$generator" "$tries" grep -q "^$phase " "$out" || true
    after=$(sample_cpu)
    runs=$(awk -v phase="$phase" '$1 == phase { print $11 }' "$out")
    cpu_per_run "$phase run" "$before" "$after" "${runs:-0}"
    before=$after
  done >"$out.cpu"
  wait "$generator" || status=$?
  cat "$out" "$out.cpu"
}

record=()
if command -v perf >/dev/null && perf record -q -o /dev/null true 2>/dev/null; then
  record=(perf record -q -g -o "$work/perf.data" -p "$(instance_pids serve | paste -sd,)")
  "${record[@]}" 2>/dev/null &
  perf_pid=$!
fi
echo "one machine:"
measure serve
if ((${#record[@]})); then
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  echo "instances' CPU by function (perf, self time, top 12):"
  perf report -q --stdio -i "$work/perf.data" --no-children --sort dso,symbol -g none 2>/dev/null |
    awk '/%/ { printf "  %-7s %s\n", $1, substr($0, index($0, $4)) }' | cut -c1-100 | sed 's/ *- *- *$//' | head -n 12 || true  # head leaves the others to SIGPIPE
fi

# What Prometheus's scrapes cost the protocol runs: every instance scraped
# every second through nginx's admin listener, beside runs without, three
# of each by turns, so that a drift of the machine meets both alike.
admin=https://localhost:$(($(cached "$build" MORVESK_TEST_PORT) + MORVESK_OFFSET_ADMIN))
scrape_instances() {
  local n
  for n in 1 2; do curl -sf --cacert "$ca" -o /dev/null "$admin/morvesk/metrics/$n" || return; done
}
scrape_every_second() {
  while scrape_instances; do sleep 1; done
  exit 1
}
# What one scrape costs nginx and the instance, over 100 of each instance.
before=$(sample_cpu)
for ((scrape = 0; scrape < 100; scrape++)); do
  scrape_instances || { echo "a scrape of $admin/morvesk/metrics/N failed" >&2; status=1; break; }
done
cpu_per_run scrape "$before" "$(sample_cpu)" 200
protocol_runs_per_second() {
  "$build/bench/service_load" --url "$main_host" --ca "$ca" --protect-key-file "$work/protect.key" \
    --clients "$clients" --seconds "$seconds" --protocol-only | awk '$1 == "protocol" { print $3 }'
}
without=() with=()
for ((turn = 0; turn < 3; turn++)); do
  without+=("$(protocol_runs_per_second)")
  scrape_every_second &
  scraper=$!
  with+=("$(protocol_runs_per_second)")
  # A scraper that ended by itself met a failed scrape.
  if kill "$scraper" 2>/dev/null; then
    wait "$scraper" 2>/dev/null || true
  else
    echo "a scrape of $admin/morvesk/metrics/N failed" >&2
    status=1
  fi
done
echo "scraping every instance every second, protocol runs/s by turns:"
echo "  without: ${without[*]}"
echo "  with:    ${with[*]}"
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
awk -v with="$(median "${with[@]}")" -v without="$(median "${without[@]}")" 'BEGIN {
  ratio = without > 0 ? with / without : 0
  printf "with/without scraping: median runs/s %.3f (goal >= 0.98)\n", ratio
  exit ratio >= 0.98 ? 0 : 1
}' || { echo "service_load: a goal was missed"; status=1; }

# The balancer in front of two machines, each with a copy of the area (one
# generation name on both). All of them share this machine's cores, so this
# shows what the balancer costs, not what a second machine adds.
cp -a "$work/area" "$work/area-2"
start_layout balanced --hosts 2 --ca "$ca" --area "$work/area" --area "$work/area-2"
echo "through the balancer in front of two machines:"
measure balanced --slow 0
exit "${status:-0}"
