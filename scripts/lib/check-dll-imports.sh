#!/usr/bin/env bash
# Checks that a Windows build needs no DLL beyond the system's own three:
# everything else (the C++ runtime, threads) is linked in statically.
#   scripts/lib/check-dll-imports.sh OBJDUMP EXE
set -u
objdump=$1
exe=$2
allowed="KERNEL32.dll msvcrt.dll WINMM.dll"

imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p') || exit 1
echo "DLLs imported by $(basename "$exe"):" $imports
status=0
for dll in $imports; do
  case " ${allowed,,} " in
    *" ${dll,,} "*) ;;
    *) echo "not allowed: $dll (only $allowed)"; status=1 ;;
  esac
done
[ -n "$imports" ] || { echo "no imports found: is this a Windows executable?"; status=1; }
exit $status
