#!/usr/bin/env bash
# The Debian package of the publisher's side: built from the tree
# (scripts/build-deb.sh), checked by lintian, then installed, upgraded to a
# second version and purged inside a throwaway root (dpkg --root, maintainer
# scripts run from outside it with DPKG_ROOT set), never in this machine's own.
#   tests/package/run.sh NATIVE_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/settings.env
source scripts/lib.sh
build=$(realpath "${1:?usage: run.sh NATIVE_BUILD}")
first=$(scripts/build-deb.sh "$build")
version=$(dpkg-deb -f "$first" Version)
second=$(scripts/build-deb.sh "$build" -D CPACK_PACKAGE_VERSION="$version.1")

root=$(mktemp -d "$build/package-root.XXXXXX")
trap 'rm -rf "$root" "$root.log" "$root.accounts" "$root.service" "$root.server-build"*' EXIT

# What the publisher would type: a build folder that is not there yet, and help.
says_what_to_do() {
  local said
  said=$(scripts/build-deb.sh "$@" 2>&1) && return 1
  [[ $said == *"without arguments, and it configures build/server itself."* ||
     $said == "usage: scripts/build-deb.sh [BUILD_DIR"* ]] || { echo "$said" >&2; return 1; }
}
check "build-deb.sh on a folder not configured says what to do" says_what_to_do "$root/build"
check "build-deb.sh --help shows its usage" says_what_to_do --help
# The package holds neither the service address nor the protection key.
configures_without_program_settings() {
  local dir=$root.server-build
  cmake -S . -B "$dir" -G Ninja -DMORVESK_PROGRAM=OFF >"$dir.log" 2>&1 || { cat "$dir.log" >&2; return 1; }
  ninja -C "$dir" -t targets all >"$dir.targets"
  grep -q '^publisher/service/morvesk-service:' "$dir.targets" &&
    grep -q '^publisher/aggregator/morvesk-aggregate:' "$dir.targets" &&
    grep -q '^morvesk_package_changelog:' "$dir.targets" &&
    not grep -q '^program/' "$dir.targets"
}
check "the package configures without the program's settings" configures_without_program_settings
mkdir -p "$root"/etc "$root"/srv "$root"/var/log "$root"/var/lib/dpkg/{info,updates,triggers}
touch "$root"/var/lib/dpkg/{status,available}
printf '%s\n' 'root:x:0:0:root:/root:/bin/bash' >"$root/etc/passwd"
printf '%s\n' 'root:x:0:' >"$root/etc/group"
printf '%s\n' 'root:*:20000:0:99999:7:::' >"$root/etc/shadow"
printf '%s\n' 'root:*::' >"$root/etc/gshadow"
# The libraries the binaries link are this machine's, not the throwaway
# root's. dpkg's words are shown when it fails.
dpkg_root() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless --force-depends \
    "$@" >"$root.log" 2>&1 ||
    { cat "$root.log" >&2; return 1; }
}

installed_version() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Status} ${Version}' morvesk-server 2>/dev/null; }
entry_id() { awk -F: -v name="$2" '$1 == name { print $3 }' "$root/etc/$1"; }
# mode, owner and group of a path in the root, by the root's own ids
has_mode() {  # path mode user group
  local expected actual
  expected="$2 $(entry_id passwd "$3"):$(entry_id group "$4")"
  actual=$(stat -c '%a %u:%g' "$root$1")
  [ "$actual" = "$expected" ] || { echo "$1: $actual, not $expected" >&2; return 1; }
}
answers_help() {  # binary
  "$root/usr/bin/$1" --help | grep -q "^usage: $1 "
}
# Every program a unit starts is in the package.
units_start_packaged_programs() {
  local unit program
  for unit in "$root"/lib/systemd/system/morvesk-*; do
    program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
    [ -n "$program" ] || continue
    [ -x "$root$program" ] || { echo "$unit starts $program, which is not installed" >&2; return 1; }
  done
}
same_as() { cmp -s "$1" "$2"; }
# The unit's command line for an instance, its paths moved into the root and
# its options from the root's /etc/default file, as systemd reads it.
unit_command() {  # instance
  local line word parts words=() options
  line=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$root/lib/systemd/system/morvesk-service@.service" |
    sed -n 's/^ExecStart=//p')
  # shellcheck disable=SC1091  # the package's own file, in the root
  options=$(set +u && source "$root/etc/default/morvesk-service" && echo "${MORVESK_SERVICE_OPTIONS:-}")
  line=${line//%i/$1}
  line=${line//\$MORVESK_SERVICE_OPTIONS/$options}
  read -ra parts <<<"$line"
  for word in "${parts[@]}"; do
    [[ $word == /* ]] && word=$root$word
    words+=("$word")
  done
  printf '%s\n' "${words[@]}"
}
# With the publisher's protection key in place, an instance started as its
# unit starts it (in the folder systemd makes for it) reads the package's key
# secret and area and answers a FastCGI post as nginx sends it.
unit_instance_answers() {
  local socket pid instance answer=""
  socket=$root/run/morvesk-service/1.sock
  write_test_key "$root/etc/morvesk/protect.key"
  mkdir -p "$root/run/morvesk-service"
  mapfile -t instance < <(unit_command 1)
  "${instance[@]}" 2>"$root.service" &
  pid=$!
  wait_until "$pid" 300 grep -qs "listening on fastcgi:$socket" "$root.service" &&
    answer=$(printf 'type=x' | REQUEST_METHOD=POST SCRIPT_NAME=/morvesk/main.php CONTENT_LENGTH=6 \
      timeout 10 cgi-fcgi -bind -connect "$socket")
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$root/run"  # systemd's, not the package's
  [[ $answer == "Status: 200 OK"*"<response>"*"</response>" ]] || { cat "$root.service" >&2; return 1; }
}
# What is left in the root besides dpkg's database and the account files.
left_over() {
  (cd "$root" && find . -mindepth 1 \
    -not -path './var/lib/dpkg*' -not -path './etc/passwd*' -not -path './etc/group*' \
    -not -path './etc/shadow*' -not -path './etc/gshadow*' -not -path './var/log*' -not -path ./var/lib -not -path ./var \
    -not -path ./etc -not -path ./srv | sort | tr '\n' ' ')
}

cat /etc/passwd /etc/group >"$root.accounts"
check "lintian reports no error" lintian --fail-on error "$first"

check "installs" dpkg_root -i "$first"
check "is installed at the first version" test "$(installed_version)" = "install ok installed $version"
check "morvesk-service answers --help" answers_help morvesk-service
check "morvesk-aggregate answers --help" answers_help morvesk-aggregate
check "the units start the packaged programs" units_start_packaged_programs
check "one morvesk system user" test "$(grep -c '^morvesk:' "$root/etc/passwd")" = 1
check "this machine's own accounts untouched" same_as "$root.accounts" <(cat /etc/passwd /etc/group)
check "/etc/morvesk" has_mode /etc/morvesk 750 root morvesk
check "/srv/morvesk" has_mode /srv/morvesk 755 morvesk morvesk
check "/srv/morvesk/area" has_mode /srv/morvesk/area 755 morvesk morvesk
check "/var/lib/morvesk" has_mode /var/lib/morvesk 750 morvesk morvesk
check "the key secret" has_mode /etc/morvesk/key-secret 600 morvesk morvesk
check "the key secret holds 32 bytes" test "$(stat -c %s "$root/etc/morvesk/key-secret")" = 32
check "the aggregator's configuration" has_mode /etc/morvesk/aggregate.json 640 root morvesk
# Every template of deploy/nginx and deploy/haproxy, whatever its name.
templates_installed() {
  local file count=0
  for file in deploy/nginx/* deploy/haproxy/*; do
    [ -f "$file" ] || continue
    count=$((count + 1))
    same_as "$file" "$root/usr/share/morvesk/${file#deploy/}" || { echo "$file is missing" >&2; return 1; }
  done
  ((count > 0))
}
check "the templates" templates_installed
check "the example configuration" same_as deploy/aggregate.example.json "$root/usr/share/morvesk/aggregate.example.json"
check "an instance starts from its unit with the package's files" unit_instance_answers

# The publisher configures, then upgrades: nothing of it may change.
printf '%s\n' 'MORVESK_SERVICE_OPTIONS="--known-builds /etc/morvesk/known-builds"' \
  >>"$root/etc/default/morvesk-service"
printf '{"sources": ["tv.m3u"]}\n' >"$root/etc/morvesk/aggregate.json"
printf 'publisher key file\n' >"$root/etc/morvesk/protect.key"
chmod 700 "$root/srv/morvesk/area"
saved=$(mktemp -d "$build/package-saved.XXXXXX")
trap 'rm -rf "$root" "$root.log" "$root.accounts" "$root.service" "$root.server-build"* "$saved"' EXIT
cp -a "$root/etc/default/morvesk-service" "$root"/etc/morvesk/{aggregate.json,key-secret} "$saved/"

check "upgrades" dpkg_root -i "$second"
check "is installed at the second version" test "$(installed_version)" = "install ok installed $version.1"
for file in default/morvesk-service morvesk/aggregate.json morvesk/key-secret; do
  check "the upgrade keeps /etc/$file" same_as "$saved/$(basename "$file")" "$root/etc/$file"
done
check "the upgrade keeps the area's mode" has_mode /srv/morvesk/area 700 morvesk morvesk
check "still one morvesk system user" test "$(grep -c '^morvesk:' "$root/etc/passwd")" = 1

check "purges" dpkg_root --purge morvesk-server
check "is gone from dpkg's database" not installed_version
# The publisher's protection key stays, with its folder.
check "only the publisher's file is left" test "$(left_over)" = "./etc/morvesk ./etc/morvesk/protect.key "
# Installed again, it finds the user it left and the publisher's key.
check "installs again after the purge" dpkg_root -i "$first"
check "with the user it left" test "$(grep -c '^morvesk:' "$root/etc/passwd")" = 1
check "and the publisher's key as it was" test "$(cat "$root/etc/morvesk/protect.key")" = "publisher key file"
check "and a key secret again" has_mode /etc/morvesk/key-secret 600 morvesk morvesk

checks_done "package checks"
