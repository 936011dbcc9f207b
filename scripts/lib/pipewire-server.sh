# shellcheck shell=bash
# Sourced by the scripts that run JACK clients on PipeWire's JACK: a pipewire
# daemon of its own in a folder, as tools/harness/jack_harness.cpp starts one
# (the configuration scripts/lib/pipewire-server.conf, filled in). Take the
# user's JACK turn (scripts/lib/jack-turn.sh) around it as for jackd.
#   pipewire_server_start FOLDER NAME PERIOD
#     Starts it on a dummy clock at PERIOD frames a cycle (48,000 a second),
#     its runtime folder FOLDER/run, its socket NAME (under 22 bytes, as for
#     jackd), its log FOLDER/pipewire.log; waits up to 10 s for JACK clients
#     to be able to open. Sets pipewire_pid; stop it with
#     pipewire_server_stop "$pipewire_pid". Fails, the server stopped, when it
#     does not answer in time.
#   pipewire_server_env FOLDER NAME
#     Prints the environment its JACK clients need, as NAME=VALUE lines (for
#     env or export): its runtime folder and socket, and LD_LIBRARY_PATH to
#     PipeWire's libjack (PipeWire's libjack reads neither JACK_DEFAULT_SERVER
#     nor JACK_NO_START_SERVER).
#   pipewire_server_stop PID
#     SIGTERM, up to 5 s, then SIGKILL.

pipewire_jack_libraries() {
  local arch
  arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
  printf '%s\n' "/usr/lib/$arch/pipewire-0.3/jack"
}

pipewire_server_env() {
  local folder=$1 name=$2
  printf '%s\n' "XDG_RUNTIME_DIR=$folder/run" "PIPEWIRE_RUNTIME_DIR=$folder/run" "PIPEWIRE_REMOTE=$name" \
    "LD_LIBRARY_PATH=$(pipewire_jack_libraries)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
}

pipewire_server_start() {
  local folder=$1 name=$2 period=$3 here deadline environment
  here=$(dirname "${BASH_SOURCE[0]}")
  pipewire_pid=
  mkdir -p "$folder/run" && chmod 0700 "$folder/run" || return 1
  folder=$(cd "$folder" && pwd) || return 1  # pipewire looks a relative -c up among its own folders
  sed -e "s/@NAME@/$name/g" -e "s/@PERIOD@/$period/g" "$here/pipewire-server.conf" >"$folder/pipewire.conf" || return 1
  XDG_RUNTIME_DIR=$folder/run PIPEWIRE_RUNTIME_DIR=$folder/run DBUS_SESSION_BUS_ADDRESS=disabled: \
    pipewire -c "$folder/pipewire.conf" >"$folder/pipewire.log" 2>&1 &
  pipewire_pid=$!
  mapfile -t environment < <(pipewire_server_env "$folder" "$name")
  deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    kill -0 "$pipewire_pid" 2>/dev/null || break
    if env "${environment[@]}" timeout 2 jack_lsp >/dev/null 2>&1; then return 0; fi
    sleep 0.01
  done
  echo "pipewire did not start; its log: $folder/pipewire.log" >&2
  pipewire_server_stop "$pipewire_pid"
  pipewire_pid=
  return 1
}

pipewire_server_stop() {
  local pid=$1 tries
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((tries = 0; tries < 500; tries++)); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
