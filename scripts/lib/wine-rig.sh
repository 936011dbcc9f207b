#!/usr/bin/env bash
# The Wine prefix of the Windows tests' rig: made once for the group, with
# the rig's MIDI driver installed as Wine's only audio driver, and its wine
# server kept running until the group is done.
#   scripts/lib/wine-rig.sh start PREFIX DRIVER [EXE]   (EXE: checked to see the driver's port)
#   scripts/lib/wine-rig.sh stop PREFIX
set -u

export WINEDEBUG=-all
export WINEDLLOVERRIDES="winealsa.drv,winepulse.drv,mscoree,mshtml=d"
export LC_ALL=C

action=${1:-}
prefix=${2:-}
[ -n "$prefix" ] || { echo "usage: wine-rig.sh start|stop PREFIX [DRIVER [EXE]]" >&2; exit 2; }
export WINEPREFIX="$prefix"

stop() {
  if [ -f "$prefix/holder.pid" ]; then
    kill "$(cat "$prefix/holder.pid")" 2>/dev/null
  fi
  if [ -d "$prefix" ]; then
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1
    rm -rf "$prefix"
  fi
}

case "$action" in
  stop)
    stop
    exit 0
    ;;
  start)
    driver=${3:-}
    exe=${4:-}
    [ -z "$exe" ] || exe=$(realpath "$exe")
    [ -f "$driver" ] || { echo "wine-rig: no driver at '$driver' (build the Windows target korvanel-rig-driver)" >&2; exit 1; }
    stop
    mkdir -p "$prefix" || exit 1
    # The server is started apart from this script's output: one started by
    # a command would keep its pipes open, and whoever reads them would wait.
    if ! timeout 30 wineserver -p </dev/null >/dev/null 2>&1 ||
       ! timeout 180 wineboot -i </dev/null >/dev/null 2>&1; then
      echo "wine-rig: could not prepare a Wine prefix in $prefix" >&2
      exit 1
    fi
    cp "$driver" "$prefix/drive_c/windows/system32/winekorvanelrig.drv" || exit 1
    if ! timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d korvanelrig /f </dev/null >/dev/null 2>&1; then
      echo "wine-rig: could not name the driver in the prefix's registry" >&2
      exit 1
    fi
    # Wine from 10.6 on reaches MIDI through mmdevapi's Unix side and never
    # loads a Windows driver: say so here rather than let every case fail alone.
    if [ -n "$exe" ]; then
      probe=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-rig-probe.XXXXXX")
      printf 'in module Korvanel Rig Probe\nout module Korvanel Rig Probe\n' >"$probe/scenario.txt"
      listed=$(cd "$probe" && KORVANEL_RIG_SCENARIO="Z:$probe/scenario.txt" timeout 60 wine "$exe" --list </dev/null 2>&1)
      rm -rf "$probe"
      if ! grep -q 'Korvanel Rig Probe' <<<"$listed"; then
        echo "wine-rig: $(wine --version 2>/dev/null) did not load the rig's MIDI driver through winmm;" >&2
        echo "the updater listed:" >&2
        echo "$listed" >&2
        exit 1
      fi
    fi
    # Wine starts its desktop and RPC services with the first program that
    # needs them (the first update costs 10 s here, on a failed RpcSs start)
    # and ends them once nothing has run for a while: a console program kept
    # waiting at its pause holds them for the group. Its input is a pipe whose
    # writer stays silent until stop ends it.
    mkfifo "$prefix/holder.pipe" || exit 1
    setsid sleep 86400 >"$prefix/holder.pipe" </dev/null 2>/dev/null &
    echo $! >"$prefix/holder.pid"
    (setsid wine cmd.exe /c pause <"$prefix/holder.pipe" >/dev/null 2>&1 &)
    echo "wine-rig: prefix $prefix ready, $(wine --version 2>/dev/null) loads the rig's driver"
    ;;
  *)
    echo "usage: wine-rig.sh start|stop PREFIX [DRIVER [EXE]]" >&2
    exit 2
    ;;
esac
