#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built Debian packages on a host run by systemd, as an administrator
# installs and removes them: the placement daemon runs once the packages
# are installed and again after an upgrade; a login is limited; a removal
# stops the daemon and leaves no unit of ours enabled; a purge leaves no
# drop-in, no runtime file, no scope and no daemon of ours, and no running
# slice keeps a limit of ours. Logins work at every step.
#   store_package_test.sh DEBS_DIR
set -u
debs=$1
status=0
fail() { echo "FAIL: $*"; status=1; }
[ -d /run/systemd/system ] || { echo "SKIPPED: systemd does not run this host"; exit 77; }
tool=$(ls "$debs"/wardctl_*_amd64.deb 2>/dev/null)
kernel=$(ls "$debs"/wardctl-kernel-facility_*_amd64.deb 2>/dev/null)
[ -n "$tool" ] && [ -n "$kernel" ] || { echo "SKIPPED: no packages in $debs"; exit 77; }
uid=1000 user=u1000
ours() {
  find /etc/systemd/system /run/systemd -name '*wardctl*' 2>/dev/null
  find /run/ward -maxdepth 0 2>/dev/null
  systemctl list-units --all --plain --no-legend 'wardctl-*.scope' | awk '{ print $1 }'
}
login_ok() { [ "$(su - "$user" -c 'echo ok' </dev/null 2>&1)" = ok ] || fail "a login of $user fails $1"; }
# in_scope PID: the process sits in the daemon's scope of its uid (and of
# the unit it came from: this script's, ward-vm.service), once the
# daemon has moved it (it moves within milliseconds; the loop reads the
# process's own group file, never the clock, and gives up after 20 s).
in_scope() {
  local i
  for i in $(seq 200); do
    grep -q "/user-$uid.slice/wardctl-$uid-ward-vm.service.scope\$" "/proc/$1/cgroup" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The image was made in a chroot, whose policy-rc.d forbids starting
# services; a server has none, and this test's disk is its own.
rm -f /usr/sbin/policy-rc.d
useradd -m -u $uid -s /bin/bash $user || exit 1
login_ok "before the installation"

# Install: apt, as the README says; the guest has every dependency.
apt-get install -y "$tool" "$kernel" >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; fail "apt-get install"; exit 1; }
[ "$(systemctl is-active wardctl-placer.service)" = active ] ||
  fail "the daemon does not run after the installation: $(systemctl status wardctl-placer.service 2>&1 | tail -n 8; ls -l /usr/sbin/policy-rc.d 2>&1; tail -n 5 /tmp/install.log)"
[ "$(systemctl is-enabled wardctl-placer.service wardctl-apply.service | tr '\n' ' ')" = "enabled enabled " ] ||
  fail "the units are not enabled: $(systemctl is-enabled wardctl-placer.service wardctl-apply.service)"
started=$(systemctl show -p MainPID --value wardctl-placer.service)

# A limited login, container 0 for everyone else, and a process without a
# login that the daemon moves into its scope.
wardctl set --wardid 0 --pmem 900M || fail "set of container 0"
wardctl set --wardid $uid --nproc 12 || fail "set of $uid"
[ "$(su - $user -c "cat /sys/fs/cgroup/user.slice/user-$uid.slice/pids.max" </dev/null)" = 12 ] ||
  fail "a login of $user is not limited to 12 processes"
setpriv --reuid $uid --regid $uid --clear-groups sleep 1001 </dev/null >/dev/null 2>&1 &
moved=$!
in_scope $moved || fail "the daemon did not move a process of $uid into wardctl-$uid-ward-vm.service.scope"
# A session that keeps user-$uid.slice running through the removal.
su - $user -c 'exec sleep 1002' </dev/null >/dev/null 2>&1 &
session=$!
login_ok "with the packages installed"

# Upgrade: the same packages renumbered; the daemon runs again, restarted.
mkdir -p /tmp/next
for deb in "$tool" "$kernel"; do
  dir=/tmp/next/$(dpkg-deb -f "$deb" Package)
  dpkg-deb -R "$deb" "$dir"
  sed -i "s/^Version: \(.*\)/Version: \1+1/" "$dir/DEBIAN/control"
  dpkg-deb -b "$dir" "$dir.deb" >/dev/null
done
apt-get install -y /tmp/next/wardctl.deb /tmp/next/wardctl-kernel-facility.deb \
  >/tmp/upgrade.log 2>&1 || { cat /tmp/upgrade.log; fail "the upgrade"; }
now=$(systemctl show -p MainPID --value wardctl-placer.service)
[ "$(systemctl is-active wardctl-placer.service)" = active ] && [ "$now" != "$started" ] ||
  fail "the daemon was not restarted by the upgrade (pid $started, then $now)"

# Remove: the daemon stops and no unit of ours stays enabled; the limits
# stay until the purge, as configuration does.
apt-get remove -y wardctl-kernel-facility >/tmp/remove.log 2>&1 || { cat /tmp/remove.log; fail "apt-get remove"; }
pgrep -x wardctl-placer >/dev/null && fail "the daemon runs after the removal"
[ "$(systemctl is-active wardctl-placer.service)" = active ] && fail "the unit is active after the removal"
left=$(find /etc/systemd/system -name 'wardctl-*.service' 2>/dev/null)
[ -z "$left" ] || fail "the removal left units enabled: $left"
login_ok "after the removal"

# Purge: nothing of ours is left, and the running slice holds no limit of ours.
dpkg --purge wardctl-kernel-facility >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "dpkg --purge"; }
left=$(ours)
[ -z "$left" ] || fail "the purge left: $left"
find /etc/systemd/system -type d -name 'user-*.slice.d' -empty | grep -q . &&
  fail "the purge left empty drop-in directories"
kill -0 $moved 2>/dev/null && fail "the process in wardctl-$uid-ward-vm.service.scope runs after the purge"
tasks=$(systemctl show -p TasksMax --value user-$uid.slice)
memory=$(systemctl show -p MemoryMax --value user-$uid.slice)
[ "$tasks" != 12 ] && [ "$memory" != 943718400 ] ||
  fail "the running slice still holds TasksMax=$tasks MemoryMax=$memory"
[ "$(cat /sys/fs/cgroup/user.slice/user-$uid.slice/pids.max)" != 12 ] ||
  fail "the kernel still limits user-$uid.slice to 12 processes"
login_ok "after the purge"
kill $session 2>/dev/null
[ $status = 0 ] && echo "installed, limited, upgraded (daemon restarted), removed (daemon stopped, no unit enabled) and purged (nothing of ours left); logins worked throughout"
exit $status
