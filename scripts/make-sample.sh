#!/usr/bin/env bash
# Makes a sample file area for the local playlist service in DIR:
#   content.m3u  one playlist of all channels (made-up channels, example addresses)
#   content.rar  the per-stream playlists under a top-level folder content/
#   rar.exe      a stand-in archiver for POSIX (demo and tests only)
# No free tool writes RAR, so content.rar is a zip archive under that name;
# bsdtar, which the stand-in runs, reads either.
#   scripts/make-sample.sh DIR
set -euo pipefail
dir=${1:?usage: make-sample.sh DIR}
command -v bsdtar >/dev/null || { echo "bsdtar is missing: run scripts/deps.sh" >&2; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# name|group|stream path
channels=(
  "Северное ТВ|Общие|north-tv"
  "Речной канал|Познавательные|river"
  "Город 24|Новости|city24"
  "Мультпарад|Детские|cartoon-parade"
  "Радио Маяк-тест|Радио|radio-mayak-test"
)

entry() {  # name group stream
  printf '#EXTINF:-1 tvg-name="%s" group-title="%s",%s\n' "$1" "$2" "$1"
  printf 'http://example.com/live/%s/index.m3u8\n' "$3"
}

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p "$staging/content"

{
  echo '#EXTM3U'
  for channel in "${channels[@]}"; do
    IFS='|' read -r name group stream <<<"$channel"
    entry "$name" "$group" "$stream"
  done
} >"$dir/content.m3u"

for channel in "${channels[@]}"; do
  IFS='|' read -r name group stream <<<"$channel"
  { echo '#EXTM3U'; entry "$name" "$group" "$stream"; } >"$staging/content/$stream.m3u"
done
rm -f "$dir/content.rar"
(cd "$staging" && LC_ALL=C bsdtar --format zip -cf "$dir/content.rar" content)

cat >"$dir/rar.exe" <<'ARCHIVER'
#!/bin/sh
# Stand-in for the RAR console archiver, for the demo and the tests on POSIX
# only. It knows one command, "x -y ARCHIVE": extract with full paths into
# the working directory, replacing files; bsdtar does the work.
if [ "$#" -ne 3 ] || [ "$1" != x ] || [ "$2" != -y ]; then
  echo "rar.exe stand-in: only 'x -y ARCHIVE' is supported" >&2
  exit 7
fi
echo "Extracting from $3"
bsdtar -xf "$3"
ARCHIVER
chmod 755 "$dir/rar.exe"
echo "sample file area ready in $dir"
