#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-placer under a storm and a hostile user, in the test VM (systemd,
# cgroup v2, the systemd back end):
# - a root process that borrows a user's uid (effective only) and one whose
#   single thread switches stay where they are;
# - 40 first processes of each of 8 fresh uids, switching at once, are all
#   placed within 15 s;
# - a process that switches to a uid with TasksMax=10 and forks 100 children
#   at once gets at most 14 of them, once the uid's scope for this unit
#   runs (the daemon turned on favordynmods: a move does not wait);
# - 300 unrelated transient units leave the daemon's resident size within
#   1 MiB of what it was;
# - stopping and restarting a User= service stops the children that were
#   moved out of it, the service stays healthy and the scope names it;
# - the daemon's unit with a bad settings file keeps placing (the built-in
#   range), also after a restart, and a reload reads the file again.
#   placer_hold_test.sh WARDCTL KERNEL_LIB_DIR PLACER_PROBE
# Uids 59011 and 61011-61039 are the test's; the daemon is limited to them.
# Nothing here sleeps for a fixed time: it waits for a condition, with a
# bound, or for a marker process whose uid change comes after the events it
# orders (the daemon handles events in order).
set -u
wardctl=$1 libs=$2 pprobe=$3
placer=$libs/wardctl-placer
[ -d /run/systemd/system ] || { echo "SKIPPED: not a host run by systemd"; exit 77; }
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
work=$(mktemp -d)
range=(--first-uid 61011 --last-uid 61039)
user=ward-hold-61011
daemon="" started=()
unit_dir=/etc/systemd/system
cleanup() {
  [ -z "$daemon" ] || { kill -TERM "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; }
  daemon=""
  local p
  for p in "${started[@]}"; do kill -KILL -- "$p" 2>/dev/null; done
  systemctl stop ward-hold-pool.service wardctl-placer.service 2>/dev/null
  rm -f "$unit_dir/wardctl-placer.service" /etc/wardctl/placer
  systemctl daemon-reload
  systemctl stop 'wardctl-*.scope' 2>/dev/null
  for id in 59011 61021; do W delete --wardid $id >/dev/null 2>&1; done
  userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
install -d -m 0700 /srv/ward-container
useradd -K UID_MAX=65535 -u 61011 -M -N -s /usr/sbin/nologin "$user" || exit 1
# The probe runs as the test's users, who may not reach a build tree below a
# closed directory: they run a copy.
install -m 0755 "$pprobe" /usr/local/bin/ward-placer-probe && pprobe=/usr/local/bin/ward-placer-probe

group_of() { sed -n 's/^0:://p' "/proc/$1/cgroup" 2>/dev/null; }
in_slice() { [[ $(group_of "$1") == /user.slice/user-$2.slice/* ]]; }
# until_true CODE [SECONDS]: true once the shell code CODE succeeds, tried
# every 0.1 s for SECONDS (10).
until_true() {
  local _
  for _ in $(seq $((${2:-10} * 10))); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
start_daemon() {
  "$placer" "${range[@]}" --stats > "$work/placer.out" 2>&1 &
  daemon=$!
  until_true 'grep -q "^ready" "$work/placer.out"' 20 ||
    { fail "the daemon did not start: $(cat "$work/placer.out")"; exit 1; }
}
# Every event before now has been handled once a marker process of uid 61039
# that switches now is in its slice.
settled() {
  setpriv --reuid 61039 --regid 61039 --clear-groups sleep 300 & local marker=$!
  until_true "in_slice $marker 61039" || fail "the marker process was not placed"
  kill -KILL "$marker"; wait "$marker" 2>/dev/null
}
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

W set --wardid 0 --nproc 400 >/dev/null || fail "set of container 0"
start_daemon

# A borrowed uid and one thread's own switch: root's still.
here=$(group_of $$)
"$pprobe" borrow 61011 > "$work/borrow" & borrowed=$!; started+=($!)
"$pprobe" thread 61011 > "$work/thread" & threaded=$!; started+=($!)
until_true 'grep -q borrowed "$work/borrow" && grep -q switched "$work/thread"' ||
  fail "the borrowing probes did not switch"
settled
for p in "$borrowed" "$threaded"; do
  [ "$(group_of "$p")" = "$here" ] || fail "root process $p with a borrowed uid was moved to $(group_of "$p")"
done
kill -KILL "$borrowed" "$threaded"

# The first processes of 8 fresh uids, 40 each, at once: all placed.
"$pprobe" first 8 61031 40 > "$work/first" & firsts=$!; started+=($!)
until_true '[ "$(wc -l < "$work/first")" = 320 ]' 30 || fail "the first processes did not all switch"
placed_all() {
  local i=0 p
  while read -r p; do
    in_slice "$p" $((61031 + i % 8)) || return 1
    i=$((i + 1))
  done < "$work/first"
}
until_true placed_all 15 || fail "of 320 first processes of 8 uids, some are not in their slices after 15 s"
kill -KILL "$firsts" $(cat "$work/first") 2>/dev/null

# A fork right after the switch, under TasksMax=10. The scope of 61021 for
# this unit runs already (its start is systemd's, 0.1 s here): the moves
# are writes into it, which favordynmods keeps from waiting.
grep -q '^[^ ]* [^ ]* [^ ]* [^ ]* /sys/fs/cgroup .* cgroup2 .*favordynmods' /proc/self/mountinfo ||
  fail "the daemon did not turn on favordynmods: $(grep ' /sys/fs/cgroup ' /proc/self/mountinfo)"
W set --wardid 61021 --nproc 10 || fail "set --wardid 61021"
setpriv --reuid 61021 --regid 61021 --clear-groups sleep 300 & started+=($!)
until_true "in_slice $! 61021" || fail "the first process of 61021 was not placed"
"$pprobe" storm 61021 100 > "$work/storm" & storm=$!; started+=($!)
until_true '[ -s "$work/storm" ]' 30 || fail "the storm probe did not finish"
[ "$(cat "$work/storm")" -le 14 ] ||
  fail "a process of 61021 under TasksMax=10 forked $(cat "$work/storm") children right after its switch"
pkill -KILL -P "$storm"; kill -KILL "$storm"

# 300 transient units of no user's: the daemon reads and drops what PID 1
# tells it of them.
before=$(rss "$daemon")
for _ in $(seq 300); do systemd-run --quiet --wait --collect /bin/true >/dev/null 2>&1; done
settled
after=$(rss "$daemon")
[ $((after - before)) -le 1024 ] || fail "300 transient units grew the daemon from $before to $after KiB"

# A service's children go with its stop and its restart.
pool=ward-hold-pool.service
pool_scope=wardctl-61011-ward-hold-pool.service.scope
children() { pgrep -u 61011 -f '^sleep 100[12]$' | sort; }
start_pool() {
  systemd-run --quiet --unit=ward-hold-pool -p User="$user" sh -c 'sleep 1001 & sleep 1002 & exec sleep 1003' ||
    fail "systemd-run of the pool"
  until_true '[ "$(children | wc -l)" = 2 ]' || fail "the pool's children did not start"
  local p
  for p in $(children); do
    until_true "[ \"\$(group_of $p)\" = /user.slice/user-61011.slice/$pool_scope ]" ||
      fail "the pool's child $p is in $(group_of "$p"), not $pool_scope"
  done
}
start_pool
systemctl status "$pool_scope" --no-pager > "$work/status" 2>&1
grep -q "out of $pool" "$work/status" || fail "systemctl status of the scope does not name the pool: $(cat "$work/status")"
[ "$(systemctl is-active "$pool")" = active ] || fail "the pool is $(systemctl is-active "$pool") with its processes moved"
old=$(children)
systemctl restart "$pool" || fail "restart of the pool"
until_true '[ -z "$(comm -12 <(echo "$old") <(children))" ]' ||
  fail "the pool's old children outlived its restart: $(comm -12 <(echo "$old") <(children))"
until_true '[ "$(children | wc -l)" = 2 ]' || fail "the restarted pool's children did not start"
[ "$(systemctl is-active "$pool")" = active ] || fail "the pool is $(systemctl is-active "$pool") after its restart"
systemctl stop "$pool" || fail "stop of the pool"
until_true '[ -z "$(children)" ]' || fail "the pool's children outlived its stop: $(children)"
systemctl is-failed --quiet "$pool" "$pool_scope" && fail "a failed unit: $(systemctl --failed --no-legend)"

kill -TERM "$daemon"; wait "$daemon"; daemon=""
grep -v '^ready\|^uid-changes' "$work/placer.out" && fail "the daemon wrote more than its ready line and counters"

# The unit, with a settings file it cannot take (CRLF): it runs on the
# built-in range, also after a restart; a reload takes the file once fixed.
install -m 0755 "$placer" /usr/local/sbin/wardctl-placer || exit 1
sed "s|@WARD_INSTALLED_PLACER@|/usr/local/sbin/wardctl-placer|" \
  "$(dirname "$0")/../../kernel/placer/wardctl-placer.service.in" > "$unit_dir/wardctl-placer.service" || exit 1
install -d /etc/wardctl
printf 'first-uid 61011\r\nlast-uid 61039\r\n' > /etc/wardctl/placer
systemctl daemon-reload
W set --wardid 59011 --nproc 20 >/dev/null || fail "set --wardid 59011"
for round in start restart; do
  systemctl $round wardctl-placer.service || fail "systemctl $round of the unit"
  until_true 'journalctl -u wardctl-placer.service -b --no-pager -q | grep -q "placing the processes"' ||
    fail "the unit did not get ready after its $round"
  [ "$(systemctl is-active wardctl-placer.service)" = active ] ||
    fail "with a bad settings file the unit is $(systemctl is-active wardctl-placer.service) after $round"
  setpriv --reuid 59011 --regid 59011 --clear-groups sleep 300 & started+=($!)
  until_true "in_slice $! 59011" || fail "after $round with a bad settings file a process of 59011 is in $(group_of $!)"
done
journalctl -u wardctl-placer.service -b --no-pager -q | grep -q '/etc/wardctl/placer: line 1' ||
  fail "the unit's log does not name the bad file: $(journalctl -u wardctl-placer.service -b --no-pager -q)"
"$placer" --report > /dev/null 2> "$work/report.err"; rc=$?
[ "$rc" = 2 ] && grep -q '/etc/wardctl/placer' "$work/report.err" || fail "the report with a bad file: status $rc, $(cat "$work/report.err")"
printf 'first-uid 61011\nlast-uid 61039\n' > /etc/wardctl/placer
systemctl reload wardctl-placer.service || fail "reload of the unit"
setpriv --reuid 61012 --regid 61012 --clear-groups sleep 300 & started+=($!)
until_true "in_slice $! 61012" || fail "after a reload with the file fixed a process of 61012 is in $(group_of $!)"
exit $status
