#!/usr/bin/env bash
# What a user gets: `cmake --install` into a scratch prefix puts the programs,
# their man pages and the bash completion in place; each program tells the
# project's version; each page renders, and names every option its program's
# --help names, as the completion offers them; and the Debian package CPack
# makes holds the same files.
#   check_install.sh BUILD_DIR VERSION PROGRAM...
set -u -o pipefail
build=$1 version=$2
shift 2
programs=("$@")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-install-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
faults=0
fault() {
  echo "FAULT: $*"
  faults=$((faults + 1))
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; echo "FAULT: cmake --install failed"; exit 1; }

expected=$(for p in "${programs[@]}"; do
  echo "bin/$p"
  echo "share/bash-completion/completions/$p"
  echo "share/man/man1/$p.1.gz"
done | sort)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
echo "installed:"
sed 's/^/  /' <<<"$installed"
[ "$installed" = "$expected" ] || fault "cmake --install put other files; expected:"$'\n'"$expected"

# The options a program's --help names, each once (the value's '=' left off).
help_options() {
  "$prefix/bin/$1" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

# What the completion offers after WORD... (the last one being completed).
complete_words() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    func=$(complete -p "$1" | sed -E "s/.* -F ([^ ]+) .*/\1/")
    "$func"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/$1" "$@"
}

for p in "${programs[@]}"; do
  first=$("$prefix/bin/$p" --version | head -n 1)
  [ "$first" = "$p $version" ] || fault "$p --version says '$first', not '$p $version'"

  page=$prefix/share/man/man1/$p.1.gz
  LC_ALL=C MANWIDTH=80 man --warnings -l "$page" >"$scratch/$p.txt" 2>"$scratch/$p.warnings" ||
    fault "man -l $page failed"
  [ -s "$scratch/$p.warnings" ] && fault "man -l $page warns: $(cat "$scratch/$p.warnings")"
  grep -q "^NAME" "$scratch/$p.txt" && grep -qF "$p $version" "$scratch/$p.txt" ||
    fault "the page of $p has no NAME or no version $version"
  echo "man -l $page: $(wc -l <"$scratch/$p.txt") lines"

  offered=$(complete_words "$p" --)
  [ "$p" = korvanel-kit ] && offered+=$'\n'$(complete_words "$p" pack --)$'\n'$(complete_words "$p" '')
  while read -r option; do
    grep -qF -- "$option" "$scratch/$p.txt" || fault "the page of $p does not name $option"
    grep -qE -- "^$option=?\$" <<<"$offered" || fault "the completion of $p does not offer $option"
  done < <(help_options "$p")
done

# After --log the completion offers no kit: the updater refuses one as its log.
mkdir -p "$scratch/completion" && : >"$scratch/completion/KORVANEL_V2.Kit" && : >"$scratch/completion/run.log"
offered=$(cd "$scratch/completion" && complete_words korvanel-update --log '')
[ "$offered" = run.log ] || fault "after --log the completion offers '$offered', not run.log alone"

# The package: the same files under /usr, and its dependencies by their Debian names.
(cd "$build" && cpack -G DEB -B "$scratch/deb") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fault "cpack -G DEB failed"; }
deb=$(ls "$scratch"/deb/*.deb 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
  listed=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $NF }' | sed 's|^\./usr/||' | sort)
  echo "$(basename "$deb"):"
  sed 's/^/  /' <<<"$listed"
  [ "$listed" = "$expected" ] || fault "dpkg-deb -c lists other files than cmake --install put"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fault "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Every library a program links itself comes from a package the Depends line names.
  needed=()
  for program in "$prefix"/bin/*; do
    for soname in $(readelf -d "$program" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
      needed+=("$(ldd "$program" | awk -v name="$soname" '$1 == name && $3 ~ /^\// { print $3 }')")
    done
  done
  for library in $(printf '%s\n' "${needed[@]}" | sort -u); do
    owner=""
    for path in "$library" "$(realpath "$library")" "${library#/usr}" "/usr${library}"; do
      owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    if [ -z "$owner" ]; then
      fault "no package owns $library"
    elif [[ ", $depends" != *", $owner "* && ", $depends," != *", $owner,"* && "$depends" != *"| $owner"* ]]; then
      fault "the package does not depend on $owner, which holds $library"
    fi
  done
fi

[ "$faults" -eq 0 ] && echo "install and package: good"
[ "$faults" -eq 0 ]
