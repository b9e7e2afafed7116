#!/usr/bin/env bash
# Makes a throwaway certificate authority and a server certificate for
# localhost in the given folder (kept when already there). Tests and the demo
# trust only this CA; verification stays on everywhere.
#   scripts/make-certs.sh DIR
set -euo pipefail
dir=${1:?usage: make-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"

# Wine matches no IP-address names, hence DNS:127.0.0.1 beside the IP entry.
san="subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:127.0.0.1"

make_ca() {  # name
  [ -s "$1.pem" ] && return
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=morvesk $1" -keyout "$1.key" -out "$1.pem" 2>/dev/null
}

make_server() {  # name ca san
  [ -s "$1.pem" ] && return
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -days 825 -sha256 -extfile <(printf '%s\n' "$3") -out "$1.pem" 2>/dev/null
  rm -f "$1.csr"
}

# x509 -req cannot date a certificate in the past; a throwaway openssl ca can.
make_expired() {  # name ca san
  [ -s "$1.pem" ] && return
  local db
  db=$(mktemp -d)
  touch "$db/index.txt"
  printf '%s\n' "[ca]" "default_ca = expired" "[expired]" \
    "database = $db/index.txt" "new_certs_dir = $db" "rand_serial = yes" \
    "default_md = sha256" "policy = any" "x509_extensions = ext" \
    "[any]" "commonName = supplied" "[ext]" "$3" >"$db/ca.cnf"
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout "$1.key" -out "$db/req.csr" 2>/dev/null
  openssl ca -batch -notext -config "$db/ca.cnf" -cert "$2.pem" -keyfile "$2.key" \
    -startdate 20200101000000Z -enddate 20210101000000Z \
    -in "$db/req.csr" -out "$1.pem" 2>/dev/null
  rm -rf "$db"
}

make_ca ca
make_server server ca "$san"
# For the certificate tests: a server certificate from a CA nobody trusts,
# and one from the trusted CA that names another host.
make_ca other-ca
make_server other-server other-ca "$san"
make_server wrong-host ca "subjectAltName=DNS:wrong.example"
# And one from the trusted CA for the right host that expired long ago.
make_expired expired ca "$san"
chmod 600 ./*.key
