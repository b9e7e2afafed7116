#!/usr/bin/env bash
# Signs a Windows program with the publisher's code-signing certificate
# (Authenticode, SHA-256, through osslsigncode) and verifies the signature.
#   scripts/sign-exe.sh (--cert CERT --key KEY | --pkcs12 FILE) [--password-file FILE]
#     [--timestamp URL] [--ca FILE] IN OUT
# CERT is the certificate chain (PEM or DER), KEY its private key; a key or a
# PKCS#12 file under a password takes the password from FILE, never from a
# command line. --timestamp asks an RFC 3161 time-stamping service to
# countersign, so the signature outlives the certificate. --ca is what the
# signature is verified against (default: the system's authorities). OUT is
# written only when the signature verifies.
set -euo pipefail
usage() { sed -n '4,5p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
signer=() password=() timestamp=() ca=/etc/ssl/certs/ca-certificates.crt
while (($# > 2)); do
  case $1 in
    --cert) signer+=(-certs "$2") ;;
    --key) signer+=(-key "$2") ;;
    --pkcs12) signer+=(-pkcs12 "$2") ;;
    --password-file) password=(-readpass "$2") ;;
    --timestamp) timestamp=(-ts "$2") ;;
    --ca) ca=$2 ;;
    *) usage ;;
  esac
  shift 2
done
(($# == 2 && ${#signer[@]} > 0)) || usage
in=$1 out=$2
command -v osslsigncode >/dev/null || { echo "osslsigncode is missing: run scripts/deps.sh" >&2; exit 1; }

# osslsigncode writes only a file that is not there yet.
work=$(mktemp -d "$(dirname "$out")/.signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
signed=$work/signed.exe
osslsigncode sign "${signer[@]}" "${password[@]}" -h sha256 -n morvesk "${timestamp[@]}" \
  -in "$in" -out "$signed" >/dev/null
# With a timestamp, its authority is checked against the same bundle.
tsa=()
((${#timestamp[@]})) && tsa=(-TSA-CAfile "$ca")
if ! report=$(osslsigncode verify -CAfile "$ca" "${tsa[@]}" -in "$signed" 2>&1); then
  echo "the signature of $in does not verify against $ca:" >&2
  echo "$report" >&2
  exit 1
fi
mv "$signed" "$out"
