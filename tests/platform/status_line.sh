#!/usr/bin/env bash
# A status line wider than the console must not wrap: a wrapped one leaves a
# line behind at every redraw. Runs status-line in a real terminal (tmux) 32
# columns wide and compares the whole screen afterwards.
#   status_line.sh STATUS_LINE_BINARY
set -euo pipefail
binary=${1:?usage: status_line.sh STATUS_LINE_BINARY}
socket=morvesk-status-$$
tmux_run() { LANG=C.UTF-8 tmux -u -L "$socket" -f /dev/null "$@"; }
trap 'tmux_run kill-server 2>/dev/null || true' EXIT

tmux_run new-session -d -x 32 -y 6 "$binary; echo end; sleep 30"
screen=""
for _ in $(seq 100); do
  screen=$(tmux_run capture-pane -p)
  [[ $screen == *end* ]] && break
  sleep 0.1
done
expected=$'ширина 32\nend'
if [[ $screen != "$expected" ]]; then
  printf 'screen differs; expected:\n%s\ngot:\n%s\n' "$expected" "$screen" >&2
  exit 1
fi
