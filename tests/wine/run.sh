#!/usr/bin/env bash
# The end-to-end suites against the Windows build, run under Wine.
#   tests/wine/run.sh NATIVE_BUILD WINDOWS_BUILD [SIGNED_DIR]
# NATIVE_BUILD: a configured native build with the test settings (the suites
# and morvesk-service are built there). WINDOWS_BUILD: the cross-build with
# the same settings, whose morvesk.exe and helpers are tested. SIGNED_DIR:
# what tests/sign/run.sh left, a signed morvesk.exe and the known builds file
# that lists it; items 1 and 2 then run once more with that program.
# Everything happens in a throwaway Wine prefix inside NATIVE_BUILD, the only
# place where the test CA is trusted. The archiver published as rar.exe,
# 7-Zip's 7za.exe, is fetched from npm into NATIVE_BUILD/7za once.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/settings.env
source scripts/lib.sh
native=$(realpath "${1:?usage: run.sh NATIVE_BUILD WINDOWS_BUILD}")
windows=$(realpath "${2:?usage: run.sh NATIVE_BUILD WINDOWS_BUILD}")
ca=$(cached "$native" MORVESK_CA_BUNDLE)
signed=${3:+$(realpath "$3")}
[ -s "$ca" ] || { echo "no test CA in $native (MORVESK_CA_BUNDLE)" >&2; exit 1; }

# The Russian code pages (ANSI 1251, OEM 866) and the English ones (1252,
# 437) need their locales.
for language in ru_RU en_US; do
  locale -a 2>/dev/null | grep -qix "$language.utf8" || localedef -i "$language" -f UTF-8 "$language.UTF-8"
done

cmake --build "$native" --target wine_e2e morvesk-service morvesk-aggregate

export WINEPREFIX=$native/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export MORVESK_WINE_EXE=$windows/program/app/morvesk.exe
export MORVESK_WINE_TOOLS=$windows/tests/wine
export MORVESK_WINE_OUTPUTS=$native/wine-aggregate
tmux_socket=morvesk-wine-$$
console_count=0
console_dir=""

rm -rf "$native/wine-area"
wine_area=$(worker_folder "$native/wine-area")
export MORVESK_WINE_AREA=$wine_area
wine_serve=$(worker_folder "$native/wine-serve")
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  stop_serving
  wineserver -k 2>/dev/null || true
  rm -rf "$native"/wine-console.*
}
trap cleanup EXIT

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# A persistent server, started before the prefix is made so that it is the
# only one: each program then starts in a fraction of a second.
wineserver -p
wineboot -i >/dev/null 2>&1
# Wine starts its background services (WMI among them) on first use, and
# they keep the standard handles they were started with: start them now, so
# that no test's output pipe stays open behind them.
wine "$MORVESK_WINE_TOOLS/device-report.exe" >/dev/null 2>&1
wine "$MORVESK_WINE_TOOLS/trust-ca.exe" "$(winepath -w "$ca")"

# What a publisher ships: the aggregator's outputs for the bundled corpus,
# without stream checks (no stream address is contacted), with 7-Zip's
# 7za.exe as rar.exe, published into the area the suites below serve.
publish_corpus() {
  local archiver playlist sources=()
  archiver=$(scripts/fetch-7za.sh "$native/7za") || return
  for playlist in tests/aggregator/corpus/*.m3u; do sources+=(--source "$playlist"); done
  rm -rf "$MORVESK_WINE_OUTPUTS"
  "$native/publisher/aggregator/morvesk-aggregate" --out "$MORVESK_WINE_OUTPUTS" \
    --publish "$wine_area" --archiver "$archiver" --textfile-dir "$native" "${sources[@]}" \
    2>"$native/wine-aggregate.log" ||
    { cat "$native/wine-aggregate.log" >&2; return 1; }
}
publish_corpus

run_suite() {  # name, then the command
  echo "== $1"
  check "$@"
}

# Output bytes compared through pipes: the menu and about text, the service
# unreachable; item 1, a CRC mismatch and a refused key (under the Russian
# code pages); item 2 with 7za.exe in a Cyrillic folder under both code
# pages, failing archivers, the device identity.
run_suite menu "$native/tests/wine/wine_menu_test"
# Faults: a closed port, silence before the headers, bodies cut short,
# refused certificates, oversized and endless replies, hostile names and
# the table of destination names Windows would not store as given, control
# characters in names and service texts, redirects to plain HTTP.
run_suite faults "$native/tests/wine/wine_faults_test"
# The known-builds case edits a byte of the native program; under Wine the
# signed program's runs below are the known build. The sample's archiver is
# a POSIX stand-in: item 2 runs in the windows suite, with 7za.exe.
run_suite service env LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 "$native/tests/wine/wine_service_e2e_test" \
  --gtest_filter='-*.OnlyAListedBuildGetsItsFilesAndAnotherIsToldWhereTheCurrentOneIs:*.ItemTwoUnpacksTheArchiveWithTheDeliveredArchiver'
run_suite windows "$native/tests/wine/wine_windows_test"
# The HTTP client's behaviour table, against the Windows client. Wine reports
# a TLS handshake that times out as a secure channel failure, so that one
# case is left to the native run.
run_suite http env MORVESK_HTTP_PROBE="$PWD/tests/wine/http-probe-wine.sh" \
  "$native/tests/platform/platform_http_behaviour_test" --gtest_filter='-*/silence_before_tls'

# A real console under tmux: Wine draws the program's UTF-16 text on a
# terminal, which must show the Cyrillic letters themselves, and a download
# erases its progress line before each success line.
tmux_run() { LANG=C.UTF-8 tmux -u -L "$tmux_socket" -f /dev/null "$@"; }
screen=""
wait_screen() {  # text
  for _ in $(seq 150); do
    screen=$(tmux_run capture-pane -p -S -200)
    grep -qF -- "$1" <<<"$screen" && return 0
    sleep 0.2
  done
  echo "console: no \"$1\" on the screen:" >&2
  echo "$screen" >&2
  return 1
}
screen_has_line() {  # line
  grep -qxF -- "$1" <<<"$screen" && return 0
  echo "console: no line \"$1\" on the screen:" >&2
  echo "$screen" >&2
  return 1
}
# The program in a fresh folder on a fresh terminal, the item chosen.
console_start() {  # item
  console_dir=$(mktemp -d "$native/wine-console.XXXXXX")
  tmux_run kill-server 2>/dev/null || true
  # A server of its own for each session: one started on the socket of a
  # server that is still leaving dies with it ("server exited unexpectedly").
  console_count=$((console_count + 1))
  tmux_socket=morvesk-wine-$$-$console_count
  tmux_run new-session -d -x 220 -y 60 -c "$console_dir" "wine '$MORVESK_WINE_EXE'; echo \"exit status \$?\"; sleep 600"
  wait_screen "Укажите нужный пункт и нажмите клавишу Enter:" && tmux_run send-keys "$1" Enter
}
console_leave() {
  tmux_run send-keys Enter && wait_screen "exit status 0"
}
console_about() {
  console_start 3 &&
    wait_screen "Для выхода нажмите клавишу Enter.." &&
    screen_has_line "    версия 1.0" &&
    screen_has_line "   Внимание!" &&
    screen_has_line "Помните, что при загрузке файлов - старые плей-листы удаляются!" &&
    console_leave
}
# Items 1 and 2 against the deployed layout: nginx in front of two
# instances, the published corpus. A service that does not start fails the
# suites that need it.
serve_start() {  # more options for serve.sh
  serve_test_build "$native" "$native/wine-key" "$native/wine-serve.out" --area "$wine_area" \
    --work "$wine_serve" "$@" || true
}
# The console's folder, name by name and byte by byte, against a folder that
# the command given fills from the aggregator's outputs.
console_folder_matches() {  # command...
  local expected
  expected=$(mktemp -d "$native/wine-console.XXXXXX")
  (cd "$expected" && "$@") && diff -r "$expected" "$console_dir"
}
published_files() { cp "$MORVESK_WINE_OUTPUTS"/content.{m3u,rar} .; }
published_tree() {
  cp "$MORVESK_WINE_OUTPUTS/content.m3u" . &&
    LC_ALL=C.UTF-8 bsdtar -xf "$MORVESK_WINE_OUTPUTS/content.rar"
}
console_download() {
  console_start 1 &&
    wait_screen "Все файлы успешно загружены!  Для выхода нажмите клавишу Enter.." &&
    screen_has_line "content.m3u  успешно загружен!" &&
    screen_has_line "content.rar  успешно загружен!" &&
    console_leave &&
    console_folder_matches published_files
}
console_unpack() {
  console_start 2 &&
    wait_screen "Извлечение файлов успешно завершено!  Для выхода нажмите клавишу Enter.." &&
    screen_has_line "rar.exe  успешно загружен!" &&
    screen_has_line "Everything is Ok" &&
    console_leave &&
    console_folder_matches published_tree
}
run_suite console-about console_about
serve_start
run_suite console-download console_download
run_suite console-unpack console_unpack
stop_serving
# The signed program, against instances that know no other build.
if [ -n "$signed" ]; then
  serve_start --known-builds "$signed/known-builds" \
    --current-program-url https://localhost/morvesk.exe
  MORVESK_WINE_EXE=$signed/morvesk.exe
  run_suite signed-download console_download
  run_suite signed-unpack console_unpack
  stop_serving
fi

checks_done "Wine suites"
