#!/usr/bin/env bash
# The aggregator's status page for 30 runs of STREAMS streams
# (bench/status_page_state.cpp) in headless Chromium: the time from asking
# for the page to having it laid out, taken by a page that holds it in a
# frame, the median of 5 loads, with the browser's whole run beside it.
# Exits with 1 when the page takes 1 s or more.
#   bench/status_page.sh BUILD_DIR [STREAMS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: status_page.sh BUILD_DIR [STREAMS]}" && pwd)
streams=${2:-10000}
work=$(mktemp -d --tmpdir morvesk_status_page.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

"$build/bench/status_page_state" "$work" "$streams"
# Reading the frame's layout (offsetHeight) makes Chromium lay it out there
# and then; the holder's own load waits for the frame, so --dump-dom sees it.
cat >"$work/holder.html" <<'HTML'
<!DOCTYPE html>
<html><body><p id="took">none</p>
<script>
const start = performance.now();
const frame = document.createElement("iframe");
frame.style.width = "1200px";
frame.style.height = "900px";
frame.onload = () => {
  const height = frame.contentDocument.body.offsetHeight;
  document.getElementById("took").textContent = height > 0 ? performance.now() - start : "blank";
};
frame.src = "status.html";
document.body.appendChild(frame);
</script></body></html>
HTML

page_ms=() browser_ms=()
for _ in 1 2 3 4 5; do
  begin=$(date +%s%N)
  dom=$(scripts/headless-chromium.sh --allow-file-access-from-files --dump-dom \
    "file://$work/holder.html" 2>/dev/null)
  browser_ms+=($((($(date +%s%N) - begin) / 1000000)))
  took=$(sed -n 's/.*<p id="took">\([0-9.]*\)<\/p>.*/\1/p' <<<"$dom")
  [ -n "$took" ] || { echo "status page: not laid out: $(grep -o '<p id="took">[^<]*' <<<"$dom")" >&2; exit 1; }
  page_ms+=("$took")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
page=$(median "${page_ms[@]}")
browser=$(median "${browser_ms[@]}")
bytes=$(stat -c %s "$work/status.html")
awk -v page="$page" -v browser="$browser" -v bytes="$bytes" -v streams="$streams" 'BEGIN {
  printf "status page: 30 runs of %d streams, %.0f KiB, laid out in %.0f ms (median of 5; the whole headless browser %d ms), goal under 1000 ms\n",
    streams, bytes / 1024, page, browser
  exit page < 1000 ? 0 : 1
}'
