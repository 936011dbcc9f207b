#!/usr/bin/env bash
# The ALSA test step: boots Debian's own kernel in QEMU (software emulation,
# no disk, no network) with the sequencer, snd-virmidi and a USB MIDI gadget
# on dummy_hcd, and runs the table of whole updates inside it
# (tests/vm/vm_cases.cpp) against the programs of a build:
#   scripts/vm-test.sh [--build=FOLDER] [--bench | --bench-only] [CASE...]
# FOLDER is the native build (default: build); the kernel package and the
# machine are kept in FOLDER/vm between runs. Prints the machine's lines (one
# per case) and ends with "N passed, N failed"; exit status 0 when all passed.
# --bench adds the benchmark's ALSA rows (a 65,535-byte kit on each path, the
# best of three runs, measured under emulation); --bench-only runs them alone.
# Needs qemu-system-x86, busybox-static, kmod, cpio (scripts/test.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
cases=()
bench=
for arg in "$@"; do
  case $arg in
    --build=*) build=${arg#--build=} ;;
    --bench) bench=--bench ;;
    --bench-only) bench=--bench-only ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    *) cases+=("$arg") ;;
  esac
done
vm="$build/vm"

for program in korvanel-update korvanel-device korvanel-vm-cases; do
  [ -x "$build/$program" ] || { echo "vm-test: $build/$program is not built" >&2; echo "0 passed, 1 failed"; exit 1; }
done
"$root/scripts/vm/make-image.sh" "$vm" "$build/korvanel-update" "$build/korvanel-device" "$build/korvanel-vm-cases" \
  >"$vm.log" 2>&1 || { cat "$vm.log" >&2; echo "vm-test: the machine could not be built"; echo "0 passed, 1 failed"; exit 1; }

arguments=
[ -n "$bench" ] && arguments=$bench
for c in "${cases[@]+"${cases[@]}"}"; do arguments="${arguments:+$arguments,}$c"; done

# The whole table runs in about a minute under TCG on two cores; the bound
# only catches a machine that hangs.
console="$vm/console.txt"
timeout 600 qemu-system-x86_64 -machine q35 -accel tcg -smp 2 -m 256M -nodefaults -no-user-config \
  -kernel "$vm/vmlinuz" -initrd "$vm/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 korvanel.cases=$arguments" \
  -display none -serial stdio -no-reboot -nic none </dev/null | tr -d '\r' | tee "$console" |
  grep -v '^\[ *[0-9.]*\] reboot:' || true

status=$(sed -n 's/^korvanel-vm: status \([0-9]*\)$/\1/p' "$console" | tail -n 1)
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1 || true)
if [ -z "$status" ] || [ -z "$summary" ]; then
  echo "vm-test: the machine ended before its table did (console: $console)"
  echo "0 passed, 1 failed"
  exit 1
fi
[ "$status" = 0 ]
