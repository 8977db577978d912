#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An install from source of the kernel facility's PAM module, boot unit and
# placement daemon:
# a build with -DWARD_FACILITY=KERNEL and the default prefix /usr/local,
# installed (component "kernel") into a staging directory. pam_ward.so must
# land where PAM loads modules from (beside the system's pam_unix.so), and
# the units must run the installed wardctl and wardctl-placer, the boot unit
# before user logins and after the delegated tree. A second install with
# --prefix checks that the units follow the prefix given then.
#   install_test.sh SOURCE_DIR
set -u
src=$1
pam_unix=$(ls /lib/*/security/pam_unix.so /usr/lib/*/security/pam_unix.so /lib/security/pam_unix.so \
  2>/dev/null | head -n1)
[ -n "$pam_unix" ] || { echo "SKIPPED: no pam_unix.so on this machine to find PAM's directory"; exit 77; }
[ -e /usr/include/security/pam_modules.h ] || { echo "SKIPPED: no PAM headers (libpam0g-dev)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake -S "$src" -B "$work/build" -DWARD_FACILITY=KERNEL -DCMAKE_BUILD_TYPE=Release >"$work/log" 2>&1 &&
  cmake --build "$work/build" --target pam_ward wardctl-placer -j2 >>"$work/log" 2>&1 &&
  DESTDIR=$work/stage cmake --install "$work/build" --component kernel >>"$work/log" 2>&1 ||
  { cat "$work/log"; echo "FAIL: the kernel build or its install failed"; exit 1; }

pamdir=$(dirname "$pam_unix")
# /lib may be a link to /usr/lib: either spelling of PAM's directory is PAM's.
found=$(cd "$work/stage" && find . -name pam_ward.so | sed 's/^\.//')
case "$found" in
  "$pamdir/pam_ward.so" | "/usr$pamdir/pam_ward.so" | "${pamdir#/usr}/pam_ward.so") ;;
  *) fail "pam_ward.so went to '$found', not to PAM's directory $pamdir" ;;
esac
unit=$work/stage/usr/local/lib/systemd/system/wardctl-apply.service
[ -f "$unit" ] || fail "no unit at /usr/local/lib/systemd/system"
grep -qx 'ExecStart=/usr/local/sbin/wardctl apply-all' "$unit" ||
  fail "the unit does not run the installed /usr/local/sbin/wardctl: $(grep ExecStart "$unit")"
grep -q '^Before=.*systemd-user-sessions.service' "$unit" || fail "the unit is not ordered before logins"
grep -q '^After=.*wardctl-tree.service' "$unit" || fail "the unit is not ordered after the delegated tree"
placer=$work/stage/usr/local/lib/systemd/system/wardctl-placer.service
grep -qx 'ExecStart=/usr/local/sbin/wardctl-placer' "$placer" ||
  fail "the placer's unit does not run the installed /usr/local/sbin/wardctl-placer"
[ -x "$work/stage/usr/local/sbin/wardctl-placer" ] || fail "no wardctl-placer in /usr/local/sbin"

DESTDIR=$work/stage2 cmake --install "$work/build" --component kernel --prefix /opt/ward >>"$work/log" 2>&1 ||
  { cat "$work/log"; fail "the install with --prefix failed"; }
grep -qx 'ExecStart=/opt/ward/sbin/wardctl apply-all' "$work/stage2/opt/ward/lib/systemd/system/wardctl-apply.service" ||
  fail "with --prefix /opt/ward the unit does not run /opt/ward/sbin/wardctl"
grep -qx 'ExecStart=/opt/ward/sbin/wardctl-placer' "$work/stage2/opt/ward/lib/systemd/system/wardctl-placer.service" ||
  fail "with --prefix /opt/ward the placer's unit does not run /opt/ward/sbin/wardctl-placer"
exit $status
