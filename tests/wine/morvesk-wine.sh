#!/bin/sh
# Stands in for the native binary in the Wine suites: runs the Windows build
# (MORVESK_WINE_EXE) under Wine with the same arguments, working directory,
# standard input and output. tests/wine/run.sh sets up the prefix.
exec wine "${MORVESK_WINE_EXE:?set by tests/wine/run.sh}" "$@"
