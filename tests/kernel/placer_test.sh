#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-placer on this machine's real control groups: processes that
# switch uid without a login (setpriv, a fork bomb, a process that was
# running before the daemon started, events lost to a full socket, the first
# processes of eight fresh uids at once) end in their user's group and count
# against its process limit, also a fork right after the switch; root's and
# other uids' processes stay where they are, and so does a root process that
# only borrows a user's uid or whose one thread switches; a moved process
# that becomes root's again goes back; the report shows what escaped.
# Nothing here sleeps for a fixed time: the test waits for a condition with a
# bound, or for a marker process whose uid change comes after the events it
# orders (the daemon handles events in order).
#   placer_test.sh WARDCTL KERNEL_LIB_DIR PROBE PLACER_PROBE
# The daemon is limited to uids 61011-61019 and a base name of the test's own
# (ward-placer-PID), so it never moves another program's processes; it and
# every process and group the test made go on every exit. Exits 77 (skipped)
# with the reason where the hierarchies are missing or this is not root.
set -u
wardctl=$1 libs=$2 probe=$3 pprobe=$4
placer=$libs/wardctl-placer
. "$(dirname "$0")/groups.sh"

kernel_ready
command -v setpriv >/dev/null || { echo "SKIPPED: setpriv is not installed"; exit 77; }
kernel_private_srv WARD_PLACER_INSIDE "$0" "$@"

base=ward-placer-$$
export WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$libs
unset WARD_KERNEL_TEST_ROOT
work=$(mktemp -d)
# The probe runs as the test's users, who may not reach a build tree below a
# closed directory (a clone in root's home): they run a copy in a directory
# of the test's own that they can read.
reach=$(mktemp -d)
chmod 0755 "$reach" && cp "$probe" "$reach/probe" && probe=$reach/probe || exit 1
started=()  # every process the test started, killed on exit
daemon=""
stop_daemon() {
  [ -n "$daemon" ] || return 0
  kill -CONT "$daemon" 2>/dev/null
  kill -TERM "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  daemon=""
}
cleanup() {
  stop_daemon
  local p
  for p in "${started[@]}"; do
    kill -KILL -- "$p" 2>/dev/null
  done
  kernel_cleanup "$base"
  kernel_cleanup "$base-x"
  rm -rf "$work" "$reach"
}
trap cleanup EXIT
kernel_stale ward-placer
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { "$wardctl" "$@"; }
range=(--first-uid 61011 --last-uid 61039)

start_daemon() {
  "$placer" "${range[@]}" "$@" > "$work/daemon.out" 2>&1 &
  daemon=$!
  local _
  for _ in $(seq 50); do
    grep -q '^ready' "$work/daemon.out" && return 0
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  fail "the daemon did not start: $(cat "$work/daemon.out")"
  exit 1
}
# The groups of a process, one path per hierarchy the facility uses: v1's
# cpu, memory and pids lines, or v2's one line.
groups_of() {
  if [ ${#HIERARCHIES[@]} -eq 3 ]; then
    awk -F: '$2 ~ /(^|,)(cpu|memory|pids)(,|$)/ { print $2 ":" $3 }' "/proc/$1/cgroup" 2>/dev/null | sort
  else
    awk -F: '$1 == "0" { print $3 }' "/proc/$1/cgroup" 2>/dev/null
  fi
}
in_group() {  # PID ID: every hierarchy holds PID in BASE/ID
  local lines
  lines=$(groups_of "$1")
  [ -n "$lines" ] && ! grep -qv ":/$base/$2\$\|^/$base/$2\$" <<< "$lines"
}
wait_in() {  # PID ID: placement is the daemon's, a moment after the uid change
  local _
  for _ in $(seq 50); do
    in_group "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}
# until_true CODE: true once the shell code CODE succeeds, tried for 10 s.
until_true() {
  local _
  for _ in $(seq 100); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
uid_is() { [ "$(awk '/^Uid:/ { print $2 }' "/proc/$1/status" 2>/dev/null)" = "$2" ]; }
# The daemon has handled every event before this moment: a marker process
# of uid 61039 that switches now is in its group.
settled() {
  ( as 61039 sleep 300 ) & local marker=$!
  wait_in "$marker" 61039 || fail "the marker process was not placed"
  kill -KILL "$marker"; wait "$marker" 2>/dev/null
}
current() { cat "${HIERARCHIES[-1]}/$base/$1/pids.current" 2>/dev/null; }
as() {  # UID COMMAND...: COMMAND as UID, without a login; only in a subshell
  local uid=$1
  shift
  exec setpriv --reuid "$uid" --regid "$uid" --clear-groups "$@"
}

W set --wardid 0 --nproc 50 || fail "set of container 0"
W set --wardid 61012 --nproc 5 || fail "set --wardid 61012 --nproc 5"
W set --wardid 61013 --nproc 200 || fail "set --wardid 61013"
W set --wardid 61014 --nproc 20 || fail "set --wardid 61014"

# Running before the daemon: one of a user, one each just below and above
# the range, one of root. Only the first is moved when the daemon starts.
as 61011 sleep 300 & before=$!; started+=($!)
as 61010 sleep 300 & low=$!; started+=($!)
as 61040 sleep 300 & high=$!; started+=($!)
sleep 300 & root=$!; started+=($!)
until_true 'uid_is "$high" 61040' || fail "setpriv did not switch"
declare -A was
for p in "$low" "$high" "$root"; do was[$p]=$(groups_of "$p"); done
start_daemon
in_group "$before" 61011 || fail "a process running before the daemon started is not in $base/61011: $(groups_of "$before")"
[ "$(current 61011)" = 1 ] || fail "$base/61011 counts '$(current 61011)' processes, not 1"
[ "$(cat "${HIERARCHIES[-1]}/$base/61011/pids.max" 2>&1)" = 50 ] ||
  fail "the new group of 61011 does not follow container 0"

# setpriv, while the daemon runs.
as 61011 sleep 300 & later=$!; started+=($!)
wait_in "$later" 61011 || fail "setpriv --reuid 61011 is not in $base/61011: $(groups_of "$later")"
[ "$(current 61011)" = 2 ] || fail "$base/61011 counts '$(current 61011)' processes, not 2"

# The daemon keeps the files of a group it moved processes into. A group
# without a mark still follows container 0 at each move (here it was given
# other limits behind the facility's back, as a `set` stopped before its mark
# leaves it), and a kept group that was removed is made again.
echo 7 > "${HIERARCHIES[-1]}/$base/61011/pids.max"
as 61011 sleep 300 & started+=($!)
wait_in "$!" 61011 || fail "a third setpriv --reuid 61011 is not in $base/61011: $(groups_of "$!")"
[ "$(cat "${HIERARCHIES[-1]}/$base/61011/pids.max" 2>&1)" = 50 ] ||
  fail "a group without a mark did not follow container 0 again when a process was placed into it"
W set --wardid 61017 --nproc 30 || fail "set --wardid 61017"
as 61017 sleep 300 & gone=$!; started+=($!)
wait_in "$gone" 61017 || fail "setpriv --reuid 61017 is not in $base/61017: $(groups_of "$gone")"
kill -KILL "$gone"; wait "$gone" 2>/dev/null
W delete --wardid 61017 || fail "delete of 61017"
[ ! -e "${HIERARCHIES[-1]}/$base/61017" ] || fail "the group of deleted 61017 is still there"
as 61017 sleep 300 & started+=($!)
wait_in "$!" 61017 || fail "setpriv --reuid 61017 after its group was removed is not in $base/61017: $(groups_of "$!")"
[ "$(cat "${HIERARCHIES[-1]}/$base/61017/pids.max" 2>&1)" = 50 ] ||
  fail "the group made again for 61017 does not follow container 0"

# --nproc 5: four processes started with setpriv, then a fifth whose first
# child would be the sixth process. The fifth waits (a shell builtin, no
# fork) until the daemon has moved it, then becomes the probe.
for _ in 1 2 3 4; do
  as 61012 sleep 300 & started+=($!)
  wait_in "$!" 61012 || fail "setpriv --reuid 61012 is not in $base/61012: $(groups_of "$!")"
done
mkfifo "$work/fifo"
# A sanitized probe's leak check at exit needs a thread of its own, which
# the full group refuses: it is left out.
got=$(ASAN_OPTIONS=detect_leaks=0 as 61012 bash -c '
  for _ in {1..100}; do
    while read -r line; do [[ $line == *pids:/$2/61012 || $line == 0::/$2/61012 ]] && break 2; done < /proc/self/cgroup
    read -t 0.1 -u 3
  done
  exec 3<&-; exec "$1" fork 3' _ "$probe" "$base" 3<>"$work/fifo")
[ "$got" = 0 ] || fail "the sixth process of 61012 under --nproc 5 was started ('$got' children)"
[ "$(current 61012)" = 4 ] || fail "$base/61012 counts '$(current 61012)' processes after the probe, not 4"

# A fork bomb that switches uid and forks at once: every process of it ends
# in the group and is counted.
"$pprobe" bomb 61013 6 2 > "$work/bomb" & bomb=$!; started+=(-"$bomb")
for _ in $(seq 50); do [ -s "$work/bomb" ] && break; sleep 0.1; done
total=$(cat "$work/bomb")
[ "$total" = 44 ] || fail "the bomb reports '$total' processes, not 44"
until_true '[ "$(current 61013)" = 44 ]'
members=$(ps -o pid= -s "$bomb" | wc -l)
outside=0
for p in $(ps -o pid= -s "$bomb"); do
  in_group "$p" 61013 || { outside=$((outside + 1)); echo "outside: $p $(groups_of "$p")"; }
done
[ "$members" = 44 ] && [ "$outside" = 0 ] || fail "of the bomb's $members processes $outside are not in $base/61013"
[ "$(current 61013)" = 44 ] || fail "$base/61013 counts '$(current 61013)' processes, not 44"

# A root process that only borrows a user's uid (effective only), and one
# whose single thread switches all three of its own ids, can go back to root
# at any moment: neither is moved. A process moved once it dropped root that
# takes root back (it kept its capabilities) goes back where it came from.
"$pprobe" borrow 61011 > "$work/borrow" & borrowed=$!; started+=($!)
"$pprobe" thread 61011 > "$work/thread" & threaded=$!; started+=($!)
until_true 'grep -q borrowed "$work/borrow" && grep -q switched "$work/thread"' ||
  fail "the borrowing probes did not switch"
mkfifo "$work/return"
"$pprobe" return 61011 < "$work/return" > "$work/returned" & returning=$!; started+=($!)
exec 4> "$work/return"
home=$(groups_of $$)
settled
for p in "$borrowed" "$threaded"; do
  [ "$(groups_of "$p")" = "$home" ] || fail "root process $p with a borrowed uid was moved: $(groups_of "$p")"
done
wait_in "$returning" 61011 || fail "a process that dropped root is not in $base/61011: $(groups_of "$returning")"
echo >&4; exec 4>&-
until_true 'grep -q root "$work/returned"' || fail "the probe did not become root again"
until_true '[ "$(groups_of "$returning")" = "$home" ]' ||
  fail "a moved process that became root's again stayed in $(groups_of "$returning")"

# The first processes of eight fresh uids, forty each, switching at once:
# every one is placed.
"$pprobe" first 8 61031 40 > "$work/first" & firsts=$!; started+=($!)
until_true '[ "$(wc -l < "$work/first")" = 320 ]' || fail "the first processes did not all switch"
firstuid() { echo $((61031 + $1 % 8)); }
placed_all() {
  local i=0 p
  while read -r p; do
    in_group "$p" "$(firstuid $i)" || return 1
    i=$((i + 1))
  done < "$work/first"
}
until_true placed_all || fail "of 320 first processes of 8 uids, some are not in their groups after 10 s"
kill -KILL "$firsts" $(cat "$work/first") 2>/dev/null

# A fork right after the switch: every child ends in the group. Where the
# hierarchies are mounted with favordynmods (a move then never waits for the
# kernel's fork lock to change modes) it is caught within a fork or two:
# under --nproc 10, the process and at most 14 children of it get to run.
# The daemon leaves the mount options of this back end's hierarchies alone.
W set --wardid 61021 --nproc 10 || fail "set --wardid 61021"
"$pprobe" storm 61021 100 > "$work/storm" & storm=$!; started+=(-"$storm")
until_true '[ -s "$work/storm" ]' || fail "the storm probe did not finish"
stormed=$(cat "$work/storm")
until_true '[ "$(current 61021)" = $((stormed + 1)) ]' ||
  fail "of the storm's $((stormed + 1)) processes $base/61021 holds $(current 61021)"
if grep -q ' - cgroup2\? [^ ]* .*favordynmods' /proc/self/mountinfo; then
  [ "$stormed" -le 14 ] || fail "a process of 61021 under --nproc 10 forked $stormed children right after its switch"
else
  echo "not checked: how soon a fork right after a switch is caught ($stormed children under --nproc 10): no favordynmods here"
fi

# Root and the uids outside the range stay where they were, also after a
# rescan.
# SIGHUP comes before SIGUSR1 (the lower number is taken first): the counters
# printed after it follow the rescan.
kill -HUP "$daemon"; kill -USR1 "$daemon"
until_true 'grep -q "rescans 2 " "$work/daemon.out"' || fail "no rescan after SIGHUP: $(cat "$work/daemon.out")"
for p in "$low" "$high" "$root"; do
  [ "$(groups_of "$p")" = "${was[$p]}" ] || fail "process $p (not a user's in range) was moved: $(groups_of "$p")"
done
[ ! -e "${HIERARCHIES[-1]}/$base/61010" ] && [ ! -e "${HIERARCHIES[-1]}/$base/61040" ] ||
  fail "a group was made for a uid outside the range"

# The report: nothing outside while the daemon runs; a process that escaped
# while it was stopped is shown (exit 1) until the daemon starts again.
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 0 ] && [ -z "$out" ] || fail "the report with the daemon running: status $rc, '$out'"
stop_daemon
as 61014 sleep 300 & escaped=$!; started+=($!)
until_true 'uid_is "$escaped" 61014'
where=$(groups_of "$escaped" | sed -n 's/^pids://p; /^\//p' | head -n1)
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 1 ] && [ "$out" = "$(printf '61014\town\t1\t%s\tescaped' "$where")" ] ||
  fail "the report of an escaped process: status $rc, '$out' (expected 61014 own 1 $where)"
# The range from /etc/wardctl/placer (in an overlay of /etc that only this
# namespace sees): the report then covers 61010 and 61040 too; a settings
# file others may write, or a wrong line, is refused.
mkdir -p "$work/etc/upper" "$work/etc/work"
if mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc/upper,workdir=$work/etc/work" /etc; then
  mkdir -p /etc/wardctl
  printf '# the test'"'"'s users\nfirst-uid 61010\n\tlast-uid  61040  # and one above\n' > /etc/wardctl/placer
  chmod 0644 /etc/wardctl/placer
  out=$("$placer" --report); rc=$?
  want=$(printf '61010\tdefault\t1\t%s\tescaped\n61014\town\t1\t%s\tescaped\n61040\tdefault\t1\t%s\tescaped' "$where" "$where" "$where")
  [ "$rc" = 1 ] && [ "$out" = "$want" ] || fail "the report over the range of /etc/wardctl/placer: status $rc, '$out'"
  # A file that cannot be taken: the report covers the built-in range, names
  # the file and exits 2; both ends given as options, the file is not read.
  # A range that takes in system accounts is refused.
  for bad in "0664:first-uid 61010" "0644:first-uid 0" "0644:first-uid 61010 61011" "0644:last 61020" \
             "0644:first-uid 61010\r" "0644:first-uid 1"; do
    printf "${bad#*:}\n" > /etc/wardctl/placer
    chmod "${bad%%:*}" /etc/wardctl/placer
    out=$("$placer" --report 2>&1 >/dev/null); rc=$?
    [ "$rc" = 2 ] && [[ $out == *"/etc/wardctl/placer"*"uids 1000 to 60000"* ]] ||
      fail "settings '${bad#*:}' (mode ${bad%%:*}): status $rc, '$out'"
    "$placer" --report "${range[@]}" >/dev/null 2>&1
    [ $? != 2 ] || fail "settings '${bad#*:}' stop a report with both ends given"
  done
  out=$("$placer" --report --first-uid 1 --last-uid 61039 2>&1); rc=$?
  [ "$rc" = 2 ] && [[ $out == *"system accounts"* ]] || fail "--first-uid 1: status $rc, '$out'"
  umount /etc
else
  echo "the settings file is not tried: no overlay over /etc here"
fi

start_daemon
in_group "$escaped" 61014 || fail "the escaped process was not placed when the daemon started"
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 0 ] && [ -z "$out" ] || fail "the report after the daemon started: status $rc, '$out'"

# A process in someone else's group (one of the test's own, BASE-x, named
# with a tab) is left there, and the report names the group escaped.
other=${HIERARCHIES[-1]}/$base-x/$'a\tb'
mkdir -p "$other" || fail "cannot make $other"
(echo "$BASHPID" > "$other/cgroup.procs" && as 61016 sleep 300) & foreign=$!; started+=($!)
until_true 'uid_is "$foreign" 61016'
settled
case $(groups_of "$foreign") in *"/$base-x/"*) ;; *) fail "the process in another tree was moved: $(groups_of "$foreign")" ;; esac
out=$("$placer" --report "${range[@]}"); rc=$?
[ "$rc" = 0 ] && [ "$out" = "$(printf '61016\tdefault\t1\t/%s-x/a\\011b\tleft' "$base")" ] ||
  fail "the report of a process in another tree: status $rc, '$out'"
kill -KILL "$foreign"

# Events lost to a full socket: the daemon, stopped with a tiny queue, misses
# the uid changes of three processes among a flood of others' events; the
# overrun makes it rescan /proc when it runs again.
stop_daemon
start_daemon --receive-buffer 1024
kill -STOP "$daemon"
for _ in $(seq 200); do /bin/true; done
lost=()
for _ in 1 2 3; do as 61015 sleep 300 & lost+=($!); started+=($!); done
for _ in $(seq 200); do /bin/true; done
kill -CONT "$daemon"
for p in "${lost[@]}"; do
  wait_in "$p" 61015 || fail "a process whose events were lost is not in $base/61015: $(groups_of "$p")"
done

# A process whose main thread exits right after the uid change runs on in
# its other thread: the leader's exit, read in the same run as the change
# (the daemon stopped meanwhile, with a queue that holds them all), does not
# make it pass for dead.
stop_daemon
start_daemon
kill -STOP "$daemon"
"$pprobe" leader 61018 > "$work/leader" & lead=$!; started+=($!)
for _ in $(seq 50); do [ -s "$work/leader" ] && break; sleep 0.1; done
thread=$lead/task/$(cat "$work/leader")
until_true 'grep -q "^State:.Z" "/proc/$lead/status"' || fail "the probe's leader did not exit"
kill -CONT "$daemon"
wait_in "$thread" 61018 ||
  fail "the thread of a process whose leader exited is not in $base/61018: $(groups_of "$thread")"

stop_daemon
grep -v '^ready\|^uid-changes' "$work/daemon.out" && fail "the daemon wrote more than its ready line and counters"
exit $status
