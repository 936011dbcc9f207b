#!/usr/bin/env bash
# Runs one command with Wine ready for it: a prefix of its own, made fresh and
# removed afterwards, and a wine server started apart from this script's
# output (a server started by the command would keep its pipes open, and
# whoever reads them would wait for it), stopped again at the end.
#   scripts/lib/with-wine.sh COMMAND [ARGUMENTS...]
set -u

prefix=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-wine.XXXXXX") || exit 1
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No sound drivers (no MIDI device either), no .NET or browser engine to install.
export WINEDLLOVERRIDES="winealsa.drv,winepulse.drv,mscoree,mshtml=d"
export LC_ALL=C

stop_wine() {
  timeout 30 wineserver -k </dev/null >/dev/null 2>&1
  timeout 30 wineserver -w </dev/null >/dev/null 2>&1
  rm -rf "$prefix"
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

if ! timeout 30 wineserver -p </dev/null >/dev/null 2>&1 ||
   ! timeout 180 wineboot -i </dev/null >/dev/null 2>&1; then
  echo "with-wine: could not prepare a Wine prefix in $prefix" >&2
  exit 1
fi

"$@"
status=$?
exit "$status"
