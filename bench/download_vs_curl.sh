#!/usr/bin/env bash
# A large playlist downloaded by a normal item-1 run of the client and by
# curl -o from the same local HTTPS server with the same CA, in alternating
# pairs, each under /usr/bin/time -v. nginx serves the file area itself and
# passes the service script on to morvesk-service, as in production, so the
# server is never what is measured. Prints the median of the per-pair wall
# time ratios (target: client / curl <= 1.00) and the peak RSS of both
# (target: the client no higher than curl).
#   bench/download_vs_curl.sh BUILD_DIR [SIZE_MIB] [PAIRS]
# BUILD_DIR: configured with the test settings, morvesk and morvesk-service built.
set -euo pipefail
build=$(cd "${1:?usage: download_vs_curl.sh BUILD_DIR [SIZE_MIB] [PAIRS]}" && pwd)
size_mib=${2:-1024}
pairs=${3:-9}
((pairs >= 1)) || { echo "PAIRS must be at least 1" >&2; exit 1; }
cd "$(dirname "$0")/.."
source tests/settings.env
source scripts/wait-until.sh

cache=$build/CMakeCache.txt
main_host=$(sed -n 's/^MORVESK_MAIN_HOST:[A-Z]*=//p' "$cache")
ca_file=$(sed -n 's/^MORVESK_CA_BUNDLE:[A-Z]*=//p' "$cache")
certs=$(dirname "$ca_file")
port=${main_host##*:}
service_port=$((port + 1))

work=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
  for pid in $nginx_pid $service_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${keep:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
keep=${KEEP_WORK:-}
mkdir "$work/area" "$work/program" "$work/curl" "$work/nginx"
# nginx started by root serves through workers running as nobody.
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$work" "$work/area"
  mkdir "$work/nginx/temp"
  chown nobody "$work/nginx/temp"
else
  mkdir "$work/nginx/temp"
fi
head -c "${size_mib}M" /dev/urandom >"$work/area/content.m3u"

write_test_key "$work/protect.key"
"$build/server/morvesk-service" --port "$service_port" --cert "$certs/server.pem" --key "$certs/server.key" \
  --protect-key-file "$work/protect.key" --files "$work/area" 2>"$work/service.log" &
service_pid=$!
wait_until "$service_pid" 100 grep -qs 'listening on' "$work/service.log" ||
  { echo "morvesk-service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }

# The upstream certificate is verified like any other.
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    # reuseport as the service and the test servers bind: their closed
    # connections on this port would otherwise block the bind.
    listen 127.0.0.1:$port ssl reuseport;
    server_name localhost;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    location = /morvesk/main.php {
      proxy_pass https://127.0.0.1:$service_port;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $ca_file;
      proxy_ssl_name localhost;
    }
    location /morvesk/ {
      alias $work/area/;
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/start.log" &
nginx_pid=$!
wait_until "$nginx_pid" 100 curl -s -o /dev/null --cacert "$ca_file" "$main_host/morvesk/" ||
  { echo "nginx did not start:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
url=$main_host/morvesk/content.m3u

# "wall_seconds peak_rss_kib cpu_seconds" of the last timed command.
measured() {
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 }
    /(User|System) time \(seconds\)/ { cpu += $2 }
    END { print wall, rss, cpu }' "$work/time"
}

run_client() {
  rm -f "$work/program/content.m3u"
  (cd "$work/program" && printf '1\n\n' | /usr/bin/time -v -o "$work/time" "$build/app/morvesk" >"$work/out")
  grep -q 'Все файлы успешно загружены!' "$work/out" || { cat "$work/out" >&2; exit 1; }
}

run_curl() {
  rm -f "$work/curl/content.m3u"
  /usr/bin/time -v -o "$work/time" curl -sS --fail --cacert "$ca_file" -o "$work/curl/content.m3u" "$url"
}

# One untimed pair: the service reads the file's CRC once, the page cache fills.
run_client
run_curl
for pair in $(seq "$pairs"); do
  if ((pair % 2)); then order="client curl"; else order="curl client"; fi
  for who in $order; do
    "run_$who"
    measured >"$work/last.$who"
  done
  paste -d' ' "$work/last.client" "$work/last.curl" >>"$work/pairs"
done
cmp -s "$work/area/content.m3u" "$work/program/content.m3u" || { echo "client copy differs" >&2; exit 1; }

# Columns of pairs: client wall, rss, cpu, then curl wall, rss, cpu.
awk -v s="$size_mib" -v n="$pairs" '
  function median(a, k,   i, j, t) {
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  {
    cw[NR] = $1; kw[NR] = $4; ratio[NR] = $4 > 0 ? $1 / $4 : 0
    cc[NR] = $3; kc[NR] = $6
    if ($2 > cr) cr = $2
    if ($5 > kr) kr = $5
  }
  END {
    mc = median(cw, NR); mk = median(kw, NR)
    printf "download %d MiB, client (item-1 run) wall time, median of %d: %.2f s (%.0f MiB/s)\n", s, n, mc, s / mc
    printf "download %d MiB, curl -o wall time, median of %d: %.2f s (%.0f MiB/s)\n", s, n, mk, s / mk
    printf "download %d MiB, wall-time ratio client / curl, median of %d alternating pairs: %.3f\n", s, n, median(ratio, NR)
    printf "download %d MiB, peak RSS: client %.1f MiB, curl %.1f MiB\n", s, cr / 1024, kr / 1024
    printf "download %d MiB, CPU time (user + system), median of %d: client %.2f s, curl %.2f s\n", s, n, median(cc, NR), median(kc, NR)
  }' "$work/pairs"
