#!/usr/bin/env bash
# Two builds of one source tree, in build folders of different paths and at
# different times, make the same Debian packages byte for byte: no time stamp
# of the build (gzip headers, tar and ar members) and no path of the build
# folder may reach them.
#   check_reproducible.sh SOURCE_DIR
set -u -o pipefail
source=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanel-repro-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
# The caller's SOURCE_DATE_EPOCH would hide a build that takes the clock's time.
unset SOURCE_DATE_EPOCH

for n in 1 2; do
  tree=$scratch/tree-$n-$RANDOM
  { cmake -S "$source" -B "$tree" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release &&
      cmake --build "$tree" -j2 &&
      (cd "$tree" && cpack -G DEB -B "$scratch/deb$n"); } >"$scratch/build$n.log" 2>&1 ||
    { tail -n 40 "$scratch/build$n.log"; echo "FAULT: build $n of the packages failed"; exit 1; }
  # The second build's files, and so their time stamps, are a few seconds younger.
  [ "$n" -eq 1 ] && sleep 2
done

faults=0
count=0
for deb in "$scratch"/deb1/*.deb; do
  count=$((count + 1))
  other=$scratch/deb2/$(basename "$deb")
  if cmp -s "$deb" "$other"; then
    echo "the same: $(basename "$deb") ($(stat -c %s "$deb") bytes, sha256 $(sha256sum <"$deb" | cut -c1-16)...)"
  else
    echo "FAULT: $(basename "$deb") differs between the two builds"
    cmp "$deb" "$other" | head -n 1
    faults=$((faults + 1))
  fi
done
[ "$count" -gt 0 ] || { echo "FAULT: cpack made no package"; exit 1; }
[ "$faults" -eq 0 ] && echo "packages reproducible: good"
[ "$faults" -eq 0 ]
