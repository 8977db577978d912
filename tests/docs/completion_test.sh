#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives the bash completion as bash does: sets COMP_WORDS and COMP_CWORD,
# calls the function registered for wardctl and compares COMPREPLY.
# The options it offers are those that wardctl's usage texts list.
#   completion_test.sh COMPLETION_FILE WARDCTL
set -u
wardctl=$2
here=$(cd "$(dirname "$0")" && pwd)
# The completion asks the wardctl on the path, as it does once installed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(realpath "$wardctl")" "$work/bin/wardctl"
PATH=$work/bin:$PATH
. "$here/grammar.sh"
. "$1" || { echo "FAIL: cannot source $1" >&2; exit 1; }
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

registered=$(complete -p wardctl 2>&1)
[[ $registered == "complete -F _wardctl wardctl" ]] || fail "registered as: $registered"

# Completes the words given (the last one is the word under the cursor) and
# prints the candidates, sorted, on one line.
candidates() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _wardctl
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}
expect() {
    local want got
    want=$(tr ' ' '\n' <<<"$1" | LC_ALL=C sort | paste -sd' ')
    shift
    got=$(candidates "$@")
    [[ $got == "$want" ]] || fail "'$*': got [$got], want [$want]"
}
expect_member() {
    local want=$1
    shift
    candidates "$@" | tr ' ' '\n' | grep -qx -- "$want" || fail "'$*': no [$want] in [$(candidates "$@")]"
}

# The options a command's usage text lists, and a list's long options less
# the words given.
options_of() { grammar_options "$wardctl" "$1" | paste -sd' '; }
long_but() {
    local list=$1
    shift
    tr ' ' '\n' <<<"$list" | grep -- '^--' | grep -vxF -f <(printf '%s\n' "$@" "") | paste -sd' '
}
global=$(options_of help)
[[ -n $global ]] || exit 1

commands=$(grammar_commands "$here" "$wardctl") || exit 1
expect "$(paste -sd' ' <<<"$commands")" wardctl ""
expect "set set-user" wardctl se
expect "-v" wardctl -
# Global options are no commands: nothing completes them in first place.
expect "" wardctl --js

# After each command, every option its usage text lists and nothing else.
for cmd in $commands; do
    options=$(options_of "$cmd")
    [[ -n $options ]] || exit 1
    expect "$options" wardctl "$cmd" -
done

expect "$global" wardctl list ""
expect "--help --human" wardctl list --h
expect "0 1 2" wardctl list --human ""
expect "--help --human --json -h" wardctl list-user -w --nowait ""
expect "$(long_but "$(options_of apply)")" wardctl apply --
expect "$(options_of apply-many)" wardctl apply-many ""
# Options already given are not offered again, with or without "=".
expect "$(long_but "$(options_of set)" --wardid --cpu --pmem)" \
    wardctl set --wardid 5 --cpu 50 --pmem = 1G --
expect "" wardctl set --wardid ""
expect "unlimited" wardctl set --wardid 5 --cpu u

expect_member root wardctl set-user --username ro
expect_member root wardctl apply-user --username = r
expect_member root wardctl apply-user --username =

files=$work/files
mkdir "$files"
touch "$files/limits.json" "$files/limits old.json" "$files/other.json"
# A file name with a space stays one candidate.
candidates wardctl export-limits "$files/li" >/dev/null
[[ ${#COMPREPLY[@]} == 2 && " ${COMPREPLY[*]} " == *" $files/limits old.json "* &&
   " ${COMPREPLY[*]} " == *" $files/limits.json "* ]] ||
    fail "export-limits file names: got [${COMPREPLY[*]}]"
expect "$files/other.json" wardctl import-limits --json -w --human 2 "$files/o"
expect "$global" wardctl export-limits "$files/limits.json" ""
expect "--json" wardctl import-limits -w --j

exit $status
