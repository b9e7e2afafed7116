#!/usr/bin/env bash
# The balancer's alert against what HAProxy's own exporter really writes:
# the template's balancer in front of two machines where nothing listens,
# the template's exporter scraped once both are out, and that scrape handed
# to promtool as the series of a rules test in which the alert must fire for
# both.
#   balancer_exporter.sh CERT_DIR TEST_PORT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/settings.env"
source "$root/scripts/lib.sh"
certs=${1:?usage: balancer_exporter.sh CERT_DIR TEST_PORT}
base=$((${2:?usage: balancer_exporter.sh CERT_DIR TEST_PORT} + MORVESK_OFFSET_BALANCER_EXPORTER))
stats=$base listen=$((base + 1)) machine1=$((base + 2)) machine2=$((base + 3))

work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fill_template "$root/deploy/haproxy/morvesk.cfg.template" LISTEN="127.0.0.1:$listen" \
  CA="$certs/ca.pem" SERVER_NAME=localhost SOURCE_CONNECTIONS=64 STATS_LISTEN="127.0.0.1:$stats" \
  MACHINES=$'    server web1 127.0.0.1:'"$machine1"$'\n    server web2 127.0.0.1:'"$machine2" \
  >"$work/haproxy.cfg"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pid=$!

both_out() {
  curl -sf "http://127.0.0.1:$stats/metrics" >"$work/metrics" &&
    [ "$(grep -cE '^haproxy_server_status\{proxy="morvesk_machines",server="web[12]",state="DOWN"\} 1$' \
      "$work/metrics")" = 2 ]
}
wait_until "$pid" 150 both_out || { cat "$work/haproxy.log" >&2; fail "the machines never went down"; }

# Every server status sample, held for five minutes, with the labels a
# scrape by the example configuration adds.
series=$(awk '/^haproxy_server_status\{/ {
  printf "      - series: '\''%s,job=\"morvesk-balancer\",instance=\"balancer\"}'\''\n", substr($1, 1, length($1) - 1)
  printf "        values: '\''%sx5'\''\n", $2
}' "$work/metrics")
expected() {  # server
  printf '          - exp_labels: {severity: warning, job: morvesk-balancer, instance: balancer, proxy: morvesk_machines, server: %s}\n' "$1"
  printf '            exp_annotations: {summary: "Machine %s is out of the balancer", description: "HAProxy (balancer) has sent no new connections to %s for a minute or more."}\n' "$1" "$1"
}
cat >"$work/test.yml" <<TEST
rule_files: ["$root/deploy/prometheus/morvesk.rules.yml"]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
$series
    alert_rule_test:
      - eval_time: 3m
        alertname: MorveskMachineOutOfBalancer
        exp_alerts:
$(expected web1)
$(expected web2)
TEST
promtool test rules "$work/test.yml"
