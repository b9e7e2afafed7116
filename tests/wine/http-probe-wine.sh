#!/bin/sh
# Stands in for the native http-probe in the HTTP behaviour table: the
# Windows build's probe under Wine. tests/wine/run.sh sets up the prefix.
exec wine "${MORVESK_WINE_TOOLS:?set by tests/wine/run.sh}/http-probe.exe" "$@"
