#!/usr/bin/env bash
# A complete firmware update with no hardware: the real updater talks over a
# MIDI server of its own (JACK) to the substitute device program.
#   1. installs what it needs from the apt archive (only when some is missing),
#   2. builds the updater, the device program and the kit maker (build/),
#   3. starts a JACK server and the device on it,
#   4. makes a sample kit file in a scratch folder and runs the updater there,
#   5. checks that the device received the kit's image byte for byte,
# and stops everything it started, also when interrupted.
set -u -o pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/install-packages.sh
. "$root/scripts/lib/install-packages.sh"
build="$root/build"
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake g++ make pkg-config jackd2 libjack-jackd2-dev librtmidi-dev libasound2-dev libgtest-dev)

say() { printf '\n==> %s\n' "$*"; }
die() { printf 'demo: %s\n' "$*" >&2; exit 1; }

server_pid=""
device_pid=""
scratch=""

# Stops what this script started, by its PID, and removes the scratch folder.
cleanup() {
  local pid
  for pid in $device_pid $server_pid; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ -n "$scratch" ] && rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits (at most about 10 s) until the server lists at least $2 ports called $1.
wait_for_ports() {
  local name=$1 count=$2
  for _ in $(seq 500); do
    [ "$(jack_lsp -s "$server" 2>/dev/null | grep -c ":$name\$")" -ge "$count" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

install_packages "${packages[@]}" || die "could not install the packages"

say "Building (build/)"
cmake -S "$root" -B "$build" >/dev/null &&
  cmake --build "$build" -j"$jobs" --target korvanel-update korvanel-device korvanel-kit >/dev/null ||
  die "the build failed; see: cmake --build $build"
[ -x "$build/korvanel-device" ] || die "korvanel-device was not built (is librtmidi-dev installed?)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-demo.XXXXXX")
server="korvanel-demo-$$"
# Every program here finds this server, and none starts one of its own. An
# ALSA configuration without a sequencer keeps the updater and the device on
# this server even where the machine has an ALSA sequencer of its own.
: >"$scratch/alsa.conf"
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 ALSA_CONFIG_PATH="$scratch/alsa.conf"
# The demo's module is its own, on its own server: it takes an update turn of
# its own, so an update running beside it (a real one, or the tests) neither
# holds it up nor is held up by it.
export KORVANEL_UPDATE_TURN="korvanel-demo-$$"

say "Starting a JACK server ($server, dummy driver, no sound card needed)"
jackd -n "$server" -S --no-realtime -p 16 -d dummy -r 48000 -p 64 >"$scratch/jackd.log" 2>&1 &
server_pid=$!
for _ in $(seq 500); do
  jack_lsp -s "$server" >/dev/null 2>&1 && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$scratch/jackd.log"; die "jackd did not start"; }
  sleep 0.02
done
jack_lsp -s "$server" >/dev/null 2>&1 || die "jackd did not answer"

say "Starting the substitute device 'Korvanel III'"
# A short pause before each answer, so the progress line can be watched.
"$build/korvanel-device" --reply-delay=25 --timeout=600 --image-out="$scratch/received.img" \
  >"$scratch/device.log" 2>&1 &
device_pid=$!
{ wait_for_ports "MIDI In" 1 && wait_for_ports "MIDI Out" 1; } || { cat "$scratch/device.log"; die "the device's ports did not show up"; }
jack_lsp -s "$server" | sed -n 's/^/    /; /Korvanel III/p'

say "Making a sample kit file: 40 records of 256 bytes, from random firmware"
mkdir "$scratch/update"
head -c 10080 /dev/urandom >"$scratch/firmware.bin"
"$build/korvanel-kit" pack --record-size=252 --image-out="$scratch/kit.img" "$scratch/firmware.bin" \
  >"$scratch/update/KORVANEL.kit" || die "could not make the kit file"
head -n 3 "$scratch/update/KORVANEL.kit" | sed 's/^/    /'
echo "    ..."
"$build/korvanel-kit" info "$scratch/update/KORVANEL.kit" | sed 's/^/    /'

say "Running the updater in $scratch/update"
echo
(cd "$scratch/update" && "$build/korvanel-update")
status=$?
echo

# The device writes what it accepted when it stops.
kill "$device_pid" 2>/dev/null
wait "$device_pid" 2>/dev/null
device_pid=""

say "Result"
echo "    updater exit status: $status (0: the update finished)"
if [ "$status" -ne 0 ]; then
  # A refusal or a failed update is told as such: the updater's own message
  # above says why, and images that could not match are not compared.
  echo "    the updater refused or stopped the update: its message above tells why"
elif cmp -s "$scratch/kit.img" "$scratch/received.img"; then
  echo "    the device received the kit's $(stat -c %s "$scratch/kit.img") bytes, byte for byte"
else
  echo "    the device's image differs from the kit's"
  status=1
fi
exit "$status"
