#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible collection at scale, on a private machine with the simulator
# build: CONTAINERS containers (100,000 by default) plus USERS users (300 by
# default), all stored and applied. Prints wall times (and the controller's peak memory for the
# policy) of:
#   limits-none   one wardctl_limits task for the users that changes nothing
#   limits-all    the same task changing all of them
#   plain-set     as many plain `wardctl set` runs of the same values
#   policy-none   wardctl_policy with the exported entries (src:), no change
#   empty-play    a play of one debug task: Ansible's own start-up, for reference
#   bench/ansible_bench.sh WARDCTL [USERS [CONTAINERS]]
#                 (WARD_TEST_STATE_DIR: the state directory of a build that has another)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/docs/sandbox.sh"
start_sandbox_test "$1"
users=${2:-300} containers=${3:-100000}
wardctl=$bin_dir/$(basename "$1")
host=$tmp/host
make_host "$host"
ansible-galaxy collection build "$top/ansible" --output-path "$tmp/dist" >/dev/null &&
    ansible-galaxy collection install "$tmp"/dist/ward-wardctl-*.tar.gz -p "$tmp/collections" >/dev/null 2>&1 ||
    exit 1
export ANSIBLE_COLLECTIONS_PATH=$tmp/collections ANSIBLE_GATHERING=explicit ANSIBLE_NOCOLOR=1

# USERS users u1.. with ids from 10001, and CONTAINERS more from 100000.
for ((i = 1; i <= users; i++)); do echo "u$i:x:$((10000 + i)):$((10000 + i))::/home/u$i:/bin/sh"; done >>"$host/passwd"
awk -v users="$users" -v containers="$containers" -v host="$host" 'BEGIN {
    printf "[{\"Id\": 0, \"Cpu\": 200, \"Pmem\": 4294967296, \"Smem\": 4294967296, \"Nproc\": 64}"
    print "container 0 200 4294967296 4294967296 64" >(host "/sim-state")
    for (i = 1; i <= users; i++) {
        printf ",\n{\"Id\": %d, \"Cpu\": 50, \"Pmem\": -1, \"Smem\": -1, \"Nproc\": -1}", 10000 + i
        print "container", 10000 + i, 50, "4294967296 4294967296", 64 >(host "/sim-state")
    }
    for (i = 0; i < containers; i++) {
        printf ",\n{\"Id\": %d, \"Cpu\": %d, \"Pmem\": -1, \"Smem\": -1, \"Nproc\": 20}", 100000 + i, 10 + i % 90
        print "container", 100000 + i, 10 + i % 90, "4294967296 4294967296", 20 >(host "/sim-state")
    }
    print "]" }' >"$host/root/policy.json"
# The simulator rewrites its whole state file on every change, which at this
# size would measure the simulator: its state is written above as the import
# leaves it, and every run keeps its changes in memory (WARD_SIM_VOLATILE).
export WARD_SIM_VOLATILE=1
on "$host" "$wardctl" import-limits /root/policy.json || exit 1
names=$(seq -f 'u%g' 1 "$users" | paste -sd, -)

play() {  # NAME TASK-YAML: wall time and peak memory of a play of that one task
    printf -- '- hosts: localhost\n  connection: local\n  gather_facts: false\n  tasks:\n    - %s\n' "$2" >"$tmp/$1.yml"
    on "$host" env PATH="$bin_dir:$PATH" /usr/bin/time -f "%e %M" -o "$tmp/$1.time" \
        ansible-playbook -i localhost, -e "ansible_python_interpreter={{ ansible_playbook_python }}" \
        "$tmp/$1.yml" >"$tmp/$1.out" 2>&1 || { echo "$1 failed:"; cat "$tmp/$1.out"; }
    read -r secs kib <"$tmp/$1.time"
    printf '%-12s %7.2f s  %6d MB peak of a process  %s\n' "$1" "$secs" $((kib / 1024)) \
        "$(grep -oE 'changed=[0-9]+' "$tmp/$1.out")"
}
play empty-play "debug: {msg: hello}"
play limits-none "ward.wardctl.wardctl_limits: {executable: $wardctl, containers: [$names], cpu: 50}"
on "$host" "$wardctl" export-limits /root/export.json
play policy-none "ward.wardctl.wardctl_policy: {executable: $wardctl, src: /root/export.json}"
# The changes last: the simulator keeps none of them (see above).
play limits-all "ward.wardctl.wardctl_limits: {executable: $wardctl, containers: [$names], cpu: 60, pmem: 1G}"
on "$host" bash -c "start=\$EPOCHREALTIME; for ((i = 1; i <= $users; i++)); do
    '$wardctl' set --wardid \$((10000 + i)) --cpu 70 --pmem 2G || exit 1; done
    awk -v a=\$start -v b=\$EPOCHREALTIME 'BEGIN { print b - a }'" >"$tmp/plain.time"
printf '%-12s %7.2f s\n' plain-set "$(<"$tmp/plain.time")"
