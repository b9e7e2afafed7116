# shellcheck shell=bash disable=SC2034  # sets variables for its caller
# Sourced by the download benchmarks, after tests/settings.env: a random
# playlist published as content.m3u and served as it is deployed
# (scripts/serve.sh: nginx on the deploy/ template in front of two
# instances) for a build configured with the test settings. Everything lives
# in work, a temporary folder; at exit the service stops and work is removed
# (kept when KEEP_WORK is set).
#   serve_random_playlist BUILD_DIR SIZE_MIB
# Sets main_host, ca_file, published (the served file) and url (its address).
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers do not run as root
cleanup() {
  stop_serving
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

serve_random_playlist() {  # build size_mib
  local build=$1 generation
  main_host=$(cached "$build" MORVESK_MAIN_HOST)
  ca_file=$(cached "$build" MORVESK_CA_BUNDLE)
  mkdir "$work/files"
  head -c "$2M" /dev/urandom >"$work/files/content.m3u"
  generation=$("$build/publisher/service/morvesk-service" publish --area "$work/area" "$work/files" |
    sed -n 's/^published //p')
  rm -r "$work/files"  # the published copy is the one compared
  published=$work/area/$generation/content.m3u
  url=$main_host/morvesk/$generation/content.m3u
  serve_test_build "$build" "$work/protect.key" "$work/serve.out" --area "$work/area" \
    --work "$work/serve"
}
