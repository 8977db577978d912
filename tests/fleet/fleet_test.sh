#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection as a fleet runs it: a control node (this machine's
# ansible-core, the collection installed from its built tarball) and three VMs
# of the test image over ssh with become: web1 and web3 on systemd's user
# slices, web2 on the control-group back end below a delegated tree that the
# play sets up. The playbook is the one of ansible/README.md, with 1,000 users.
#   fleet_test.sh SOURCE_DIR IMAGE_DIR DEBS_DIR
# 1. The first run installs the packages and sets container 0 and the users;
#    each host then stores and holds exactly the plan.
# 2. A second run changes nothing (changed=0 everywhere).
# 3. --check --diff with a new plan reports the change with the before and
#    after of the limits and changes nothing.
# 4. The run of the new plan during which web3 is powered off when the users'
#    task starts there (the play's own event, through a callback): web1 and
#    web2 converge, the play names web3 unreachable; web3, booted again, holds
#    the old plan or the new one, never a mixture, and the next run converges
#    it alone.
# 5. A real ssh login of a hosted user on each host runs in the group of its
#    container, which holds the plan's limits.
# Exits 77 (skipped) with the reason where qemu or Ansible cannot run. Every
# VM, key, port and connection it made is gone afterwards, also on failure.
set -uo pipefail
src=$(realpath "$1") image=$2 debs=$3
here=$src/tests/fleet
skip() { echo "SKIPPED: $*"; exit 77; }
for tool in ansible-playbook ansible-galaxy ssh ssh-keygen python3 qemu-system-x86_64 qemu-img setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/setup.sh installs it)"
done
for f in root.img ssh_host_key.pub; do
  [ -r "$image/$f" ] || skip "no $image/$f: the image was not built (vm.image says why)"
done
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version 2>/dev/null) ||
  skip "dpkg-parsechangelog is not installed"
for p in wardctl wardctl-kernel-facility; do
  [ -r "$debs/${p}_${version}_amd64.deb" ] || skip "no $debs/${p}_${version}_amd64.deb: the packages were not built"
done
image=$(realpath "$image") debs=$(realpath "$debs")

. "$here/fleet.sh"
status=0
fail() { echo "FAIL: $*"; status=1; }
run=$(mktemp -d "${TMPDIR:-/tmp}/ward-fleet.XXXXXX") || exit 1
player=""
on_exit() {
  local s=$?
  [ -z "$player" ] || { kill -TERM "$player" 2>/dev/null; wait "$player" 2>/dev/null; }
  if [ "$status" -ne 0 ] || [ "$s" -ne 0 ]; then
    for log in "$run"/web*.log; do [ -s "$log" ] && { echo "--- ${log##*/}"; tail -n 80 "$log"; }; done
  fi
  fleet_cleanup
  rm -rf "$run"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fleet_init "$run/fleet" "$image" 3 "$src" || { fail "setting up the control node"; exit 1; }
# The plans: the README's, and the next one. Sizes are whole pages, so that
# what the facility holds reads back as set.
fleet_playbook "$run/fleet.yml" "$debs" 1000 || { fail "writing the playbook"; exit 1; }
cat > "$run/plan2.yml" <<'EOF'
plan:
  default: {cpu: 150, pmem: 1G, smem: 512M, nproc: 160}
  user: {cpu: 75, pmem: 384M, smem: 192M, nproc: 48}
EOF
# The rows of wardctl list and climits for a plan: container 0, then the users.
rows() {  # CPU0 PMEM0 SMEM0 NPROC0 CPU PMEM SMEM NPROC
  printf '0\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4"
  for ((id = 1000; id < 2000; id++)); do printf '%d\t%s\t%s\t%s\t%s\n' "$id" "$5" "$6" "$7" "$8"; done
}
M=1048576
rows 100 $((1024 * M)) $((512 * M)) 128 50 $((256 * M)) $((128 * M)) 32 > "$run/plan1.rows"
rows 150 $((1024 * M)) $((512 * M)) 160 75 $((384 * M)) $((192 * M)) 48 > "$run/plan2.rows"

# state I: what web I stores and what its facility holds, "list" rows then
# "climits" rows, without headers and sorted by id.
state() {
  fleet_ssh "$1" 'for c in list climits; do echo "$c"; sudo wardctl $c | tail -n +2 | sort -n; done'
}
expect_state() {  # I PLAN WHEN
  local got
  got=$(state "$1")
  [ "$got" = "$(echo list; cat "$run/$2.rows"; echo climits; cat "$run/$2.rows")" ] ||
    fail "web$1 $3 does not store and hold $2: $(diff <(echo list; cat "$run/$2.rows"; echo climits; cat "$run/$2.rows") <(echo "$got") | head -8)"
}
# recap LOG HOST: the counts of HOST in the play recap of LOG.
recap() { grep -E "^$2 +:" "$1" | tail -1; }
expect_recap() {  # LOG HOST FIELD=VALUE...
  local log=$1 host=$2 line
  shift 2
  line=$(recap "$log" "$host")
  for want in "$@"; do
    [[ " $line " == *" $want "* ]] || fail "$(basename "$log"): $host: expected $want in the recap: ${line:-no recap line}"
  done
}
playbook() {  # LOG ARG...: ansible-playbook, its output in LOG
  local log=$1
  shift
  (cd "$run" && ansible-playbook fleet.yml "$@") > "$log" 2>&1
}

for i in 1 2 3; do fleet_boot "$i"; done
fleet_wait || { fail "the fleet did not come up"; exit 1; }

# 1. The first run.
started=$(date +%s)
playbook "$run/run1.log" || fail "the first run failed: $(tail -n 30 "$run/run1.log")"
echo "first run: $(( $(date +%s) - started )) s"
for h in web1 web2 web3; do expect_recap "$run/run1.log" "$h" failed=0 unreachable=0; done
for i in 1 2 3; do expect_state "$i" plan1 "after the first run"; done
# The back end each host uses, as the README tells them apart.
backend='test -d /run/systemd/system && test ! -e /etc/wardctl/kernel-tree && echo slices || echo tree'
for i in 1 2 3; do
  want=slices; [ "$i" -eq 2 ] && want=tree
  [ "$(fleet_ssh "$i" "$backend")" = "$want" ] || fail "web$i does not use the back end $want"
done
fleet_ssh 2 'test -f /sys/fs/cgroup/system.slice/wardctl-tree.service/ward/1999/pids.max' ||
  fail "web2 has no group of container 1999 below its delegated tree"
fleet_ssh 1 'systemctl cat user-1999.slice | grep -qx TasksMax=32' ||
  fail "web1 has no drop-in for user-1999.slice"

# 2. Nothing to change.
playbook "$run/run2.log" || fail "the second run failed: $(tail -n 30 "$run/run2.log")"
for h in web1 web2 web3; do expect_recap "$run/run2.log" "$h" changed=0 failed=0 unreachable=0; done

# 3. What the next plan would change, changing nothing.
playbook "$run/check.log" --check --diff -e @"$run/plan2.yml" ||
  fail "the check run failed: $(tail -n 30 "$run/check.log")"
for h in web1 web2 web3; do
  line=$(recap "$run/check.log" "$h")
  [[ $line =~ changed=([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 2 ] ||
    fail "check run: $h reports no change of container 0 and the users: $line"
done
# The diff shows each changed limit's before and after, for container 0 and
# for the users (of 1,000 containers, each one's).
for want in '- +"Cpu": 100,' '\+ +"Cpu": 150,' '- +"Nproc": 128,' '\+ +"Nproc": 160,' \
    '-stored 1000: Cpu 50, Pmem 268435456, Smem 134217728, Nproc 32' \
    '\+stored 1000: Cpu 75, Pmem 402653184, Smem 201326592, Nproc 48' \
    '-facility 1999: Cpu 50, Pmem 268435456, Smem 134217728, Nproc 32' \
    '\+facility 1999: Cpu 75, Pmem 402653184, Smem 201326592, Nproc 48'; do
  [ "$(grep -Ec -- "^$want\$" "$run/check.log")" -ge 3 ] || fail "the check run's diff lacks a line $want for each host"
done
for i in 1 2 3; do expect_state "$i" plan1 "after the check run"; done

# 4. web3 is powered off when the users' task starts on it.
mkfifo "$run/event" "$run/event.done"
exec 7<> "$run/event"  # a writer always, so that the driver's read never sees an end
# The play in the background; its end is the other event the driver reads.
( exec 7>&-
  trap 'kill -TERM $play 2>/dev/null; wait $play' TERM
  (cd "$run" && WARD_FLEET_EVENT_FIFO=$run/event WARD_FLEET_EVENT_TASK="Limits of the hosted users" \
     WARD_FLEET_EVENT_HOST=web3 ANSIBLE_CALLBACKS_ENABLED=fleet_event \
     exec ansible-playbook fleet.yml -e @"$run/plan2.yml") > "$run/run3.log" 2>&1 &
  play=$!
  wait $play
  echo "ended $?" > "$run/event" ) &
player=$!
read -r event <&7
if [ "$event" = web3 ]; then
  fleet_pull 3
  echo down > "$run/event.done"
  read -r event <&7
else
  fail "the play ended before the users' task started on web3: $(tail -n 30 "$run/run3.log")"
fi
wait "$player"
player=""
exec 7>&-
[ "$event" = "ended 4" ] || fail "the run with web3 down: expected ansible-playbook's status 4 (a host unreachable), got $event"
grep -Eq '^fatal: \[web3\]: UNREACHABLE!' "$run/run3.log" || fail "the play does not name web3 unreachable"
expect_recap "$run/run3.log" web3 unreachable=1
for h in web1 web2; do expect_recap "$run/run3.log" "$h" failed=0 unreachable=0; done
for i in 1 2; do expect_state "$i" plan2 "after the run with web3 down"; done

fleet_boot 3
fleet_wait web3 || fail "web3 did not come back"
# Each container holds the old plan or the new one as a whole, and the users
# (set by one command) all the same plan; container 0 comes from a task of
# its own before theirs.
state 3 > "$run/web3.state"
python3 - "$run/plan1.rows" "$run/plan2.rows" "$run/web3.state" <<'EOF' || fail "web3 holds a plan half-applied"
import sys
old, new = ({l.split('\t')[0]: l for l in open(p).read().splitlines()} for p in sys.argv[1:3])
part, stored, seen = None, set(), {}
for line in open(sys.argv[3]).read().splitlines():
    if line in ('list', 'climits'):
        part = line
        seen[part] = set()
        continue
    seen[part].add(line.split('\t')[0])
    cid = line.split('\t')[0]
    which = 'old' if line == old.get(cid) else 'new' if line == new.get(cid) else None
    if which is None:
        sys.exit('%s: %r is neither plan' % (part, line))
    if part == 'list' and cid != '0':
        stored.add(which)
if len(stored) != 1:
    sys.exit("the users' stored settings mix both plans")
for part in ('list', 'climits'):
    if seen.get(part) != set(old):
        sys.exit('%s: containers missing or added' % part)
EOF
playbook "$run/run4.log" -e @"$run/plan2.yml" || fail "the run after web3 came back failed: $(tail -n 30 "$run/run4.log")"
for h in web1 web2; do expect_recap "$run/run4.log" "$h" changed=0 failed=0; done
expect_recap "$run/run4.log" web3 failed=0 unreachable=0
expect_state 3 plan2 "after the run once it was back"

# 5. A real login of a hosted user (uid 1000) on each host: its session runs
# in the group of container 1000, which holds the new plan's user limits.
cat > "$run/login.yml" <<EOF
- hosts: fleet
  become: true
  tasks:
    - ansible.builtin.user: {name: webuser, uid: 1000, shell: /bin/bash}
    - ansible.builtin.file: {path: /home/webuser/.ssh, state: directory, owner: webuser, mode: "0700"}
    - ansible.builtin.copy: {src: "$run/fleet/id_ed25519.pub", dest: /home/webuser/.ssh/authorized_keys, owner: webuser, mode: "0600"}
EOF
(cd "$run" && ansible-playbook login.yml) > "$run/login.log" 2>&1 || fail "making the login user: $(tail -n 20 "$run/login.log")"
probe='g=$(sed -n "s/^0:://p" /proc/self/cgroup); d=/sys/fs/cgroup$g
       while [ "$d" != /sys/fs/cgroup ] && [ "${d##*/}" != user-1000.slice ] && [ "${d##*/}" != 1000 ]; do d=${d%/*}; done
       echo "${d#/sys/fs/cgroup}"; cat "$d/cpu.max" "$d/memory.max" "$d/memory.swap.max" "$d/pids.max"'
for i in 1 2 3; do
  group=/user.slice/user-1000.slice
  [ "$i" -eq 2 ] && group=/system.slice/wardctl-tree.service/ward/1000
  got=$(ssh -o BatchMode=yes -o IdentitiesOnly=yes -i "$run/fleet/id_ed25519" \
          -o UserKnownHostsFile="$run/fleet/known_hosts" -p "${fleet_ports[i - 1]}" webuser@127.0.0.1 "$probe" </dev/null)
  want=$(printf '%s\n' "$group" "75000 100000" $((384 * M)) $((192 * M)) 48)
  [ "$got" = "$want" ] || fail "web$i: a login of uid 1000 is not limited as set:"$'\n'"$got"
done

[ "$status" -eq 0 ] && echo "PASS: the fleet converged, stayed put, reported, survived web3's power-off and limits logins"
exit "$status"
