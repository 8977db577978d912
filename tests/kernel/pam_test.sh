#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pam_ward.so with pamtester, in a private mount namespace with a PAM
# configuration and a user of its own: a login of uid U lands in BASE/U, a
# new group follows container 0's limits, root is never placed, and what the
# logging-in side sets in the environment changes nothing.
#   pam_test.sh PAM_MODULE WARDCTL KERNEL_LIB_DIR
# The module under test was built with the base name ward-pamtest (a build
# setting, not a run-time one); runs are serialized by a lock, and the groups
# are removed on every exit.
set -u
module=$1 wardctl=$2 libs=$3
base=ward-pamtest
uid=61234
. "$(dirname "$0")/groups.sh"

command -v pamtester >/dev/null || { echo "SKIPPED: pamtester is not installed"; exit 77; }
kernel_ready
if [ -z "${WARD_PAM_INSIDE:-}" ]; then
  # The mount point of the tool's settings below (as the install makes it).
  [ -d /srv/ward-container ] || install -d -m 0700 /srv/ward-container || exit 1
  WARD_PAM_INSIDE=1 exec flock /tmp/wardctl-pamtest.lock \
    unshare --mount --propagation private bash "$0" "$@"
fi

# PAM's configuration splits its lines at white space: the module and the
# recorder it names live in a directory whose path has none, which neither
# the build tree nor TMPDIR need offer.
work=$(mktemp -d /tmp/ward-pamtest.XXXXXX)
trap 'kernel_cleanup "$base"; rm -rf "$work"' EXIT
kernel_cleanup "$base"  # what a killed earlier run may have left
status=0
fail() { echo "FAIL: $*"; status=1; }

# The tool's settings on a tmpfs (/srv itself stays seen: a build tree may
# live there); a user of our own; our PAM configuration,
# whose pam_exec line records the group of the process that the session
# opened in (pam_ward.so has moved pamtester itself, and its children follow).
mount -t tmpfs -o mode=0700 tmpfs /srv/ward-container || exit 1
cp /etc/passwd "$work/passwd"
echo "wardpam:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >> "$work/passwd"
echo "wardpam2:x:$((uid + 1)):$((uid + 1))::/nonexistent:/usr/sbin/nologin" >> "$work/passwd"
mount --bind "$work/passwd" /etc/passwd || exit 1
mkdir "$work/pam.d"
cat > "$work/record.sh" <<'REC'
#!/bin/sh
cat /proc/self/cgroup > "$(dirname "$0")/cgroup.$PAM_USER"
REC
chmod 0755 "$work/record.sh"
cp "$module" "$work/pam_ward.so" || exit 1
cat > "$work/pam.d/ward-test" <<CONF
auth required pam_permit.so
account required pam_permit.so
session required $work/pam_ward.so
session required pam_exec.so $work/record.sh
CONF
mount --bind "$work/pam.d" /etc/pam.d || exit 1

# Container 0 through the tool, on the same base name.
WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$libs "$wardctl" set --wardid 0 --cpu 40 --nproc 23 ||
  fail "set of container 0"

# A test root and a base name in the environment must not redirect the module.
WARD_KERNEL_TEST_ROOT=$work WARD_KERNEL_TEST_BASE=elsewhere \
  pamtester ward-test wardpam open_session || fail "pamtester open_session for wardpam"
grep -Eq "^[0-9]+:(pids)?:/$base/$uid\$" "$work/cgroup.wardpam" ||
  fail "the session of uid $uid is not in $base/$uid: $(cat "$work/cgroup.wardpam" 2>&1)"
pids=${HIERARCHIES[-1]}/$base/$uid
[ "$(cat "$pids/pids.max" 2>&1)" = 23 ] || fail "the new group does not follow container 0's nproc: $(cat "$pids/pids.max" 2>&1)"
if [ ${#HIERARCHIES[@]} -eq 3 ]; then
  quota=$(cat "${HIERARCHIES[0]}/$base/$uid/cpu.cfs_quota_us" 2>&1)
else
  quota=$(cut -d' ' -f1 "$pids/cpu.max" 2>&1)
fi
[ "$quota" = 40000 ] || fail "the new group does not follow container 0's cpu: $quota"
WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$libs "$wardctl" climits --wardid "$uid" >/dev/null &&
  fail "the follower $uid is listed as a container of its own"
# A later change of container 0 reaches it.
WARD_KERNEL_TEST_BASE=$base LD_LIBRARY_PATH=$libs "$wardctl" set --wardid 0 --nproc 24 ||
  fail "second set of container 0"
[ "$(cat "$pids/pids.max" 2>&1)" = 24 ] || fail "the follower did not take container 0's new nproc"
[ ! -e "$work/elsewhere" ] && [ ! -e "${HIERARCHIES[0]}/elsewhere" ] || fail "the environment redirected the module"

# A group that is there without a mark (a set killed between making it and
# marking it) has the kernel's defaults, no limits: a login placed into it
# makes it follow container 0 too.
for h in "${HIERARCHIES[@]}"; do
  mkdir "$h/$base/$((uid + 1))" || fail "mkdir $h/$base/$((uid + 1))"
done
pamtester ward-test wardpam2 open_session || fail "pamtester open_session for wardpam2"
pids2=${HIERARCHIES[-1]}/$base/$((uid + 1))
[ "$(cat "$pids2/pids.max" 2>&1)" = 24 ] ||
  fail "a login into an unmarked group left it unlimited: pids.max $(cat "$pids2/pids.max" 2>&1)"

# root is never placed.
pamtester ward-test root open_session || fail "pamtester open_session for root"
grep -q "/$base/" "$work/cgroup.root" && fail "root's session was placed: $(cat "$work/cgroup.root")"
exit $status
