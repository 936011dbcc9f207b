#!/usr/bin/env bash
# scripts/lib/pipewire-server.sh as scripts use it: a daemon at the cycle
# asked for, found by its clients through the environment it prints, and
# gone once stopped.
set -u
# shellcheck source=/dev/null
. "$1"
folder=$(mktemp -d /tmp/korvanel-pw-test.XXXXXX)
name=korvanel-pwt-$$
pipewire_pid=
finish() {
  pipewire_server_stop "$pipewire_pid"
  rm -rf "$folder"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  cat "$folder/pipewire.log" 2>/dev/null
  exit 1
}

pipewire_server_start "$folder" "$name" 256 || fail "it did not start"
mapfile -t environment < <(pipewire_server_env "$folder" "$name")
env "${environment[@]}" timeout 10 jack_lsp >/dev/null 2>&1 || fail "a JACK client found no server"
env "${environment[@]}" PIPEWIRE_REMOTE=elsewhere timeout 10 jack_lsp >/dev/null 2>&1 &&
  fail "a client found a server under another socket name"
settings=$(env "${environment[@]}" timeout 10 pw-metadata -n settings 2>/dev/null)
grep -q "key:'clock.quantum' value:'256'" <<<"$settings" || fail "the cycle is not 256 frames: $settings"
pid=$pipewire_pid
pipewire_server_stop "$pid"
pipewire_pid=
kill -0 "$pid" 2>/dev/null && fail "the daemon still runs after its stop"
echo "ok"
