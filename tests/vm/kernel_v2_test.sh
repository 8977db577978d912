#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# In the VM (run.sh): the kernel facility's control-group back end on a host
# run by systemd with cgroup v2 and swap, set up the way the README's section
# on the kernel facility tells an administrator who installed from source.
#   kernel_v2_test.sh WARDCTL KERNEL_LIB_DIR PAM_MODULE PROBE BOOT_UNIT
# Phase 1 sets the host up, sees the kernel stop the sixth process, the
# over-limit allocation and the busy loop, and a real login (su, through
# pam_systemd and pam_ward) land in its group and follow container 0, and
# root's not; then it asks for a reboot. Phase 2 finds every container restored by the boot
# unit before user sessions were allowed, places a login again, and deletes
# containers with and without processes.
set -u
wardctl=$1 libs=$2 module=$3 probe=$4 unit=$5
phase=${WARD_VM_PHASE:-1}
status=0
fail() { echo "FAIL: $*"; status=1; }
tree=system.slice/wardctl-tree.service
ward=/sys/fs/cgroup/$tree/ward
user=wardlogin uid=2001
W() { /usr/local/sbin/wardctl "$@"; }
# login CMD: runs CMD as $user through su's PAM stack, as a login would.
login() { su - "$user" -c "$1"; }
# The limits of the containers the test sets, as the tool reads them back
# from the kernel.
limits() { for id in 0 7001 7002 7003; do W climits --wardid "$id" || echo "climits $id failed"; done; }

if [ "$phase" = 1 ]; then
  [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ] || { echo "FAIL: /sys/fs/cgroup is not cgroup v2"; exit 1; }
  # The install from source, done by hand from the build tree: wardctl with
  # the kernel facility's libraries (a kernel build would put them beside it),
  # its state directory, the PAM module where PAM looks, and the boot unit
  # with the installed binary.
  printf '#!/bin/sh\nLD_LIBRARY_PATH=%q exec %q "$@"\n' "$libs" "$wardctl" > /usr/local/sbin/wardctl
  chmod 0755 /usr/local/sbin/wardctl
  install -d -m 0700 /srv/ward-container
  install -m 0644 "$module" /lib/x86_64-linux-gnu/security/pam_ward.so
  sed -e 's|^ExecStart=[^ ]* |ExecStart=/usr/local/sbin/wardctl |' -e 's|@WARD_STATE_DIR@|/srv/ward-container|' "$unit" \
    > /etc/systemd/system/wardctl-apply.service
  systemctl enable --quiet wardctl-apply.service || fail "systemctl enable wardctl-apply.service"
  useradd -m -u "$uid" -s /bin/bash "$user" || fail "useradd $user"

  # The README's steps for a host run by systemd: a service whose group is
  # delegated, with its one process in a child group (the unit is the
  # README's own, its one indented [Unit] block); the tree file naming it;
  # the PAM line after pam_systemd's.
  sed -n '/^ *\[Unit\]$/,/^ *WantedBy=/s/^ *//p' "$(dirname "$0")/../../README.md" \
    > /etc/systemd/system/wardctl-tree.service
  grep -q '^Delegate=yes$' /etc/systemd/system/wardctl-tree.service ||
    fail "the README's tree service was not found: $(cat /etc/systemd/system/wardctl-tree.service)"
  systemctl daemon-reload
  systemctl enable --quiet --now wardctl-tree.service || fail "starting wardctl-tree.service"
  install -d -m 0755 /etc/wardctl
  echo "$tree" > /etc/wardctl/kernel-tree
  chmod 0644 /etc/wardctl/kernel-tree
  echo 'session required pam_ward.so' >> /etc/pam.d/common-session

  W set --wardid 0 --nproc 30 --cpu 40 || fail "set of container 0"
  # Processes: the probe is the group's first task, so its fifth child would
  # be the sixth process.
  W set --wardid 7001 --nproc 5 || fail "set --nproc 5"
  started=$(echo "$BASHPID" > "$ward/7001/cgroup.procs" && exec "$probe" fork 10)
  [ "$started" = 4 ] || fail "with --nproc 5 the probe started '$started' children, not 4"
  # Memory: swap is on, so swap is limited too, or the probe would merely be
  # swapped out.
  [ "$(wc -l < /proc/swaps)" -gt 1 ] || fail "the VM has no swap"
  W set --wardid 7002 --pmem 64M --smem 1M || fail "set --pmem 64M --smem 1M"
  out=$(echo "$BASHPID" > "$ward/7002/cgroup.procs" && exec "$probe" touch 256)
  rc=$?
  [ "$rc" -eq 137 ] && [ -z "$out" ] || fail "touching 256 MiB under --pmem 64M --smem 1M ended with status $rc ('$out'), not killed"
  grep -q '^oom_kill [1-9]' "$ward/7002/memory.events" || fail "no OOM kill in 7002: $(cat "$ward/7002/memory.events")"
  # CPU: 20% of a core is 0.4 s of CPU time in 2 s. Under emulation on a
  # busy host a virtual CPU that the host held back is charged in one step,
  # so the last period may overrun (0.53 s seen); unlimited it would be 2 s.
  W set --wardid 7003 --cpu 20 || fail "set --cpu 20"
  cpu=$(echo "$BASHPID" > "$ward/7003/cgroup.procs" && exec "$probe" spin 2)
  awk -v c="$cpu" 'BEGIN { exit !(c != "" && c <= 0.6) }' || fail "a busy loop under --cpu 20 got '$cpu' s of CPU in 2 s"
  grep -q '^nr_throttled [1-9]' "$ward/7003/cpu.stat" || fail "the busy loop under --cpu 20 was never throttled"

  # A real login: pam_systemd registers the session with logind, then
  # pam_ward moves it into the user's group, which follows container 0.
  login "cat /proc/self/cgroup > /tmp/login.cgroup; exec sleep 300" 2>/dev/null &
  for _ in $(seq 50); do [ -s /tmp/login.cgroup ] && break; sleep 0.2; done
  [ "$(cat /tmp/login.cgroup 2>&1)" = "0::/$tree/ward/$uid" ] ||
    fail "the login of uid $uid is not in its group: $(cat /tmp/login.cgroup 2>&1)"
  [ "$(cat "$ward/$uid/pids.max" 2>&1)" = 30 ] && [ "$(cat "$ward/$uid/cpu.max" 2>&1)" = "40000 100000" ] ||
    fail "the login's group does not follow container 0: $(cat "$ward/$uid/pids.max" "$ward/$uid/cpu.max" 2>&1)"
  W set --wardid 0 --nproc 31 --cpu 40 || fail "second set of container 0"
  [ "$(cat "$ward/$uid/pids.max" 2>&1)" = 31 ] || fail "the login's group did not take container 0's new nproc"
  W list-sessions | grep -q "^$uid"$'\t' || fail "list-sessions does not show the login: $(W list-sessions)"
  W climits --wardid "$uid" >/dev/null 2>&1 && fail "the follower $uid is listed as a container of its own"
  { pkill -KILL -u "$user"; wait; } 2>/dev/null
  out=$(su - root -c 'cat /proc/self/cgroup')
  [[ $out != */ward/* ]] || fail "root's login was placed: $out"

  limits > /root/limits.before
  [ $status -eq 0 ] || exit $status
  exit 194  # reboot, then phase 2
fi

# Phase 2, after the reboot: the boot unit ran, before user sessions were
# allowed, and restored every container as it was.
systemctl is-active --quiet wardctl-apply.service ||
  fail "wardctl-apply.service is not active: $(systemctl status wardctl-apply.service 2>&1 | tail -n 5)"
applied=$(systemctl show -P ActiveEnterTimestampMonotonic wardctl-apply.service)
sessions=$(systemctl show -P InactiveExitTimestampMonotonic systemd-user-sessions.service)
[ "$applied" -gt 0 ] && [ "$applied" -le "$sessions" ] ||
  fail "apply-all finished at $applied µs, user sessions were allowed at $sessions µs"
limits > /root/limits.after
diff /root/limits.before /root/limits.after || fail "the containers' limits differ after the reboot"
[ "$(cat "$ward/7001/pids.max")" = 5 ] && [ "$(cat "$ward/7002/memory.max")" = 67108864 ] &&
  [ "$(cat "$ward/7002/memory.swap.max")" = 1048576 ] && [ "$(cat "$ward/7003/cpu.max")" = "20000 100000" ] ||
  fail "the kernel's files differ from the stored limits: $(grep . "$ward"/700?/{pids.max,memory.max,memory.swap.max,cpu.max})"
started=$(echo "$BASHPID" > "$ward/7001/cgroup.procs" && exec "$probe" fork 10)
[ "$started" = 4 ] || fail "after the reboot, --nproc 5 let the probe start '$started' children, not 4"
out=$(login "cat /proc/self/cgroup; cat /sys/fs/cgroup/$tree/ward/$uid/pids.max")
[ "$out" = "0::/$tree/ward/$uid"$'\n'31 ] || fail "the first login after the reboot: '$out'"

# Deleted, an empty container's group goes; one with processes follows
# container 0 instead of leaving them unlimited.
W delete --wardid 7003 || fail "delete of 7003"
[ ! -e "$ward/7003" ] || fail "the group of deleted container 7003 is still there"
(echo "$BASHPID" > "$ward/7001/cgroup.procs" && exec sleep 60) &
holder=$!
for _ in $(seq 50); do grep -qx "$holder" "$ward/7001/cgroup.procs" && break; sleep 0.1; done
W delete --wardid 7001 || fail "delete of 7001 with a process"
[ "$(cat "$ward/7001/pids.max" 2>&1)" = 31 ] || fail "deleted 7001 with a process does not follow container 0"
{ kill "$holder" && wait; } 2>/dev/null
exit $status
