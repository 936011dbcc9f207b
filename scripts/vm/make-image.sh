#!/usr/bin/env bash
# Builds the virtual machine of the ALSA test step from the apt archive:
#   make-image.sh VM-FOLDER PROGRAM...
# VM-FOLDER keeps Debian's kernel package of this machine's release (fetched
# with apt-get download, unpacked, never installed) between runs; the
# initramfs is made anew each time from busybox-static, the programs, the
# libraries ldd names for them, alsa.conf and the sound and USB modules the
# tests load, with a depmod index of its own. It leaves
#   VM-FOLDER/vmlinuz  VM-FOLDER/initramfs.cpio.gz
# Needs: apt-get, dpkg-deb, depmod and modprobe (kmod), cpio, busybox-static.
set -euo pipefail
# depmod and modprobe live in sbin, which a user's PATH may lack.
PATH="$PATH:/usr/sbin:/sbin"

vm=$1
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$vm/debs"
vm=$(cd "$vm" && pwd)

# The modules the tests load, and whatever modprobe says they need.
modules=(snd-seq snd-seq-dummy snd-seq-midi snd-virmidi snd-usb-audio dummy_hcd libcomposite usb_f_midi configfs)

# download PACKAGE: into the cache, once; a machine whose package lists were
# never fetched fetches them first.
download() {
  (cd "$vm/debs" && { ls "$1"_*.deb >/dev/null 2>&1 || apt-get download "$1" || {
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update >/dev/null && apt-get download "$1"
  }; })
}

# 1. The kernel package: the metapackage names the versioned one.
if [ ! -f "$vm/kernel/ready" ]; then
  rm -rf "$vm/kernel"
  download linux-image-amd64
  meta=$(ls "$vm"/debs/linux-image-amd64_*.deb | head -n 1)
  image=$(dpkg-deb -f "$meta" Depends | grep -o 'linux-image-[0-9][^ ,]*' | head -n 1)
  download "$image"
  mkdir -p "$vm/kernel"
  dpkg-deb -x "$(ls "$vm"/debs/"${image}"_*.deb | head -n 1)" "$vm/kernel"
  version=$(ls "$vm/kernel/lib/modules" | head -n 1)
  depmod -b "$vm/kernel" "$version"
  touch "$vm/kernel/ready"
fi
version=$(ls "$vm/kernel/lib/modules" | head -n 1)
cp "$vm/kernel/boot/vmlinuz-$version" "$vm/vmlinuz"

# 2. The initramfs tree.
tree="$vm/tree"
rm -rf "$tree"
mkdir -p "$tree"/{bin,sbin,etc,proc,sys,dev,tmp,run,root,usr/bin,usr/share/alsa,lib/modules/"$version"}
cp /bin/busybox "$tree/bin/busybox"
for applet in $("$tree/bin/busybox" --list); do
  [ -e "$tree/bin/$applet" ] || ln -s busybox "$tree/bin/$applet"
done
cp /usr/share/alsa/alsa.conf "$tree/usr/share/alsa/"
echo 'root:x:0:0:root:/root:/bin/sh' >"$tree/etc/passwd"
echo 'root:x:0:' >"$tree/etc/group"

# Module files, their dependencies first as modprobe lists them.
for module in "${modules[@]}"; do
  modprobe -d "$vm/kernel" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | sort -u | while read -r file; do
  relative=${file#"$vm/kernel"}
  mkdir -p "$tree$(dirname "$relative")"
  cp "$file" "$tree$relative"
done
cp "$vm/kernel/lib/modules/$version"/modules.{order,builtin,builtin.modinfo} "$tree/lib/modules/$version/" 2>/dev/null || true
depmod -b "$tree" "$version"

# The programs and the libraries they load (the loader among them).
for program in "$@"; do
  cp "$program" "$tree/usr/bin/"
  { ldd "$program" 2>/dev/null || true; } | { grep -o '/[^ ]*' || true; } | while read -r library; do
    mkdir -p "$tree$(dirname "$library")"
    cp -L "$library" "$tree$library"
  done
done

cp "$here/init" "$tree/init"
chmod +x "$tree/init"

(cd "$tree" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --quiet) | gzip -1 >"$vm/initramfs.cpio.gz"
