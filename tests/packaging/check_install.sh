#!/usr/bin/env bash
# What a user gets: `cmake --install` into a scratch prefix puts the programs,
# their man pages, the bash completion and the licence and changelog in place,
# and leaves the substitute device out (its component, `testing`, installs it
# when asked for); each program tells the project's version; each page
# renders, and names every option its program's --help names, as the
# completion offers them; the two Debian packages CPack makes hold the same
# files as their components, and lintian finds nothing in them.
#   check_install.sh BUILD_DIR VERSION PROGRAM... [--testing PROGRAM...]
set -u -o pipefail
build=$1 version=$2
shift 2
programs=() testing=()
while [ $# -gt 0 ]; do
  if [ "$1" = --testing ]; then
    shift
    testing=("$@")
    break
  fi
  programs+=("$1")
  shift
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-install-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
faults=0
fault() {
  echo "FAULT: $*"
  faults=$((faults + 1))
}

# files PACKAGE PROGRAM...: what a package (and its component) installs.
files() {
  local package=$1 p
  shift
  for p in "$@"; do
    echo "bin/$p"
    echo "share/bash-completion/completions/$p"
    echo "share/man/man1/$p.1.gz"
  done
  echo "share/doc/$package/changelog.gz"
  echo "share/doc/$package/copyright"
}

# installed PREFIX: the files under PREFIX, relative to it.
installed() {
  (cd "$1" && find . -type f | sed 's|^\./||' | sort)
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; echo "FAULT: cmake --install failed"; exit 1; }
expected=$(files korvanel-update "${programs[@]}" | sort)
got=$(installed "$prefix")
echo "installed:"
sed 's/^/  /' <<<"$got"
[ "$got" = "$expected" ] || fault "cmake --install put other files; expected:"$'\n'"$expected"

expected_testing=""
if [ ${#testing[@]} -gt 0 ]; then
  testing_prefix=$scratch/testing
  cmake --install "$build" --prefix "$testing_prefix" --component testing >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; echo "FAULT: cmake --install --component testing failed"; exit 1; }
  expected_testing=$(files korvanel-update-testing "${testing[@]}" | sort)
  got=$(installed "$testing_prefix")
  echo "installed with --component testing:"
  sed 's/^/  /' <<<"$got"
  [ "$got" = "$expected_testing" ] ||
    fault "cmake --install --component testing put other files; expected:"$'\n'"$expected_testing"
  # The pages and completions are checked below from one prefix.
  cp -R "$testing_prefix"/. "$prefix"/
fi

grep -qF "Permission is hereby granted, free of charge" "$prefix/share/doc/korvanel-update/copyright" ||
  fault "the copyright file holds no MIT licence text"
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

for p in "${programs[@]}" "${testing[@]}"; do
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

# The packages: each holds its component's files under /usr, names the
# packages of the libraries its programs link, and passes lintian.
(cd "$build" && cpack -G DEB -B "$scratch/deb") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fault "cpack -G DEB failed"; }

# check_deb FILE EXPECTED-FILES
check_deb() {
  local deb=$1 expected=$2 listed depends
  listed=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $NF }' | sed 's|^\./usr/||' | sort)
  echo "$(basename "$deb"):"
  sed 's/^/  /' <<<"$listed"
  [ "$listed" = "$expected" ] || fault "dpkg-deb -c $(basename "$deb") lists other files than cmake --install put"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fault "the version of $(basename "$deb") is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # Every library a program links itself comes from a package the Depends line names.
  local needed=() program soname library owner path
  for program in $(grep '^bin/' <<<"$listed"); do
    for soname in $(readelf -d "$prefix/$program" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
      needed+=("$(ldd "$prefix/$program" | awk -v name="$soname" '$1 == name && $3 ~ /^\// { print $3 }')")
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
      fault "$(basename "$deb") does not depend on $owner, which holds $library"
    fi
  done
}

debs=()
for package in korvanel-update korvanel-update-testing; do
  [ "$package" = korvanel-update-testing ] && [ -z "$expected_testing" ] && continue
  deb=$scratch/deb/${package}_${version}_$(dpkg --print-architecture).deb
  if [ ! -f "$deb" ]; then
    fault "cpack made no $(basename "$deb")"
    continue
  fi
  debs+=("$deb")
  if [ "$package" = korvanel-update ]; then check_deb "$deb" "$expected"; else check_deb "$deb" "$expected_testing"; fi
done

# lintian: no error and no warning (an override, with its reason, is the only
# way to let one stand); the informational tags are not asked for.
if ! command -v lintian >/dev/null; then
  fault "lintian is not installed (apt-get install lintian)"
elif [ ${#debs[@]} -gt 0 ]; then
  lintian --fail-on error,warning --no-tag-display-limit "${debs[@]}" >"$scratch/lintian.log" 2>&1
  status=$?
  echo "lintian ($(lintian --version)): status $status"
  sed 's/^/  /' "$scratch/lintian.log"
  [ "$status" -eq 0 ] || fault "lintian finds errors or warnings in the packages, or fails"
fi

[ "$faults" -eq 0 ] && echo "install and package: good"
[ "$faults" -eq 0 ]
