#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the disk image of the test suite's modern server: Debian bookworm
# with systemd as PID 1 (cgroup v2, logind, PAM sessions), its own kernel and
# a 6 MB initrd, and one unit that runs a script handed in over 9p (guest/).
#   image.sh OUTDIR [EXTRA_PACKAGE...]
# OUTDIR receives root.img (raw ext4, label wardroot), vmlinuz, initrd.img and
# recipe (the hash of everything the image is made from), and ssh_host_key.pub
# (the image's ssh host key, the same in every VM booted from it). When recipe
# matches, nothing is rebuilt; concurrent callers wait on OUTDIR/lock. The
# packages come from the mirrors of this machine's apt sources, taken as apt
# itself reads them (see apt_sources).
#   image.sh --apt-sources [ROOT]
# prints those files, one a line, for the apt configuration below ROOT
# (default /), and exits 1 when there is none.
# Exits 77 (skipped) with the reason where the tools to build it are missing.
set -euo pipefail
# Read whole before it runs (one block), so that an edit of this file does not
# break runs under way.
{
here=$(cd "$(dirname "$0")" && pwd)

# apt_sources ROOT: the files apt reads its sources from under ROOT (/ for
# this machine), in apt's order: the file Dir::Etc::sourcelist (one-line
# entries, traditionally /etc/apt/sources.list), then the files of
# Dir::Etc::sourceparts whose names end in .list (one-line) or .sources
# (deb822), made of letters, digits, "_", "-" and "." only (apt ignores any
# other, such as a .disabled or a ~ backup), sorted by name. A file without
# one active entry for packages (a "deb" line, or a "Types:" field that names
# deb) is left out: mmdebstrap refuses an empty one, and it adds nothing.
apt_sources() {
  local list="" parts="" f active
  eval "$(apt-config -o Dir="$1" shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  { if [ -n "$list" ]; then echo "$list"; fi
    if [ -n "$parts" ]; then
      for f in "$parts"*; do
        if [[ ${f##*/} =~ ^[A-Za-z0-9_.-]+[.](list|sources)$ ]]; then echo "$f"; fi
      done | LC_ALL=C sort
    fi
  } | while IFS= read -r f; do
    [ -f "$f" ] && [ -r "$f" ] || continue
    if [[ $f == *.sources ]]; then
      active='^Types:(.*[[:space:]])?deb([[:space:]]|$)'
    else
      active='^[[:space:]]*deb[[:space:]]'
    fi
    if grep -Eiq "$active" "$f"; then echo "$f"; fi
  done
}
if [ "${1:-}" = --apt-sources ]; then
  command -v apt-config >/dev/null || { echo "image.sh: apt-config is not installed" >&2; exit 2; }
  out=$(apt_sources "${2:-/}")
  [ -n "$out" ] || exit 1
  printf '%s\n' "$out"
  exit 0
fi

out=$1
shift

# What the guest has: an init system with logind and PAM sessions, the
# kernel, and the runtime libraries of wardctl, its kernel facility and
# pam_ward.so (the tests run them from the shared build tree). Tests of other
# back ends add theirs here.
packages=(systemd systemd-sysv dbus libpam-systemd libpam-modules login passwd procps udev
          kmod util-linux linux-image-amd64 initramfs-tools libutf8proc2)
# The fleet test (tests/fleet/): managed over ssh by Ansible, which needs a full
# Python (and python3-apt for its apt module) and sudo for become.
packages+=(openssh-server python3 python3-apt sudo)
# bench/systemd_placer.sh: cgrulesengd, measured beside wardctl-placer.
packages+=(cgroup-tools)
# store_package_test.sh: the maintainer scripts of the built packages.
packages+=(init-system-helpers libpam-runtime)
packages+=("$@")

skip() { echo "SKIPPED: $*"; exit 77; }
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (tools/setup.sh installs it)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (tools/setup.sh installs it)"
command -v mke2fs >/dev/null || skip "mke2fs is not installed"
# Another user than root builds in a user namespace of its subordinate ids.
[ "$(id -u)" -eq 0 ] || grep -q "^$(id -un):" /etc/subuid 2>/dev/null ||
  skip "building the image as $(id -un) needs root or subordinate ids in /etc/subuid"
command -v apt-config >/dev/null || skip "apt-config is not installed"
mapfile -t sources < <(apt_sources /)
[ ${#sources[@]} -gt 0 ] ||
  skip "apt reads no sources with a deb entry (Dir::Etc::sourcelist, Dir::Etc::sourceparts) to take the packages from"

mkdir -p "$out"
out=$(realpath "$out")
exec 9> "$out/lock"
flock 9
recipe=$( { cat "$0" "$here"/guest/*; printf '%s\n' "${packages[@]}"; } | sha256sum | cut -d' ' -f1)
if [ -f "$out/recipe" ] && [ "$(cat "$out/recipe")" = "$recipe" ] &&
   [ -f "$out/root.img" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ] &&
   [ -f "$out/ssh_host_key.pub" ]; then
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
  --customize-hook="cp '$here/guest/hosts' \"\$1/etc/hosts\"; echo '# The VM reaches no name server.' > \"\$1/etc/resolv.conf\"" \
  --customize-hook='echo wardvm > "$1/etc/hostname"; ln -sf ward-vm.target "$1/etc/systemd/system/default.target"' \
  --customize-hook='rm -f "$1"/etc/systemd/system/timers.target.wants/* "$1/etc/machine-id"; touch "$1/etc/machine-id"' \
  --customize-hook="cp '$here/guest/ward-vm.network' \"\$1/etc/systemd/network/ward-vm.network\"" \
  --customize-hook='ln -s /lib/systemd/system/systemd-networkd.service "$1/etc/systemd/system/multi-user.target.wants/"' \
  --customize-hook="cp '$here/guest/sshd_config' \"\$1/etc/ssh/sshd_config.d/ward-vm.conf\"" \
  --customize-hook='chroot "$1" useradd --system --create-home --shell /bin/bash wardadmin' \
  --customize-hook='echo "wardadmin ALL=(ALL:ALL) NOPASSWD: ALL" > "$1/etc/sudoers.d/wardadmin"; chmod 0440 "$1/etc/sudoers.d/wardadmin"' \
  --customize-hook="cp \"\$1/etc/ssh/ssh_host_ed25519_key.pub\" '$out/ssh_host_key.pub'" \
  --customize-hook="cp \"\$1\"/boot/vmlinuz-* '$out/vmlinuz'; cp \"\$1\"/boot/initrd.img-* '$out/initrd.img'" \
  --customize-hook="d=\$(mktemp -d) && mount --bind \"\$1\" \"\$d\" && mke2fs -q -t ext4 -L wardroot -d \"\$d\" -F '$out/root.img.new' 2G; s=\$?; umount \"\$d\"; rmdir \"\$d\"; exit \$s" \
  bookworm /dev/null "${sources[@]}"
mv "$out/root.img.new" "$out/root.img"
echo "$recipe" > "$out/recipe"
echo "image built in $(( $(date +%s) - started )) s: $out"
exit
}
