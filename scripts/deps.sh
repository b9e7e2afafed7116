#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: apt-get
# skips what is already there, and the package index is refreshed only when a
# package is actually missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl ca-certificates curl
  nlohmann-json3-dev libutfcpp-dev libcpp-httplib-dev libisal-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libarchive-tools time procps iproute2 tmux locales
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64
  clang libclang-rt-14-dev clang-format
  nginx haproxy
  libicu-dev libarchive-dev libcli11-dev
  libfcgi-bin
  rsync strace mount e2fsprogs
  osslsigncode lintian
  help2man
  # The figures of the instances and the aggregator: prometheus-cpp's text
  # format; for the tests Prometheus and promtool, node_exporter, headless
  # Chromium and getfacl.
  prometheus-cpp-dev prometheus prometheus-node-exporter chromium acl
)
# libfcgi-bin only for cgi-fcgi, a FastCGI client of another make that
# tests/package posts to an instance with; the instances read and write
# their FastCGI records themselves.
# npm fetches the archiver the Wine suites unpack with (scripts/fetch-7za.sh);
# a Node.js installed from elsewhere brings its own.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
