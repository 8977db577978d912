#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-placer in the test VM (systemd, cgroup v2) on the systemd back end:
# a process running before the daemon, a service with User=U and a setpriv
# process end in user-U.slice under the facility's own scopes, one per unit
# they came from (wardctl-U-UNIT.scope);
# the container's TasksMax and MemoryMax, which sit on user-U.slice, hold for
# them (the sixth process past what the slice already runs fails); systemd
# still reports the scope and the service healthy; root's processes, uids
# outside the range and a service delegated to another manager stay where
# they are; the report agrees, also on a process that escaped while the
# daemon was stopped; nothing of the test is left.
# Boot 2: the daemon's unit, enabled, runs before a service of the user's
# that starts at boot, and places it.
#   placer_test.sh WARDCTL KERNEL_LIB_DIR PROBE
# Runs as root in a throwaway guest; the daemon is limited to uids
# 61011-61019 all the same, and what the test made goes on every exit.
set -u
wardctl=$1 libs=$2 probe=$3
placer=$libs/wardctl-placer
[ -d /run/systemd/system ] || { echo "SKIPPED: not a host run by systemd"; exit 77; }
# The probe runs as the test's user, who may not reach a build tree below a
# closed directory (a clone in root's home): it runs a copy of root's.
install -m 0755 "$probe" /usr/local/bin/ward-probe && probe=/usr/local/bin/ward-probe
uid=61011 below=61010 above=61020
range=(--first-uid 61011 --last-uid 61019)
# This script runs in the VM's unit ward-vm.service: what it starts comes
# from there.
scope=wardctl-$uid-ward-vm.service.scope
svc_scope=wardctl-$uid-ward-placer-svc.service.scope
slice=/sys/fs/cgroup/user.slice/user-$uid.slice
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
work=$(mktemp -d)
daemon="" loose=()
stop_daemon() {
  [ -z "$daemon" ] || { kill -TERM "$daemon" 2>/dev/null; wait "$daemon"; }
  daemon=""
}
cleanup() {
  systemctl stop ward-placer-svc.service ward-placer-own.service 2>/dev/null
  stop_daemon
  local p
  for p in "${loose[@]}"; do kill -KILL "$p" 2>/dev/null; done
  loose=()
  systemctl stop "$scope" "$svc_scope" 2>/dev/null
  W delete --wardid "$uid" >/dev/null 2>&1
  userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
install -d -m 0700 /srv/ward-container
# A service's User= must name an account; setpriv needs none.
user=ward-placer-$uid
[ "${WARD_VM_PHASE:-1}" = 2 ] ||  # then made for boot 2 at the end of boot 1
  useradd -K UID_MAX=65535 -u $uid -M -N -s /usr/sbin/nologin "$user" || exit 1
mkfifo "$work/fifo"
# The v2 group of a process.
group_of() { sed -n 's/^0:://p' "/proc/$1/cgroup"; }
in_scope() {  # PID [SCOPE]: in the facility's scope in user-UID.slice, within 5 s
  local _
  for _ in $(seq 50); do
    [ "$(group_of "$1")" = "/user.slice/user-$uid.slice/${2:-$scope}" ] && return 0
    sleep 0.1
  done
  return 1
}
# UID COMMAND...: COMMAND as uid UID, without a login, once the daemon has
# moved its shell into a scope of the facility's, or after 10 s (shell
# builtins look and wait, forking nothing).
as_later() {
  local u=$1
  shift
  setpriv --reuid "$u" --regid "$u" --clear-groups bash -c '
    for _ in {1..100}; do
      read -r g < /proc/self/cgroup; [[ $g == */wardctl-*.scope ]] && break; read -t 0.1 -u 3
    done
    exec 3<&-; exec "$@"' _ "$@" 3<>"$work/fifo"
}
start_daemon() {
  "$placer" "${range[@]}" > "$work/placer.out" 2>&1 &
  daemon=$!
  for _ in $(seq 50); do grep -q '^ready' "$work/placer.out" && break; sleep 0.1; done
  grep -q '^ready' "$work/placer.out" || { fail "the daemon did not start: $(cat "$work/placer.out")"; exit 1; }
}

# The scope goes with its last process, the container's drop-ins with delete.
nothing_left() {
  local _ left
  for _ in $(seq 30); do systemctl is-active --quiet "$scope" "$svc_scope" || break; sleep 0.1; done
  left=$(systemctl list-units --all --no-legend 'wardctl-*' 'ward-placer-*'
    find /etc/systemd /run/systemd -name '*wardctl*' 2>/dev/null)
  [ -z "$left" ] || fail "left behind: $left"
}

# Boot 2: the daemon's own unit, enabled, ran before the users' services
# at boot: a service of the user's that starts with the system is in the
# scope from its start. Then the units, the container and the account go.
unit_dir=/etc/systemd/system
units_gone() {
  systemctl disable --now --quiet wardctl-placer.service ward-placer-boot.service 2>/dev/null
  rm -f "$unit_dir"/wardctl-placer.service "$unit_dir"/ward-placer-boot.service /etc/wardctl/placer \
    /usr/local/sbin/wardctl-placer
  systemctl daemon-reload
}
if [ "${WARD_VM_PHASE:-1}" = 2 ]; then
  trap 'units_gone; cleanup' EXIT
  boot=$(systemctl show -p MainPID --value ward-placer-boot.service)
  [ "$(systemctl is-active wardctl-placer.service)" = active ] ||
    fail "wardctl-placer.service is $(systemctl is-active wardctl-placer.service) after boot"
  in_scope "$boot" wardctl-$uid-ward-placer-boot.service.scope ||
    fail "the boot service's process is in $(group_of "$boot")"
  placer_at=$(systemctl show -p ExecMainStartTimestampMonotonic --value wardctl-placer.service)
  boot_at=$(systemctl show -p ExecMainStartTimestampMonotonic --value ward-placer-boot.service)
  [ "$placer_at" -gt 0 ] && [ "$placer_at" -lt "$boot_at" ] ||
    fail "the daemon started at $placer_at us, the user's service at $boot_at us"
  units_gone
  cleanup
  trap - EXIT
  nothing_left
  exit $status
fi

W set --wardid "$uid" --nproc 12 --pmem 64M --smem 1M || fail "set --wardid $uid"
# Running before the daemon: one of the user's, and root's and uids outside
# the range, which must stay where they are.
setpriv --reuid $uid --regid $uid --clear-groups sleep 300 & loose+=($!) early=$!
sleep 300 & loose+=($!) rootp=$!
setpriv --reuid $below --regid $below --clear-groups sleep 300 & loose+=($!) lowp=$!
setpriv --reuid $above --regid $above --clear-groups sleep 300 & loose+=($!) highp=$!
here=$(group_of $$)
start_daemon

# A service with User=, and setpriv.
systemd-run --quiet --unit=ward-placer-svc -p User="$user" sleep 300 || fail "systemd-run User=$uid"
svc=$(systemctl show -p MainPID --value ward-placer-svc.service)
[ "$svc" != 0 ] || fail "the service did not run: $(systemctl status ward-placer-svc.service)"
setpriv --reuid $uid --regid $uid --clear-groups sleep 300 & loose+=($!)
for p in "$early" "$!"; do
  in_scope "$p" || fail "process $p is not in $scope of user-$uid.slice: $(group_of "$p")"
done
in_scope "$svc" "$svc_scope" || fail "the service's process is not in $svc_scope: $(group_of "$svc")"
for s in "$scope" "$svc_scope"; do
  [ "$(systemctl is-active "$s")" = active ] || fail "systemd reports $s $(systemctl is-active "$s")"
done
[ "$(systemctl is-active ward-placer-svc.service)" = active ] ||
  fail "the service is $(systemctl is-active ward-placer-svc.service) once its process was moved"
# A service systemd delegated to another manager (Delegate=yes, as container
# engines run) keeps its process of the user's: that manager's tree.
systemd-run --quiet --unit=ward-placer-own -p User="$user" -p Delegate=yes sleep 300 ||
  fail "systemd-run Delegate=yes"
own=$(systemctl show -p MainPID --value ward-placer-own.service)
# Ordered by a marker: once a process that switches after it is placed, the
# daemon has seen the service's process.
setpriv --reuid $uid --regid $uid --clear-groups sleep 300 & loose+=($!)
in_scope $! || fail "the marker process was not placed"
[ "$(group_of "$own")" = /system.slice/ward-placer-own.service ] ||
  fail "the delegated service's process was moved to $(group_of "$own")"
for p in $rootp $lowp $highp; do
  [ "$(group_of $p)" = "$here" ] || fail "process $p ($(stat -c %u /proc/$p)) was moved to $(group_of $p)"
done

# The container's limits hold there: TasksMax and MemoryMax on the user's
# slice, enforced by the kernel on the moved processes. Five more processes
# than the slice runs now: the probe and four children, the fifth fails.
memory=$(systemctl show -p MemoryMax --value "user-$uid.slice")
[ "$memory" = 67108864 ] || fail "user-$uid.slice has MemoryMax=$memory, not 67108864"
running=$(cat "$slice/pids.current")
W set --wardid "$uid" --nproc $((running + 5)) --pmem 64M --smem 1M || fail "set --nproc"
tasks=$(systemctl show -p TasksMax --value "user-$uid.slice")
[ "$tasks" = $((running + 5)) ] || fail "user-$uid.slice has TasksMax=$tasks, not $((running + 5))"
started=$(as_later $uid "$probe" fork 40)
[ "$started" = 4 ] || fail "with $running processes in the slice and TasksMax $tasks the probe started '$started' children, not 4"
out=$(as_later $uid "$probe" touch 256)
rc=$?
[ "$rc" -ne 0 ] && [ -z "$out" ] || fail "256 MiB under MemoryMax 64M, MemorySwapMax 1M: status $rc ('$out')"
[ "$(systemctl is-active "$scope")" = active ] || fail "systemd reports $scope $(systemctl is-active "$scope") after the limits struck"
systemctl is-failed --quiet "$scope" "$svc_scope" ward-placer-svc.service && fail "systemd reports a failed unit: $(systemctl --failed --no-legend)"

# The report agrees: of uid 61011 only the delegated service's process runs
# outside its container, left there on purpose (status 0); once the daemon
# is stopped, a new process of the user is outside too, an escape.
kept=$(printf '%s\town\t1\t/system.slice/ward-placer-own.service\tleft' $uid)
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 0 ] && [ "$out" = "$kept" ] || fail "the report: status $rc, '$out'"
stop_daemon
setpriv --reuid $uid --regid $uid --clear-groups sleep 300 & loose+=($!)
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 1 ] && [ "$out" = "$(printf '%s\n%s\town\t1\t%s\tescaped' "$kept" $uid "$here")" ] ||
  fail "the report of an escaped process: status $rc, '$out'"

# Nothing of the test is left.
cleanup
trap - EXIT
nothing_left
[ "$status" = 0 ] || exit $status

# For boot 2: the daemon's unit as the install writes it, the users it
# places in its settings file, and a service of the user's at boot.
trap 'units_gone; cleanup' EXIT
# Installed as an install from source puts it (the unit names the binary by
# a path of plain names, as a prefix has it).
install -m 0755 "$placer" /usr/local/sbin/wardctl-placer || exit 1
sed "s|@WARD_INSTALLED_PLACER@|/usr/local/sbin/wardctl-placer|" \
  "$(dirname "$0")/../../kernel/placer/wardctl-placer.service.in" \
  > "$unit_dir/wardctl-placer.service" || exit 1
install -d /etc/wardctl
printf 'first-uid 61011\nlast-uid 61019\n' > /etc/wardctl/placer
printf '[Service]\nUser=%s\nExecStart=/bin/sleep 600\n[Install]\nWantedBy=multi-user.target\n' \
  "$user" > "$unit_dir/ward-placer-boot.service"
useradd -K UID_MAX=65535 -u $uid -M -N -s /usr/sbin/nologin "$user" || exit 1
W set --wardid "$uid" --nproc 12 || exit 1
systemctl daemon-reload && systemctl enable --quiet wardctl-placer.service ward-placer-boot.service ||
  exit 1
trap - EXIT
exit 194
