#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Ansible modules with the real engine, against the simulator build on a
# private machine (connection: local): the README's playbook, as written
# there, changes a fresh machine as the tour shows and a second run changes
# nothing; after changes made behind its back, a run with --check --diff
# shows them and changes no file; then scenarios.yml (absent twice,
# failures, a policy with drift in the facility), and faults.yml on a fresh
# machine (failures part-way, the lock, an interrupted change of the
# defaults, settings compared as they take effect). One playbook run per
# group of cases, as Ansible is slow to start.
#   playbook_test.sh SOURCE_DIR WARDCTL
set -u
src=$1
. "$src/tests/docs/sandbox.sh"
command -v ansible-playbook >/dev/null ||
    { echo "SKIP: ansible-playbook is not installed (Debian package ansible-core)"; exit 77; }
start_sandbox_test "$2"
wardctl=$bin_dir/$(basename "$2")
host=$tmp/host
make_host "$host"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The collection as a user gets it: built and installed with ansible-galaxy.
ansible-galaxy collection build "$src/ansible" --output-path "$tmp/dist" >"$tmp/galaxy.out" 2>&1 &&
    ansible-galaxy collection install "$tmp"/dist/ward-wardctl-*.tar.gz -p "$tmp/collections" \
        >>"$tmp/galaxy.out" 2>&1 ||
    { echo "FAIL: ansible-galaxy cannot build and install the collection:" >&2; cat "$tmp/galaxy.out" >&2; exit 1; }
export ANSIBLE_COLLECTIONS_PATH=$tmp/collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
       ANSIBLE_GATHERING=explicit

# The README's playbook: the code block of its Ansible section that starts
# with "- hosts:".
sed -n '/^## Using wardctl from Ansible/,/^## /p' "$src/README.md" |
    awk '/^    - hosts:/ { code = 1 } code && !/^    |^$/ { exit } code { print substr($0, 5) }' \
        >"$tmp/wardctl.yml"
[[ -s $tmp/wardctl.yml ]] || { echo "FAIL: no playbook in the README" >&2; exit 1; }

# The paths the playbooks use, as JSON: "-e NAME=VALUE" would cut a VALUE at
# its first space.
python3 -c 'import json, sys; print(json.dumps({"wardctl": sys.argv[1], "state_dir": sys.argv[2]}))' \
    "$wardctl" "$state_dir" >"$tmp/paths.json"

# play NAME CHANGED ARGS...: runs ansible-playbook ARGS on the machine as root,
# output in NAME.out; it must end without failure and with CHANGED changes.
play() {
    local name=$1 changed=$2
    shift 2
    (cd "$tmp" && on "$host" env PATH="$bin_dir:$PATH" ansible-playbook \
        -i localhost, -c local -e ansible_become=false -e "@$tmp/paths.json" \
        -e 'ansible_python_interpreter={{ ansible_playbook_python }}' "$@") >"$tmp/$name.out" 2>&1
    local rc=$? recap
    recap=$(grep -E '^localhost +:' "$tmp/$name.out")
    echo "$name: $recap"
    if [[ $rc != 0 || ! $recap =~ \ changed=$changed\ .*\ failed=0\  ]]; then
        fail "$name: status $rc, expected changed=$changed and failed=0"
        cat "$tmp/$name.out" >&2
    fi
}
expect() {  # WHAT EXPECTED ARGS...: wardctl ARGS on the machine prints EXPECTED
    local out
    out=$(on "$host" "$wardctl" "${@:3}")
    [[ $out == "$2" ]] || fail "$1: wardctl ${*:3} prints"$'\n'"$out"
}
checksums() { (cd "$host" && sha256sum state/* sim-state); }

play first 3 "$tmp/wardctl.yml"
expect "first run, stored" $'ID\tCPU\tPMEM\tSMEM\tNPROC
default\t200\t4294967296\t4294967296\t64
alice\t50\t536870912\t4294967296\t64
bob\t200\t4294967296\t4294967296\t0' list-user
expect "first run, applied" $'ID\tCPU\tPMEM\tSMEM\tNPROC
root\t200\t4294967296\t4294967296\t64
alice\t50\t536870912\t4294967296\t64
bob\t200\t4294967296\t4294967296\t0' climits-user

play second 0 "$tmp/wardctl.yml"

on "$host" "$wardctl" set-user --username alice --cpu 75
on "$host" "$wardctl" destroy --wardid 1001
before=$(checksums)
play check 2 "$tmp/wardctl.yml" --check --diff
[[ $(checksums) == "$before" ]] || fail "the check run changed the database or the facility"
# alice's cpu goes back from 75 to 50, stored and applied; bob's container,
# which the facility no longer holds, comes back.
[[ $(grep -c '^-        "Cpu": 75,$' "$tmp/check.out") == 2 &&
   $(grep -c '^+        "Cpu": 50,$' "$tmp/check.out") == 2 &&
   $(grep -cx -- '-    "applied": null,' "$tmp/check.out") == 1 &&
   $(grep -cx -- '+    "applied": {' "$tmp/check.out") == 1 ]] ||
    fail "the check run's diff does not show the changes:"$'\n'"$(<"$tmp/check.out")"

play scenarios '[0-9]+' "$src/tests/ansible/scenarios.yml"

host=$tmp/faults
make_host "$host"
play faults '[0-9]+' "$src/tests/ansible/faults.yml"
exit $status
