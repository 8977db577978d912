#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-placer in the test VM (systemd, cgroup v2) on the systemd back end:
# a service with User=U and a setpriv process end in user-U.slice under the
# facility's own scope, limited by the container's TasksMax and MemoryMax;
# systemd still reports the scope healthy, and the report agrees.
#   placer_test.sh WARDCTL KERNEL_LIB_DIR PROBE
# Runs as root in a throwaway guest; the daemon is limited to uids
# 61011-61019 all the same, and what the test made goes on every exit.
set -u
wardctl=$1 libs=$2 probe=$3
placer=$libs/wardctl-placer
[ -d /run/systemd/system ] || { echo "SKIPPED: not a host run by systemd"; exit 77; }
export LD_LIBRARY_PATH=$libs
uid=61011
range=(--first-uid 61011 --last-uid 61019)
status=0
fail() { echo "FAIL: $*"; status=1; }
work=$(mktemp -d)
daemon="" loose=()
cleanup() {
  systemctl stop ward-placer-svc.service 2>/dev/null
  [ -z "$daemon" ] || { kill -TERM "$daemon" 2>/dev/null; wait "$daemon"; }
  local p
  for p in "${loose[@]}"; do kill -KILL "$p" 2>/dev/null; done
  "$wardctl" delete --wardid "$uid" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/fifo"
# The v2 group of a process.
group_of() { sed -n 's/^0:://p' "/proc/$1/cgroup"; }
wait_scope() {  # PID: in user-UID.slice, in a scope that is not a login's
  local _ g
  for _ in $(seq 50); do
    g=$(group_of "$1")
    case $g in
      /user.slice/user-$uid.slice/*.scope) case ${g##*/} in session-*) ;; *) return 0 ;; esac ;;
    esac
    sleep 0.1
  done
  return 1
}
# UID COMMAND...: COMMAND as the user, without a login, once the daemon has
# had half a second to move it (a shell builtin waits, forking nothing).
as_user_later() {
  setpriv --reuid $uid --regid $uid --clear-groups bash -c 'read -t 0.5 -u 3; exec 3<&-; exec "$@"' _ "$@" 3<>"$work/fifo"
}

"$wardctl" set --wardid "$uid" --nproc 12 --pmem 64M --smem 0 || fail "set --wardid $uid"
"$placer" "${range[@]}" > "$work/placer.out" 2>&1 &
daemon=$!
for _ in $(seq 50); do grep -q '^ready' "$work/placer.out" && break; sleep 0.1; done
grep -q '^ready' "$work/placer.out" || { fail "the daemon did not start: $(cat "$work/placer.out")"; exit 1; }

# A service with User=, and setpriv.
systemd-run --quiet --unit=ward-placer-svc -p User=$uid sleep 300 || fail "systemd-run User=$uid"
svc=$(systemctl show -p MainPID --value ward-placer-svc.service)
setpriv --reuid $uid --regid $uid --clear-groups sleep 300 & loose+=($!)
for p in "$svc" "$!"; do
  wait_scope "$p" || fail "process $p is not in the facility's scope in user-$uid.slice: $(group_of "$p")"
done
scope=$(group_of "$svc")
unit=${scope##*/}
[ "$(systemctl is-active "$unit")" = active ] || fail "systemd reports $unit $(systemctl is-active "$unit")"
systemctl is-failed --quiet ward-placer-svc.service && fail "the service failed once its process was moved"

# The container's limits hold there: TasksMax and MemoryMax on the user's
# slice, enforced by the kernel on the moved processes.
tasks=$(systemctl show -p TasksMax --value "user-$uid.slice")
memory=$(systemctl show -p MemoryMax --value "user-$uid.slice")
[ "$tasks" = 12 ] && [ "$memory" = 67108864 ] ||
  fail "user-$uid.slice has TasksMax=$tasks MemoryMax=$memory, not 12 and 67108864"
started=$(as_user_later "$probe" fork 40)
[ "$started" -lt 12 ] 2>/dev/null || fail "with TasksMax 12 the probe started '$started' children"
as_user_later "$probe" touch 256 >/dev/null
[ $? -eq 137 ] || fail "touching 256 MiB under MemoryMax 64M was not killed"
[ "$(systemctl is-active "$unit")" = active ] || fail "systemd reports $unit $(systemctl is-active "$unit") after the limits struck"

# The report agrees: nothing of uid 61011 outside its container.
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 0 ] && [ -z "$out" ] || fail "the report: status $rc, '$out'"
exit $status
