# bash completion for korvanel-update, korvanel-kit and korvanel-device.
# Installed once under each program's name; whichever bash loads first
# defines all three. Needs nothing of the bash-completion package's helpers.

# _korvanel_reply WORD...: the words that begin with the word being completed.
_korvanel_reply() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  mapfile -t COMPREPLY < <(compgen -W "$*" -- "$cur")
  # An option that takes a value gets it right after its '='.
  if [ ${#COMPREPLY[@]} -eq 1 ] && [[ ${COMPREPLY[0]} == *= ]]; then
    compopt -o nospace 2>/dev/null
  fi
}

# _korvanel_files [PATTERN]: files (those matching PATTERN only, any letter
# case) and folders.
_korvanel_files() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  [ "$cur" = "=" ] && cur=""
  compopt -o filenames 2>/dev/null
  if [ -n "${1-}" ]; then
    mapfile -t COMPREPLY < <(shopt -s nocaseglob nocasematch; compgen -f -X "!$1" -- "$cur"; compgen -d -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

_korvanel_update() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  # --device takes a port name, which only the running system knows.
  [ "$prev" = "--device" ] && return
  # --log takes any file but a kit, which the updater refuses as its log.
  if [ "$prev" = "--log" ]; then
    mapfile -t COMPREPLY < <(shopt -s nocaseglob nocasematch; compgen -f -X '*.kit' -- "$cur")
    compopt -o filenames 2>/dev/null
    return
  fi
  if [[ $cur == -* ]]; then
    _korvanel_reply --help --version --list --device --verbose --log
  else
    _korvanel_files '*.kit'
  fi
}

_korvanel_kit() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    _korvanel_reply check info pack --help --version
    return
  fi
  case ${COMP_WORDS[1]} in
    check | info)
      if [[ $cur == -?* ]]; then _korvanel_reply --help; else _korvanel_files '*.kit'; fi
      ;;
    pack)
      if [ "$prev" = "-o" ] || [ "$prev" = "=" ] || [[ $cur != -* ]]; then
        _korvanel_files
      else
        _korvanel_reply --record-size= --image-out= --output= -o --help
      fi
      ;;
  esac
}

_korvanel_device() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$prev" = "=" ] && [ "${COMP_WORDS[COMP_CWORD-2]}" = "--handshake" ]; then
    _korvanel_reply model reset other silent
  elif [ "$prev" = "=" ] && [ "${COMP_WORDS[COMP_CWORD-2]}" = "--pack-reply" ]; then
    _korvanel_reply realtime-after realtime-before start-after
  elif [ "$prev" = "=" ] && [ "${COMP_WORDS[COMP_CWORD-2]}" = "--image-out" ]; then
    _korvanel_files
  elif [ "$prev" != "=" ]; then
    _korvanel_reply --help --version --name= --client= --rawmidi= --model-code= --handshake= --other-model= \
      --ignore-requests= --one-byte-first-request --reply-before-request --reply-delay= --late-delay= \
      --double-delay= --request-delay= --drop= --late= --double= --one-byte= --status= --record-status= \
      --silent-from= --finish-at= --lose-output-at= --unasked-before= --delay-for= --copy= --unasked-at= --foreign-every= --pack-reply= --image-out= --verbose --timeout=
  fi
}

complete -F _korvanel_update korvanel-update
complete -F _korvanel_kit korvanel-kit
complete -F _korvanel_device korvanel-device
