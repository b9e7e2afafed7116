#!/usr/bin/env bash
# A program's manual page, made from its own --help (help2man) and that of
# each command given, so that it cannot drift from them; written gzipped
# without a time stamp, as Debian wants it.
#   scripts/make-man.sh PROGRAM VERSION WHATIS OUT.1.gz ['COMMAND [SUBCOMMAND]']...
set -euo pipefail
(($# >= 4)) || { echo "usage: make-man.sh PROGRAM VERSION WHATIS OUT.1.gz [COMMAND]..." >&2; exit 2; }
program=$1 version=$2 whatis=$3 out=$4
shift 4
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# Each command's help as it prints it, escaped for roff.
commands=()
if (($#)); then
  echo '[COMMANDS]' >"$include"
  commands=(--include="$include")
fi
for command in "$@"; do
  read -ra words <<<"$command"
  printf '.SS "%s"\n.nf\n' "$command"
  "$program" "${words[@]}" --help | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"
  printf '.fi\n'
done >>"$include"

help2man --no-info --version-string="$version" --name="$whatis" "${commands[@]}" "$program" |
  gzip -9n >"$out"
