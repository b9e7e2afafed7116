#!/usr/bin/env bash
# Builds the Debian package of the publisher's side, morvesk-server, from a
# configured native build (cmake/Package.cmake says what goes in).
#   scripts/build-deb.sh BUILD_DIR [cpack options, e.g. -D CPACK_PACKAGE_VERSION=1.0.1]
# Prints the path of BUILD_DIR/package/morvesk-server_VERSION_ARCH.deb.
set -euo pipefail
build=$(realpath "${1:?usage: build-deb.sh BUILD_DIR [cpack options]}")
shift
cmake --build "$build" --target morvesk-service morvesk-aggregate morvesk_package_changelog >/dev/null
rm -rf "$build/_CPack_Packages"
report=$(cd "$build" && cpack --config CPackConfig.cmake "$@")
sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$report"
