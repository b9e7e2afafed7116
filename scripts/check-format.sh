#!/usr/bin/env bash
# Checks every C and C++ source and header of the checkout, the Windows ones
# included, against .clang-format, and fails naming each file that differs.
# Build folders are left out (git ignores them), and so are vendored folders
# and CMake's header templates (.h.in: clang-format would split their
# @NAME@ placeholders). --fix formats those files in place instead.
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# == 0 || $* == --fix ]] || { echo "usage: scripts/check-format.sh [--fix]" >&2; exit 2; }
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/deps.sh" >&2; exit 1; }

# Tracked files and new ones git does not ignore; a deleted one is gone.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!*third_party/*' ':!*vendor/*' | sort -u |
  while IFS= read -r file; do [ ! -f "$file" ] || echo "$file"; done)
((${#files[@]})) || { echo "no C or C++ file found: is this a git checkout?" >&2; exit 1; }

if [[ $* == --fix ]]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
# One warning per file that differs. An error (a .clang-format this
# clang-format cannot read, say) is a failed run, not a clean one; it comes
# once per file, so each line is shown once.
if ! report=$(clang-format --dry-run --ferror-limit=1 --style=file "${files[@]}" 2>&1); then
  awk '!seen[$0]++' <<<"$report" | head -n 20 >&2
  exit 1
fi
differing=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' \
  <<<"$report")
[ -n "$differing" ] || exit 0
echo "not formatted as .clang-format says (scripts/check-format.sh --fix formats them):" >&2
sed 's/^/  /' <<<"$differing" >&2
exit 1
