#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Changes of 3,000 containers on systemd's user slices, killed part-way at
# named moments (the run is killed once the facility has written the drop-in
# of a given container, watched in the drop-in itself): every kill is
# finished by the next wardctl run that changes limits, or by the boot unit
# before logins, so that every sampled slice holds what list shows.
#   store_killed_change_test.sh WARDCTL KERNEL_LIB_DIR BOOT_UNIT_IN
# Boot 1: the boot unit skips itself with nothing unfinished; apply-many
# killed after its first and its 1,000th container, set --wardid 0 killed
# after container 0, each finished by the next run; set --wardid 0 killed
# after its 1,500th container, then a reboot. Boot 2: finished by the boot
# unit; apply-many killed after its 2,000th container, then a reboot. Boot 3:
# finished by the boot unit.
set -u
wardctl=$1 libs=$2 unit=$3
status=0
fail() { echo "FAIL: $*"; status=1; }
W() { LD_LIBRARY_PATH=$libs "$wardctl" "$@"; }
[ -d /run/systemd/system ] || { echo "SKIPPED: systemd does not run this host"; exit 77; }
first=10001 last=13000
dropins=/etc/systemd/system
mark=/srv/ward-container/limits.unfinished
phase=${WARD_VM_PHASE:-1}

# kill_after LINE ID CMD...: runs wardctl CMD (standard input from $input)
# and kills it with SIGKILL once container ID's drop-in holds LINE; fails
# unless the kill came before the run ended, with its change marked.
kill_after() {
  local line=$1 id=$2 file pid
  shift 2
  if [ "$id" = 0 ]; then file=$dropins/user-.slice.d/40-wardctl.conf; else file=$dropins/user-$id.slice.d/60-wardctl.conf; fi
  # wardctl itself in the background, so that $! is its pid, not a shell's.
  LD_LIBRARY_PATH=$libs "$wardctl" "$@" < "$input" >/dev/null &
  pid=$!
  until grep -qx "$line" "$file" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || break
  done
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  # Killed, and before it finished: a run that ends clears its mark.
  [ $? = 137 ] && [ -s "$mark" ] || fail "wardctl $* ended before its kill after container $id"
}

# usec PERCENT: CPUQuotaPerSecUSec as systemctl shows it.
usec() { local ms=$(($1 * 10)); if [ $((ms % 1000)) = 0 ]; then echo "$((ms / 1000))s"; else echo "${ms}ms"; fi; }

# matches HOW: every sampled container (and a user of no container, who
# follows container 0) holds what list shows for it. HOW is climits (the
# facility's own reading) or systemctl (what systemd holds).
matches() {
  local rows id row cpu pmem smem nproc got want bad=0
  rows=$(W list | tail -n +2)
  for id in $(seq $first 100 $last) 11000 12000 $last 99999; do
    row=$(awk -v id=$id '$1 == id { print; exit }' <<<"$rows")
    [ -n "$row" ] || row=$(awk '$1 == 0 { print; exit }' <<<"$rows")
    read -r _ cpu pmem smem nproc <<<"$row"
    if [ "$1" = climits ] && [ $id != 99999 ]; then
      got=$(W climits --wardid $id | tail -n 1 | cut -f2-5 | tr '\t' ' ')
      want="$cpu $pmem $smem $nproc"
    else
      got=$(systemctl show -p CPUQuotaPerSecUSec -p MemoryMax -p MemorySwapMax -p TasksMax --value user-$id.slice | tr '\n' ' ')
      want="$(usec $cpu) $pmem $smem $nproc "
    fi
    if [ "$got" != "$want" ]; then
      [ $bad -lt 3 ] && fail "$1: container $id holds '$got', list shows '$want'"
      bad=$((bad + 1))
    fi
  done
  [ $bad = 0 ] || fail "$1: $bad sampled containers differ from list"
}

# Kept across the reboots (/tmp is not).
input=/var/tmp/store-ids
seq $first $last > $input
if [ "$phase" = 1 ]; then
  install -d -m 0700 /srv/ward-container
  printf '#!/bin/sh\nLD_LIBRARY_PATH=%q exec %q "$@"\n' "$libs" "$wardctl" > /usr/local/sbin/wardctl
  chmod 0755 /usr/local/sbin/wardctl
  sed -e 's|@WARD_INSTALLED_WARDCTL@|/usr/local/sbin/wardctl|' -e 's|@WARD_STATE_DIR@|/srv/ward-container|' \
    "$unit" > /etc/systemd/system/wardctl-apply.service
  systemctl enable --quiet wardctl-apply.service || fail "systemctl enable wardctl-apply.service"
  W apply-many --pmem 300M < $input || fail "apply-many of 3,000 containers"
  W set --wardid 0 --nproc 40 || fail "set of container 0"
  [ -e "$mark" ] && [ ! -s "$mark" ] || fail "no empty mark after finished changes"
  systemctl start wardctl-apply.service
  [ "$(systemctl show -p ConditionResult --value wardctl-apply.service)" = no ] ||
    fail "the boot unit ran on user slices with nothing unfinished"

  kill_after TasksMax=33 $first apply-many --nproc 33
  W set --wardid 9 --cpu 5 || fail "the set after a killed apply-many"
  [ -s "$mark" ] && fail "the next set left the mark"
  matches climits
  kill_after TasksMax=34 11000 apply-many --nproc 34
  W apply --wardid 9 || fail "the apply after a killed apply-many"
  matches climits
  kill_after CPUQuota=40% 0 set --wardid 0 --cpu 40
  W set --wardid 9 --cpu 6 || fail "the set after a killed set of container 0"
  matches climits
  kill_after CPUQuota=45% 11500 set --wardid 0 --cpu 45
  exit 194
fi

# Boots 2 and 3: the boot unit ran before logins and finished the change.
[ "$(systemctl show -p ConditionResult --value wardctl-apply.service)" = yes ] &&
  [ "$(systemctl show -p Result --value wardctl-apply.service)" = success ] ||
  fail "the boot unit did not run: $(systemctl status wardctl-apply.service 2>&1 | tail -n 5)"
[ -s "$mark" ] && fail "the boot unit left the mark"
matches systemctl
if [ "$phase" = 2 ]; then
  kill_after TasksMax=35 12000 apply-many --nproc 35
  exit 194
fi
matches climits
[ $status = 0 ] && echo "kills of apply-many and set --wardid 0 over 3,000 containers finished by the next run and by the boot unit; every sampled slice matches list"
exit $status
