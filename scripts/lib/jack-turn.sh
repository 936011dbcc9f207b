# shellcheck shell=bash
# Sourced by the scripts that start JACK servers: the lock they take turns
# on with the end-to-end tests, in a folder of the user's own (as
# tools/harness/user_lock.cpp chooses it): KORVANEL_E2E_LOCK_DIR when set
# (made if missing), else /tmp/korvanel-e2e-UID, made 0700 and refused
# unless it is a real folder owned by the user and closed to everyone else.
#   jack_turn_lock NAME
# Prints the lock file's path; or says why not, naming the folder, and fails.
jack_turn_lock() {
  local uid folder
  uid=$(id -u)
  if [ -n "${KORVANEL_E2E_LOCK_DIR:-}" ]; then
    folder=$KORVANEL_E2E_LOCK_DIR
    mkdir -m 0700 "$folder" 2>/dev/null
    [ -d "$folder" ] || { echo "the lock folder $folder is not a folder" >&2; return 1; }
  else
    folder=/tmp/korvanel-e2e-$uid
    mkdir -m 0700 "$folder" 2>/dev/null
    if [ -L "$folder" ] || [ ! -d "$folder" ] || [ "$(stat -c %u "$folder")" != "$uid" ] ||
      (($(stat -c '0%a' "$folder") & 077)); then
      echo "the lock folder $folder is not this user's own: remove it, or name another folder in KORVANEL_E2E_LOCK_DIR" >&2
      return 1
    fi
  fi
  printf '%s\n' "$folder/$1"
}
