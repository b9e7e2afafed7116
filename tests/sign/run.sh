#!/usr/bin/env bash
# Signing the Windows program as a publisher does (scripts/build-windows.sh
# --dist --sign), with a throwaway code-signing authority made here.
#   tests/sign/run.sh NATIVE_BUILD WINDOWS_BUILD OUT_DIR
# Leaves OUT_DIR/morvesk.exe, signed, and OUT_DIR/known-builds listing only
# that build, for the Wine run. No time-stamping service is contacted.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/settings.env
source scripts/lib.sh
native=$(realpath "${1:?usage: run.sh NATIVE_BUILD WINDOWS_BUILD OUT_DIR}")
windows=$(realpath "${2:?usage: run.sh NATIVE_BUILD WINDOWS_BUILD OUT_DIR}")
out=$(realpath -m "${3:?usage: run.sh NATIVE_BUILD WINDOWS_BUILD OUT_DIR}")
host=$(cached "$windows" MORVESK_MAIN_HOST)
protect_key_file=$(cached "$windows" MORVESK_PROTECT_KEY_FILE)
port=$(cached "$native" MORVESK_TEST_PORT)
unsigned=$windows/program/app/morvesk.exe
cmake --build "$native" --target morvesk-service >/dev/null
service=$native/publisher/service/morvesk-service

rm -rf "$out"
mkdir -p "$out/certs"
certs=$out/certs
(umask 077 && head -c 24 /dev/urandom | base64 >"$certs/password")
make_ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=morvesk test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$certs/$1.key" -out "$certs/$1.pem" 2>/dev/null
}
make_signer() {  # name ca: a code-signing certificate whose key is under the password
  openssl req -newkey rsa:2048 -sha256 -subj "/CN=morvesk test publisher" \
    -passout "file:$certs/password" -keyout "$certs/$1.key" -out "$certs/$1.csr" 2>/dev/null
  openssl x509 -req -in "$certs/$1.csr" -CA "$certs/$2.pem" -CAkey "$certs/$2.key" \
    -CAcreateserial -days 30 -sha256 -out "$certs/$1.pem" 2>/dev/null -extfile <(printf '%s\n' \
    basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning)
}
make_ca ca
make_ca other-ca
make_signer signer ca
make_signer stranger other-ca
# One file cannot serve as both -passin and -passout: openssl reads it once.
cp "$certs/password" "$certs/password-again"
openssl pkcs12 -export -inkey "$certs/signer.key" -passin "file:$certs/password" \
  -in "$certs/signer.pem" -certfile "$certs/ca.pem" -passout "file:$certs/password-again" \
  -out "$certs/signer.p12"

build_signed() {  # dist folder, then the signing options
  local dist=$1
  shift
  scripts/build-windows.sh --dist-dir "$dist" "$@" --key-password-file "$certs/password" \
    "$windows" "$host" "$protect_key_file" >"$dist.out" 2>&1
}
verifies() {  # file ca
  osslsigncode verify -CAfile "$2" -in "$1" >/dev/null 2>&1
}
# Signing rewrites only the header's checksum and certificate entry and
# appends the signature: code and version resource stay byte for byte.
headers_only_changed() {  # signed
  local size changed
  size=$(stat -c %s "$unsigned")
  changed=$(cmp -l "$unsigned" <(head -c "$size" "$1") | awk '$1 > 512 || ++n > 12' | wc -l)
  [ "$changed" -eq 0 ] && [ "$(stat -c %s "$1")" -gt "$size" ]
}
# The line build-windows.sh prints is the one the service's command writes.
listed_as_printed() {  # dist
  rm -f "$1.known"
  "$service" known-builds add --file "$1.known" "$1/morvesk.exe" >/dev/null &&
    grep -qxF "known build: $(cat "$1.known")" "$1.out"
}
tamper() {  # signed: one bit of the byte in the middle turned into $1.tampered
  local middle byte
  middle=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$middle" -N1 "$1" | tr -d ' ')
  cp "$1" "$1.tampered"
  # shellcheck disable=SC2059  # the format is the one byte
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$1.tampered" bs=1 seek="$middle" \
    conv=notrunc status=none
  ! cmp -s "$1" "$1.tampered"
}
failed_without_output() {  # dist, then the signing options
  local dist=$1
  shift
  ! build_signed "$dist" "$@" && [ ! -e "$dist/morvesk.exe" ]
}

for form in pem pkcs12; do
  dist=$out/$form
  signing=(--sign "$certs/signer.pem" "$certs/signer.key")
  [ $form = pkcs12 ] && signing=(--sign-pkcs12 "$certs/signer.p12")
  check "$form: build-windows.sh signs and verifies" build_signed "$dist" "${signing[@]}" \
    --sign-ca "$certs/ca.pem"
  check "$form: the signature verifies against the authority" verifies "$dist/morvesk.exe" "$certs/ca.pem"
  check "$form: not against another authority" not verifies "$dist/morvesk.exe" "$certs/other-ca.pem"
  check "$form: only the headers changed" headers_only_changed "$dist/morvesk.exe"
  check "$form: the printed known build is the listed one" listed_as_printed "$dist"
done
check "one byte of the signed program changed" tamper "$out/pem/morvesk.exe"
check "a tampered byte fails verification" not verifies "$out/pem/morvesk.exe.tampered" "$certs/ca.pem"
check "a certificate of another authority is refused, nothing written" failed_without_output \
  "$out/stranger" --sign "$certs/stranger.pem" "$certs/stranger.key" --sign-ca "$certs/ca.pem"
# A closed loopback port: the failed timestamp fails the signing.
check "a time-stamping failure is refused, nothing written" failed_without_output \
  "$out/timestamp" --sign "$certs/signer.pem" "$certs/signer.key" --sign-ca "$certs/ca.pem" \
  --timestamp "http://127.0.0.1:$((port + MORVESK_OFFSET_TIMESTAMP))/"

cp "$out/pem/morvesk.exe" "$out/morvesk.exe"
rm -f "$out/known-builds"
"$service" known-builds add --file "$out/known-builds" "$out/morvesk.exe" >/dev/null
checks_done "signing checks"
