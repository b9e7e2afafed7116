#!/usr/bin/env bash
# Builds the Debian package of the publisher's side, morvesk-server
# (cmake/Package.cmake says what goes in), and prints its absolute path.
#   scripts/build-deb.sh             configures build/server itself: the
#                                    package needs none of the program's settings
#   scripts/build-deb.sh BUILD_DIR [cpack options, e.g. -D CPACK_PACKAGE_VERSION=1.0.1]
#                                    from a native build configured already
set -euo pipefail
usage() {
  echo "usage: scripts/build-deb.sh [BUILD_DIR [cpack options, e.g. -D CPACK_PACKAGE_VERSION=1.0.1]]" >&2
  exit 2
}
# A command's output only when it fails.
quietly() {
  local output
  output=$("$@" 2>&1) || { printf '%s\n' "$output" >&2; return 1; }
}

tree=$(cd "$(dirname "$0")/.." && pwd)
if (($# == 0)); then
  build=$tree/build/server
  quietly cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVESK_PROGRAM=OFF
else
  [[ $1 != -* ]] || usage
  build=$(realpath -m "$1")
  shift
  if [ ! -f "$build/CPackConfig.cmake" ]; then
    echo "build-deb.sh: $build is not a configured build folder. Run scripts/build-deb.sh" \
      "without arguments, and it configures build/server itself." >&2
    exit 2
  fi
fi
quietly cmake --build "$build" --target morvesk-service morvesk-aggregate \
  morvesk_package_changelog morvesk_package_manuals
rm -rf "$build/_CPack_Packages"
report=$(cd "$build" && cpack --config CPackConfig.cmake "$@")
sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$report"
