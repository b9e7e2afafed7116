#!/usr/bin/env bash
# Debian's Chromium, headless, for the status page's tests and benchmark: a
# new empty profile each time, none of Chromium's own calls out (background
# networking, component updates, sync), and at most 60 s. As root, where
# Chromium's sandbox cannot start, it runs with --no-sandbox and in a network
# namespace of its own, so nothing can leave the machine.
#   scripts/headless-chromium.sh CHROMIUM_OPTIONS... URL
set -euo pipefail
profile=$(mktemp -d --tmpdir morvesk_chromium.XXXXXX)
trap 'rm -rf "$profile"' EXIT
options=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$profile")
wrap=()
if [ "$(id -u)" = 0 ]; then
  options+=(--no-sandbox)
  wrap=(unshare -n)
fi
timeout 60 "${wrap[@]}" /usr/bin/chromium "${options[@]}" "$@"
