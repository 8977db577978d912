#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A container whose user slice cannot hold limits (masked, or a unit file
# systemd cannot load, whose logins systemd runs outside any user slice) is
# refused by set and apply with a message naming the slice and why, and
# nothing of it changes; apply-all reports that message (and goes on with
# the other containers), on the VM's systemd:
#   sysd_unusable_slice_refused_test.sh WARDCTL KERNEL_LIB_DIR
# shellcheck source=sysd_setup.sh
source "$(dirname "$0")/sysd_setup.sh" "$1" "$2" 1003 1004 1005
W set --wardid 0 --nproc 30 || fail "set of container 0"
for u in 1003 1004 1005; do
  W set --wardid $u --nproc 4 || fail "set of $u"
done
files() { cat $etc/user-1003.slice.d/60-wardctl.conf $etc/user-1005.slice.d/60-wardctl.conf; }
before=$(files)

systemctl mask user-1003.slice > /dev/null
printf '[Slice\nTasksMax=5\n' > $etc/user-1005.slice
masked="set limits error user-1003.slice is masked, so logins of uid 1003 would not run in it and would not be limited (systemctl unmask user-1003.slice) for id 1003"
broken="user-1005.slice cannot be loaded (error: Unit user-1005.slice failed to load properly"
# cases: COMMAND | what its output must hold
while IFS='|' read -r command want; do
  out=$(W $command) && fail "$command of an unusable slice succeeded"
  [[ $out == *"$want"* ]] || fail "$command said '$out', not '$want'"
done <<CASES
set --wardid 1003 --nproc 5|$masked
apply --wardid 1003|$masked
set --wardid 1005 --nproc 5|$broken
set --wardid 1005 --nproc 5|so logins of uid 1005 would not run in it and would not be limited for id 1005
apply-all|user-1003.slice is masked
CASES
[ "$before" = "$(files)" ] || fail "a refused change changed the drop-ins: $(files)"
[ "$(W list | awk -F'\t' '$1 == 1003 { print $5 }')" = 4 ] || fail "list of 1003 after the refusals: $(W list)"
# A login of the masked user runs outside any user slice: nothing limits it.
[[ $(su - w1003 -c 'cat /proc/self/cgroup' < /dev/null) != */user-1003.slice/* ]] ||
  fail "a login of the masked user ran in its slice"
# A container whose slice is fine is still set, and deleting an unusable
# one's file is allowed.
W set --wardid 1004 --nproc 6 || fail "set of 1004 beside the unusable ones"
W delete --wardid 1003 || fail "delete of the masked 1003"
[ ! -e $etc/user-1003.slice.d ] || fail "delete of 1003 left $(ls $etc/user-1003.slice.d)"

# Unmasked and mended, the slices take limits again.
systemctl unmask user-1003.slice > /dev/null
rm $etc/user-1005.slice
systemctl daemon-reload
W set --wardid 1003 --nproc 5 || fail "set of 1003 unmasked"
W set --wardid 1005 --nproc 5 || fail "set of 1005 mended"
[ "$(su - w1003 -c 'cat /sys/fs/cgroup/user.slice/user-1003.slice/pids.max' < /dev/null)" = 5 ] ||
  fail "a login of 1003 unmasked is not limited"
exit $status
