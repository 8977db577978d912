#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kernel facility's systemd back end on the VM's real systemd, through
# real su logins (pam_systemd puts them into user-U.slice):
#   systemd_slices_test.sh WARDCTL KERNEL_LIB_DIR PROBE BEHAVIOUR_TEST PAM_WARD PLACE_PROBE
# Boot 1: the facilities' behaviour table; a container's --nproc, --pmem/--smem
# and --cpu enforced on a login; a user without a container follows container
# 0 and a later change of it; list-sessions as logind shows the session;
# climits lists exactly container 0 and the containers set; pam_ward in the
# session stack refuses nothing; place() moves processes into a scope of the
# facility's own in the user's slice. Boot 2 (the same disk again): every limit
# enforced before any wardctl run, then delete and destroy-all leave nothing
# of ours, and a change systemd refuses changes nothing.
set -u
wardctl=$1 libs=$2 probe=$3 behaviour=$4 pam=$5 place=$6
# The logins run the probe, and a build tree below a closed directory (a
# clone in root's home) is out of their reach: they run a copy of root's.
install -m 0755 "$probe" /usr/local/bin/ward-probe && probe=/usr/local/bin/ward-probe
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
slice=/sys/fs/cgroup/user.slice
# as USER CMD: CMD in a real login of USER.
as() { su - "$1" -c "$2" < /dev/null; }
# cpu_ok SECONDS: 20% of a 2 s loop is 0.4 s; the emulated guest's clock
# lets a throttled loop count up to about 0.55 s, an unthrottled one 2 s.
cpu_ok() { awk -v c="$1" 'BEGIN { exit !(c != "" && c <= 0.6) }'; }
ours() { find /etc/systemd /run/systemd -name '*wardctl*' -o -name '50-*.conf' 2>/dev/null; }

[ -d /run/systemd/system ] || { echo "SKIPPED: systemd does not run this host"; exit 77; }
phase=${WARD_VM_PHASE:-1}

if [ "$phase" = 1 ]; then
  install -d -m 0700 /srv/ward-container
  for u in 1000 1001 2001 2002; do
    useradd -u $u -m "w$u" || exit 1
  done

  # The table the simulator and the stand-in trees pass.
  WARD_BEHAVIOUR_REAL_SYSTEMD=1 "$behaviour" --gtest_filter='Kernel/Behaviour.*/2' \
    --gtest_brief=1 || fail "the behaviour table on systemd"
  [ -z "$(ours)" ] || fail "the behaviour table left: $(ours)"

  # pam_ward in the session stack as the README's line puts it: on a systemd
  # host it places nothing and refuses nothing, even on a broken state.
  cp "$pam" /lib/x86_64-linux-gnu/security/pam_ward.so
  echo "session required pam_ward.so" >> /etc/pam.d/common-session

  W set --wardid 0 --nproc 30 || fail "set of container 0"
  W set --wardid 2001 --nproc 8 --pmem 64M --smem 1M --cpu 20 || fail "set of 2001"
  list=$(W climits | cut -f1 | tr '\n' ' ')
  [ "$list" = "ID 0 2001 " ] || fail "climits listed '$list', not 0 and 2001"

  # Processes: the user manager's (systemd --user, (sd-pam)) and su count
  # too; the probe replaces the shell that read the count.
  out=$(as w2001 "echo \$(cat $slice/user-2001.slice/pids.current); exec $probe fork 20")
  read -r before started <<< "$(echo $out)"
  [ -n "$before" ] && [ "$started" = $((8 - (before - 1))) ] ||
    fail "with --nproc 8 and $before tasks the probe started '$started' children"
  out=$(as w2001 "exec $probe touch 256")
  rc=$?
  [ "$rc" -ne 0 ] && [ -z "$out" ] || fail "256 MiB under --pmem 64M --smem 1M: status $rc ('$out')"
  cpu=$(as w2001 "exec $probe spin 2")
  cpu_ok "$cpu" || fail "--cpu 20: '$cpu' s of CPU in 2 s"

  # A user without a container follows container 0, also a later change of
  # it while logged in, and reads it at the next login.
  [ "$(as w2002 "cat $slice/user-2002.slice/pids.max")" = 30 ] || fail "w2002 not at container 0's 30"
  setsid su - w2002 -c "exec sleep 60" < /dev/null > /dev/null 2>&1 &
  setsid su - w2001 -c "exec sleep 60" < /dev/null > /dev/null 2>&1 &
  sleep 3
  W set --wardid 0 --nproc 40 || fail "second set of container 0"
  [ "$(cat $slice/user-2002.slice/pids.max)" = 40 ] || fail "the logged-in w2002 did not follow 40"
  [ "$(cat $slice/user-2001.slice/pids.max)" = 8 ] || fail "w2001's own 8 followed container 0"
  [ "$(as w2002 "cat $slice/user-2002.slice/pids.max")" = 40 ] || fail "a new login of w2002 not at 40"
  list=$(W climits | cut -f1 | tr '\n' ' ')
  [ "$list" = "ID 0 2001 " ] || fail "with a follower logged in climits listed '$list'"

  # Sessions: logind's session of w2001 (its number: the digits of cN plus
  # 2^31), its leader, and no session of the follower w2002.
  sid=$(loginctl list-sessions --no-legend | awk '$2 == 2001 && $1 ~ /^c/ { print substr($1, 2) }' | head -1)
  leader=$(loginctl show-session -p Leader --value "c$sid")
  got=$(W list-sessions | awk -F'\t' 'NR > 1 { print $1, $2, $5 }')
  [ "$got" = "2001 $((2147483648 + sid)) $leader" ] || fail "list-sessions said '$got', logind c$sid leader $leader"

  # place(): a first process starts the scope of uid 2002 for the unit it
  # came from (this script's, ward-vm.service) in user-2002.slice, a second
  # joins it; root's processes stay where they are.
  sleep 60 & first=$!
  sleep 60 & second=$!
  LD_LIBRARY_PATH=$libs "$place" 2002 $first && sleep 1 && LD_LIBRARY_PATH=$libs "$place" 2002 $second ||
    fail "place into 2002"
  sleep 1
  for p in $first $second; do
    grep -qx '0::/user.slice/user-2002.slice/wardctl-2002-ward-vm.service.scope' /proc/$p/cgroup ||
      fail "place left $p in $(cat /proc/$p/cgroup)"
  done
  here=$(cat /proc/$$/cgroup)
  sleep 60 & third=$!
  LD_LIBRARY_PATH=$libs "$place" 0 $third || fail "place of uid 0"
  [ "$(cat /proc/$third/cgroup)" = "$here" ] || fail "place moved a process of uid 0"
  kill $first $second $third

  # Root's slice never follows container 0.
  [ "$(systemctl show -p TasksMax --value user-0.slice)" != 40 ] || fail "root's slice follows container 0"

  # The state for the reboot: container 0 and 2001 as set, w2002 following.
  pkill -u 2001; pkill -u 2002; sleep 1
  W set --wardid 0 --nproc 25 --pmem 512M || fail "third set of container 0"
  [ "$status" = 0 ] || exit 1
  exit 194
fi

# Boot 2: no wardctl has run since the boot.
[ "$(as w2001 "cat $slice/user-2001.slice/pids.max $slice/user-2001.slice/memory.max $slice/user-2001.slice/memory.swap.max $slice/user-2001.slice/cpu.max" | tr '\n' ' ')" = "8 67108864 1048576 20000 100000 " ] ||
  fail "after the reboot w2001's limits are gone"
cpu=$(as w2001 "exec $probe spin 2")
cpu_ok "$cpu" || fail "after the reboot --cpu 20: '$cpu' s"
[ "$(as w2002 "cat $slice/user-2002.slice/pids.max $slice/user-2002.slice/memory.max" | tr '\n' ' ')" = "25 536870912 " ] ||
  fail "after the reboot w2002 does not follow container 0"
# A login of a user who never logged in follows container 0 too.
[ "$(as w1001 "cat $slice/user-1001.slice/pids.max")" = 25 ] || fail "a first login not at container 0"

# A broken state of ours refuses no login through pam_ward.
echo garbage > /etc/systemd/system/user-.slice.d/40-wardctl.conf.new
as w1000 true || fail "a login with pam_ward in the stack failed"
rm -f /etc/systemd/system/user-.slice.d/40-wardctl.conf.new

# delete: the container follows container 0 again, with nothing of its own.
setsid su - w2001 -c "exec sleep 60" < /dev/null > /dev/null 2>&1 &
sleep 3
W delete --wardid 2001 || fail "delete of 2001"
[ "$(cat $slice/user-2001.slice/pids.max)" = 25 ] || fail "after delete w2001 does not follow container 0"
[ ! -e /etc/systemd/system/user-2001.slice.d ] || fail "delete left $(ls /etc/systemd/system/user-2001.slice.d)"
list=$(W climits | cut -f1 | tr '\n' ' ')
[ "$list" = "ID 0 " ] || fail "after delete climits listed '$list'"
W destroy-all || fail "destroy-all"
[ -z "$(ours)" ] || fail "destroy-all left: $(ours)"
[ "$(cat $slice/user-2001.slice/pids.max)" != 25 ] || fail "after destroy-all w2001 keeps container 0's limit"
[ "$(W climits)" = "ID	CPU	PMEM	SMEM	NPROC" ] || fail "after destroy-all climits lists: $(W climits)"
pkill -u 2001

# A running slice masked meanwhile is refused by name, and nothing changes.
W set --wardid 1000 --nproc 7 || fail "set of 1000"
setsid su - w1000 -c "exec sleep 60" < /dev/null > /dev/null 2>&1 &
sleep 3
systemctl mask --runtime user-1000.slice 2>/dev/null && systemctl daemon-reload
out=$(W set --wardid 1000 --nproc 9 2>&1) && fail "a set of a masked slice succeeded"
[[ $out == *"user-1000.slice is masked, so logins of uid 1000 would not run in it"* ]] ||
  fail "the refusal said '$out'"
grep -qx TasksMax=7 /etc/systemd/system/user-1000.slice.d/60-wardctl.conf ||
  fail "the refused set changed the drop-in"
[ "$(cat $slice/user-1000.slice/pids.max)" = 7 ] || fail "the refused set changed the slice"
systemctl unmask --runtime user-1000.slice && systemctl daemon-reload
pkill -u 1000
W delete --wardid 1000 || fail "delete of 1000"
[ -z "$(ours)" ] || fail "delete of 1000 left: $(ours)"
exit $status
