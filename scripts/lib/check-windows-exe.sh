#!/usr/bin/env bash
# Checks that a Windows build of the updater is fit to ship: it needs no DLL
# beyond the system's own three, holds no path of the machine it was built
# on, and its version record names this version and the model.
#   scripts/lib/check-windows-exe.sh [--zip=ZIP] OBJDUMP WINDRES EXE VERSION FOLDER...
# FOLDERs: paths of the build machine that must not appear in it (the
# source tree, the build trees). ZIP: the download made beside it, which must
# hold this .exe, the read-me and the licence (in Windows' line ends).
set -u
zip=
case "${1:-}" in --zip=*) zip=${1#--zip=}; shift ;; esac
objdump=$1 windres=$2 exe=$3 version=$4
shift 4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0

"$here/check-dll-imports.sh" "$objdump" "$exe" || status=1

# Debug information and assertion texts carry paths: as bytes and as UTF-16.
text=$( (strings -a -n 6 "$exe"; strings -a -n 6 -el "$exe") )
for folder in "$@" /usr/lib/gcc /usr/x86_64-w64-mingw32 /usr/share/mingw-w64 /usr/include /home/; do
  found=$(grep -F -c -- "$folder" <<<"$text")
  if [ "$found" -gt 0 ]; then
    echo "holds $found strings with the build machine's path $folder, e.g.:"
    grep -F -m 3 -- "$folder" <<<"$text"
    status=1
  fi
done
if "$objdump" -h "$exe" | grep -q '\.debug_'; then
  echo "not stripped: it has debug sections"
  status=1
fi

resources=$("$windres" -i "$exe" -O rc 2>&1) || { echo "no resources readable: $resources"; status=1; }
for want in "VALUE \"ProductVersion\", \"$version\"" "VALUE \"FileVersion\", \"$version\"" \
            'VALUE "ProductName", ' 'VALUE "Model", "Korvanel III System, model code 0x' \
            'RT_MANIFEST' 'requestedExecutionLevel level=""asInvoker""'; do
  grep -qF -- "$want" <<<"$resources" || { echo "the version record or manifest lacks: $want"; status=1; }
done
if [ -n "$zip" ]; then
  name=$(basename "$zip" .zip)
  listed=$(cmake -E tar tf "$zip" 2>&1) || { echo "cannot read $zip: $listed"; status=1; }
  want=$(printf '%s\n' "$name/korvanel-update.exe" "$name/README.txt" "$name/LICENSE.txt" | LC_ALL=C sort)
  [ "$(LC_ALL=C sort <<<"$listed")" = "$want" ] || { echo "$zip holds:" $listed "(wanted:" $want ")"; status=1; }
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-zip.XXXXXX")
  (cd "$unpacked" && cmake -E tar xf "$zip") && cmp -s "$unpacked/$name/korvanel-update.exe" "$exe" ||
    { echo "the .exe in $zip is not $exe"; status=1; }
  grep -q $'^Permission is hereby granted, free of charge.*\r$' "$unpacked/$name/LICENSE.txt" 2>/dev/null ||
    { echo "the LICENSE.txt in $zip holds no MIT licence in CR LF lines"; status=1; }
  rm -rf "$unpacked"
fi
[ "$status" -eq 0 ] && echo "$(basename "$exe"): fit to ship (version $version)"
exit $status
