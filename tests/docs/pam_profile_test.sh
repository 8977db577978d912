#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package's PAM profile, enabled with pam-auth-update, puts pam_ward.so
# after pam_systemd.so in common-session: pam_systemd puts a login into its
# logind scope, and only a module after it can move the login into its
# container's group. Run on private copies of the PAM configuration, in a
# mount namespace of its own, so that the machine's stays as it is:
#   pam_profile_test.sh PROFILE
set -euo pipefail
profile=$1
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "pam-auth-update needs root"
command -v pam-auth-update >/dev/null || skip "pam-auth-update is not installed (libpam-runtime)"
unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount is not allowed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a /etc/pam.d "$work/pam.d"
mkdir -p "$work/configs" "$work/state" "$work/debconf"
cp -a /var/cache/debconf/. "$work/debconf/"
# The profiles of a host run by systemd: the one of pam_unix and a stand-in
# of libpam-systemd's, with its priority, then ours.
cat > "$work/configs/unix" <<'PROFILE'
Name: Unix authentication
Default: yes
Priority: 256
Session-Type: Additional
Session:
	required	pam_unix.so
PROFILE
cat > "$work/configs/systemd" <<'PROFILE'
Name: Register user sessions in the systemd control group hierarchy
Default: yes
Priority: 0
Session-Interactive-Only: yes
Session-Type: Additional
Session:
	optional	pam_systemd.so
PROFILE
cp "$profile" "$work/configs/ward"
order=$(unshare --mount --propagation private sh -c '
  w=$1
  mount --bind "$w/pam.d" /etc/pam.d && mount --bind "$w/configs" /usr/share/pam-configs &&
  mount --bind "$w/state" /var/lib/pam && mount --bind "$w/debconf" /var/cache/debconf &&
  DEBIAN_FRONTEND=noninteractive pam-auth-update --force --enable ward >/dev/null &&
  grep -o -E "pam_(systemd|ward)\.so" /etc/pam.d/common-session' sh "$work" | tr '\n' ' ')
[ "$order" = "pam_systemd.so pam_ward.so " ] || {
  echo "FAIL: common-session has the modules in the order: ${order:-none}" >&2
  exit 1
}
echo "pam_ward.so follows pam_systemd.so"
