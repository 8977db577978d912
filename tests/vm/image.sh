#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the disk image of the test suite's modern server: Debian bookworm
# with systemd as PID 1 (cgroup v2, logind, PAM sessions), its own kernel and
# a 6 MB initrd, and one unit that runs a script handed in over 9p (guest/).
#   image.sh OUTDIR [EXTRA_PACKAGE...]
# OUTDIR receives root.img (raw ext4, label wardroot), vmlinuz, initrd.img and
# recipe (the hash of everything the image is made from). When recipe matches,
# nothing is rebuilt; concurrent callers wait on OUTDIR/lock. The packages come
# from the mirrors of this machine's own apt sources file.
# Exits 77 (skipped) with the reason where the tools to build it are missing.
set -euo pipefail
# Read whole before it runs (one block), so that an edit of this file does not
# break runs under way.
{
here=$(cd "$(dirname "$0")" && pwd)
out=$1
shift

# What the guest has: an init system with logind and PAM sessions, the
# kernel, and the runtime libraries of wardctl, its kernel facility and
# pam_ward.so (the tests run them from the shared build tree). Tests of other
# back ends add theirs here.
packages=(systemd systemd-sysv dbus libpam-systemd libpam-modules login passwd procps udev
          kmod util-linux linux-image-amd64 initramfs-tools libutf8proc2)
# bench/systemd_placer.sh: cgrulesengd, measured beside wardctl-placer.
packages+=(cgroup-tools)
# store_package_test.sh: the maintainer scripts of the built packages.
packages+=(init-system-helpers libpam-runtime)
packages+=("$@")

sources=/etc/apt/sources.list.d/debian.sources
skip() { echo "SKIPPED: $*"; exit 77; }
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (tools/setup.sh installs it)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (tools/setup.sh installs it)"
command -v mke2fs >/dev/null || skip "mke2fs is not installed"
# Another user than root builds in a user namespace of its subordinate ids.
[ "$(id -u)" -eq 0 ] || grep -q "^$(id -un):" /etc/subuid 2>/dev/null ||
  skip "building the image as $(id -un) needs root or subordinate ids in /etc/subuid"
[ -r "$sources" ] || skip "no apt sources file $sources to take the packages from"

mkdir -p "$out"
out=$(realpath "$out")
exec 9> "$out/lock"
flock 9
recipe=$( { cat "$0" "$here"/guest/*; printf '%s\n' "${packages[@]}"; } | sha256sum | cut -d' ' -f1)
if [ -f "$out/recipe" ] && [ "$(cat "$out/recipe")" = "$recipe" ] &&
   [ -f "$out/root.img" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ]; then
  echo "image up to date: $out"
  exit 0
fi
rm -f "$out/recipe" "$out/root.img.new"
started=$(date +%s)

# The hooks run where mmdebstrap runs them (as root, or as root of a user
# namespace when started by another user), so the file system made by
# mke2fs -d gets root's ownership without a loop mount either way. It copies
# from a bind mount of the tree alone, without the /proc, /sys and /dev that
# mmdebstrap mounts in it.
include=$(IFS=,; echo "${packages[*]}")
TMPDIR=${TMPDIR:-/tmp} mmdebstrap --variant=apt --include="$include" \
  --setup-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/initramfs-tools/hooks"' \
  --setup-hook="cp '$here/guest/initramfs.conf' \"\$1/etc/initramfs-tools/conf.d/ward-vm\"" \
  --setup-hook="install -m 0755 '$here/guest/initramfs-hook' \"\$1/etc/initramfs-tools/hooks/ward-vm\"" \
  --customize-hook="install -m 0755 '$here/guest/ward-vm-run' \"\$1/usr/local/sbin/ward-vm-run\"" \
  --customize-hook="cp '$here'/guest/ward-vm*.service '$here/guest/ward-vm.target' \"\$1/etc/systemd/system/\"" \
  --customize-hook='mkdir -p "$1/etc/systemd/system/local-fs.target.wants"; ln -s ../ward-vm-shares.service "$1/etc/systemd/system/local-fs.target.wants/"' \
  --customize-hook="cp '$here/guest/fstab' \"\$1/etc/fstab\"" \
  --customize-hook='echo wardvm > "$1/etc/hostname"; ln -sf ward-vm.target "$1/etc/systemd/system/default.target"' \
  --customize-hook='rm -f "$1"/etc/systemd/system/timers.target.wants/* "$1/etc/machine-id"; touch "$1/etc/machine-id"' \
  --customize-hook="cp \"\$1\"/boot/vmlinuz-* '$out/vmlinuz'; cp \"\$1\"/boot/initrd.img-* '$out/initrd.img'" \
  --customize-hook="d=\$(mktemp -d) && mount --bind \"\$1\" \"\$d\" && mke2fs -q -t ext4 -L wardroot -d \"\$d\" -F '$out/root.img.new' 2G; s=\$?; umount \"\$d\"; rmdir \"\$d\"; exit \$s" \
  bookworm /dev/null "$sources"
mv "$out/root.img.new" "$out/root.img"
echo "$recipe" > "$out/recipe"
echo "image built in $(( $(date +%s) - started )) s: $out"
exit
}
