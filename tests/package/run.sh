#!/usr/bin/env bash
# The Debian package of the publisher's side: built from the tree
# (scripts/build-deb.sh), checked by lintian, then installed, upgraded to a
# second version and purged inside throwaway roots (dpkg --root, maintainer
# scripts run from outside it with DPKG_ROOT set), never in this machine's own:
# one clean, one that an earlier setup left loose, and accounts it must refuse.
#   tests/package/run.sh NATIVE_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/settings.env
source scripts/lib.sh
build=$(realpath "${1:?usage: run.sh NATIVE_BUILD}")
first=$(scripts/build-deb.sh "$build")
version=$(dpkg-deb -f "$first" Version)
second=$(scripts/build-deb.sh "$build" -D CPACK_PACKAGE_VERSION="$version.1")

work=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A new throwaway root holding only root's accounts; sets root.
new_root() {  # name
  root=$work/$1
  mkdir -p "$root"/etc "$root"/srv "$root"/var/log "$root"/var/lib/dpkg/{info,updates,triggers}
  touch "$root"/var/lib/dpkg/{status,available}
  # And nginx's workers' www-data, which every Debian has (base-passwd).
  printf '%s\n' 'root:x:0:0:root:/root:/bin/bash' 'www-data:x:33:33:www-data:/var/www:/usr/sbin/nologin' \
    >"$root/etc/passwd"
  printf '%s\n' 'root:x:0:' 'www-data:x:33:' >"$root/etc/group"
  printf '%s\n' 'root:*:20000:0:99999:7:::' 'www-data:*:20000:0:99999:7:::' >"$root/etc/shadow"
  printf '%s\n' 'root:*::' 'www-data:*::' >"$root/etc/gshadow"
}
# An account the root had before the package came.
add_account() {  # database line
  printf '%s\n' "$2" >>"$root/etc/$1"
}
# The libraries the binaries link are this machine's, not the throwaway
# root's. dpkg's words are shown when it fails.
dpkg_quietly() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless --force-depends \
    "$@" >"$root.log" 2>&1
}
dpkg_root() {
  dpkg_quietly "$@" || { cat "$root.log" >&2; return 1; }
}
said() {  # text dpkg or a maintainer script wrote
  grep -qF -- "$1" "$root.log" || { echo "not said: $1" >&2; cat "$root.log" >&2; return 1; }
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
# Every program of the package's own that a unit starts, before its service
# or as it, is in the package; the system's (systemd-tmpfiles) are there.
units_start_packaged_programs() {
  local unit program where
  for unit in "$root"/lib/systemd/system/morvesk-*; do
    # Without the prefixes systemd takes before a program (+, -, @, :, !).
    for program in $(sed -n 's/^ExecStart\(Pre\)\{0,1\}=[-+@:!]*\([^ ]*\).*/\2/p' "$unit"); do
      where=$program
      [[ $program != *morvesk* ]] || where=$root$program
      [ -x "$where" ] || { echo "$unit starts $program, which is not installed" >&2; return 1; }
    done
  done
}
same_as() { cmp -s "$1" "$2"; }
# The unit's command line for an instance (ExecStart, or the key given), its
# paths moved into the root and its options from the root's /etc/default
# file, as systemd reads it.
unit_command() {  # instance [key]
  local line word parts words=() options
  line=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$root/lib/systemd/system/morvesk-service@.service" |
    sed -n "s/^${2:-ExecStart}=//p")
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
# unit starts it (in the folder systemd makes for it, after the unit's
# pause) reads the package's key secret and area, opens its socket to
# nginx's group alone and answers a FastCGI post as nginx sends it.
unit_instance_answers() {
  local socket pid instance pause answer="" opened=""
  socket=$root/run/morvesk-service/1.sock
  write_test_key "$root/etc/morvesk/protect.key"
  mkdir -p "$root/run/morvesk-service"
  mapfile -t pause < <(unit_command 1 ExecStartPre)
  "${pause[@]}" || return
  mapfile -t instance < <(unit_command 1)
  "${instance[@]}" 2>"$root.service" &
  pid=$!
  if wait_until "$pid" 300 grep -qs "listening on fastcgi:$socket" "$root.service"; then
    opened=$(stat -c '%a %G' "$socket")
    answer=$(printf 'type=x' | REQUEST_METHOD=POST SCRIPT_NAME=/morvesk/main.php CONTENT_LENGTH=6 \
      timeout 10 cgi-fcgi -bind -connect "$socket")
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -rf "$root/run"  # systemd's, not the package's
  [[ $opened == "660 www-data" && $answer == "Status: 200 OK"*"<response>"*"</response>" ]] ||
    { echo "socket: $opened" >&2; cat "$root.service" >&2; return 1; }
}
# What is left in the root besides dpkg's database, the account files and
# the folders systemd has on every machine.
left_over() {
  (cd "$root" && find . -mindepth 1 \
    -not -path './var/lib/dpkg*' -not -path './etc/passwd*' -not -path './etc/group*' \
    -not -path './etc/shadow*' -not -path './etc/gshadow*' -not -path './var/log*' -not -path ./var/lib -not -path ./var \
    -not -path ./etc -not -path ./srv \
    -not -path ./var/lib/systemd -not -path ./etc/systemd -not -path ./etc/systemd/system |
    sort | tr '\n' ' ')
}
left_over_is() {  # expected
  local left
  left=$(left_over)
  [ "$left" = "$1" ] || { echo "left over: $left" >&2; return 1; }
}

# What the publisher would type: a build folder that is not there yet, and help.
says_what_to_do() {
  local said
  said=$(scripts/build-deb.sh "$@" 2>&1) && return 1
  [[ $said == *"without arguments, and it configures build/server itself."* ||
     $said == "usage: scripts/build-deb.sh [BUILD_DIR"* ]] || { echo "$said" >&2; return 1; }
}
check "build-deb.sh on a folder not configured says what to do" says_what_to_do "$work/build"
check "build-deb.sh --help shows its usage" says_what_to_do --help
# The package holds neither the service address nor the protection key.
configures_without_program_settings() {
  local dir=$work/server-build
  cmake -S . -B "$dir" -G Ninja -DMORVESK_PROGRAM=OFF >"$dir.log" 2>&1 || { cat "$dir.log" >&2; return 1; }
  ninja -C "$dir" -t targets all >"$dir.targets"
  grep -q '^publisher/service/morvesk-service:' "$dir.targets" &&
    grep -q '^publisher/aggregator/morvesk-aggregate:' "$dir.targets" &&
    grep -q '^morvesk_package_manuals:' "$dir.targets" &&
    not grep -q '^program/' "$dir.targets"
}
check "the package configures without the program's settings" configures_without_program_settings

new_root clean
# As Debian's prometheus-node-exporter ships its textfile folder.
install -d -m 755 "$root/var/lib/prometheus/node-exporter"
cat /etc/passwd /etc/group >"$root.accounts"
check "lintian reports nothing" lintian --fail-on error,warning,info "$first"

check "installs" dpkg_root -i "$first"
check "is installed at the first version" test "$(installed_version)" = "install ok installed $version"
check "morvesk-service answers --help" answers_help morvesk-service
check "morvesk-aggregate answers --help" answers_help morvesk-aggregate
for program in morvesk-service morvesk-aggregate; do
  check "$program has a manual page" test -s "$root/usr/share/man/man1/$program.1.gz"
done
check "the manual page names the commands" \
  zgrep -q '^usage: morvesk-service known-builds add' "$root/usr/share/man/man1/morvesk-service.1.gz"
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
# The package's tmpfiles entries as the root's boot applies them.
# systemd-tmpfiles finds users by the account files of the machine it runs on:
# in a mount namespace of its own it sees the root's in their place.
boot_tmpfiles() {
  unshare -m sh -c 'mount --bind "$1/etc/passwd" /etc/passwd && mount --bind "$1/etc/group" /etc/group &&
    exec systemd-tmpfiles --root="$1" --create morvesk-aggregate.conf' sh "$root"
}
# morvesk may write the aggregator's figures into node_exporter's folder,
# whose owner stays root; nobody else is let in.
textfile_folder_granted() {
  local dir=$root/var/lib/prometheus/node-exporter acl
  boot_tmpfiles || return
  acl=$(getfacl -cn "$dir")
  [ "$(stat -c %u:%g "$dir")" = 0:0 ] && grep -qx "user:$(entry_id passwd morvesk):rwx" <<<"$acl" &&
    [ "$(grep -c '^user:[0-9]' <<<"$acl")" = 1 ] || { echo "$acl" >&2; return 1; }
}
check "the aggregator may write into node_exporter's textfile folder" textfile_folder_granted
# nginx's workers may pass through the aggregator's folder to the status
# page, not list it; nobody else may enter, and its owner and mode stay.
status_page_passage() {
  local dir=$root/var/lib/morvesk acl
  boot_tmpfiles || return
  acl=$(getfacl -cn "$dir")
  has_mode /var/lib/morvesk 750 morvesk morvesk &&
    grep -qx "group:$(entry_id group www-data):--x" <<<"$acl" &&
    [ "$(grep -c '^\(user\|group\):[0-9]' <<<"$acl")" = 1 ] && grep -qx 'other::---' <<<"$acl" ||
    { echo "$acl" >&2; return 1; }
}
check "nginx's workers may pass through the aggregator's folder alone" status_page_passage
check "the tmpfiles entry" same_as deploy/systemd/morvesk-aggregate.tmpfiles \
  "$root/usr/lib/tmpfiles.d/morvesk-aggregate.conf"
check "the timer's state is kept for a purge" \
  test -s "$root/var/lib/systemd/deb-systemd-helper-enabled/morvesk-aggregate.timer.dsh-also"
# Every template of deploy/nginx and deploy/haproxy and every Prometheus
# file of deploy/prometheus, whatever its name.
templates_installed() {
  local file count=0
  for file in deploy/nginx/* deploy/haproxy/* deploy/prometheus/*; do
    [ -f "$file" ] || continue
    count=$((count + 1))
    same_as "$file" "$root/usr/share/morvesk/${file#deploy/}" || { echo "$file is missing" >&2; return 1; }
  done
  ((count > 0))
}
check "the templates and the Prometheus files" templates_installed
# As the README has the publisher use them: the rules beside the example.
check "the installed alert rules pass promtool" \
  promtool check rules "$root/usr/share/morvesk/prometheus/morvesk.rules.yml"
check "the installed example configuration finds its rules" \
  promtool check config "$root/usr/share/morvesk/prometheus/prometheus.example.yml"
check "the example configuration" same_as deploy/aggregate.example.json "$root/usr/share/morvesk/aggregate.example.json"
check "an instance starts from its unit with the package's files" unit_instance_answers

# The publisher configures, then upgrades: nothing of it may change.
printf '%s\n' 'MORVESK_SERVICE_OPTIONS="--known-builds /etc/morvesk/known-builds"' \
  >>"$root/etc/default/morvesk-service"
printf '{"sources": ["tv.m3u"]}\n' >"$root/etc/morvesk/aggregate.json"
printf 'publisher key file\n' >"$root/etc/morvesk/protect.key"
chmod 700 "$root/srv/morvesk/area"
saved=$work/saved
mkdir "$saved"
cp -a "$root/etc/default/morvesk-service" "$root"/etc/morvesk/{aggregate.json,key-secret} "$saved/"

check "upgrades" dpkg_root -i "$second"
check "is installed at the second version" test "$(installed_version)" = "install ok installed $version.1"
for file in default/morvesk-service morvesk/aggregate.json morvesk/key-secret; do
  check "the upgrade keeps /etc/$file" same_as "$saved/$(basename "$file")" "$root/etc/$file"
done
check "the upgrade keeps the area's mode" has_mode /srv/morvesk/area 700 morvesk morvesk
check "still one morvesk system user" test "$(grep -c '^morvesk:' "$root/etc/passwd")" = 1

# The publishing user's ssh key, where the README puts it.
install -d -m 700 "$root/var/lib/morvesk/.ssh"
printf 'publishing key\n' >"$root/var/lib/morvesk/.ssh/morvesk-publish"
mkdir -p "$root/var/lib/morvesk/aggregate"
# The publisher enabled the timer (systemctl enable makes this link).
mkdir -p "$root/etc/systemd/system/timers.target.wants"
ln -s /lib/systemd/system/morvesk-aggregate.timer "$root/etc/systemd/system/timers.target.wants/"

# A run left its figures.
printf 'morvesk_aggregate_run_success 1\n' >"$root/var/lib/prometheus/node-exporter/morvesk-aggregate.prom"

check "purges" dpkg_root --purge morvesk-server
check "is gone from dpkg's database" not installed_version
check "the aggregator's figures are gone" test ! -e "$root/var/lib/prometheus/node-exporter/morvesk-aggregate.prom"
rm -r "$root/var/lib/prometheus"  # node_exporter's, not the package's
# The publisher's protection key and publishing key stay, with their folders.
check "only the publisher's files are left" left_over_is \
  "./etc/morvesk ./etc/morvesk/protect.key ./var/lib/morvesk ./var/lib/morvesk/.ssh ./var/lib/morvesk/.ssh/morvesk-publish "
# Installed again, it finds the user it left and the publisher's key.
check "installs again after the purge" dpkg_root -i "$first"
check "with the user it left" test "$(grep -c '^morvesk:' "$root/etc/passwd")" = 1
check "and the publisher's key as it was" test "$(cat "$root/etc/morvesk/protect.key")" = "publisher key file"
check "and a key secret again" has_mode /etc/morvesk/key-secret 600 morvesk morvesk
accounts=$root.accounts

# An earlier setup left a group without its user, a folder anyone may change
# and, in it, a link where the key secret goes.
new_root loose
add_account group 'morvesk:x:990:'
add_account gshadow 'morvesk:!::'
install -d -m 777 -o 4242 -g 4242 "$root/etc/morvesk"
ln -s ../../planted "$root/etc/morvesk/key-secret"
check "installs over a loose setup" dpkg_root -i "$first"
check "the user joins the group that was there" \
  test "$(awk -F: '$1 == "morvesk" { print $4 }' "$root/etc/passwd")" = 990
check "still one morvesk group" test "$(grep -c '^morvesk:' "$root/etc/group")" = 1
check "/etc/morvesk is tightened" has_mode /etc/morvesk 750 root morvesk
check "and says it tightened it" said "/etc/morvesk was mode and owner 777 4242:4242, now 750 0:990"
check "the link at the key secret is left" test -L "$root/etc/morvesk/key-secret"
check "and not followed" test ! -e "$root/planted"
check "and says it left the link" said "/etc/morvesk/key-secret is a symbolic link: left as it is, not followed"
check "the rest is made" has_mode /etc/morvesk/aggregate.json 640 root morvesk
check "purges the loose setup" dpkg_root --purge morvesk-server

# Accounts of that name that are a person's, not the system's: refused
# before anything is unpacked.
refused() {  # what the refusal names
  dpkg_quietly -i "$first" && { echo "installed" >&2; return 1; }
  said "morvesk-server: $1" && [[ $(installed_version) != "install ok installed"* ]] &&
    test ! -e "$root/usr/bin/morvesk-service"
}
new_root login-user
add_account passwd 'morvesk:x:1000:1000:A person:/home/morvesk:/bin/bash'
add_account group 'morvesk:x:1000:'
check "a login user morvesk is refused" refused "the user morvesk (uid 1000) is a login user"
check "and left as it was" test "$(grep -c '^morvesk:x:1000:1000:A person:' "$root/etc/passwd")" = 1
new_root login-group
add_account group 'morvesk:x:1001:alice'
check "a login group morvesk is refused" refused "the group morvesk (gid 1001) is a login group"
check "this machine's own accounts still untouched" same_as "$accounts" <(cat /etc/passwd /etc/group)

checks_done "package checks"
