#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's tour, run as written: each command after a "$ " prompt runs on
# one machine and each after "newhost$ " on a second one, both as the tour
# describes them, in one shared working directory; every command must print
# exactly the lines shown under it (empty lines at the end aside).
#   readme_test.sh SOURCE_DIR WARDCTL
set -u
src=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/sandbox.sh"
start_sandbox_test "$2"
make_host "$tmp/host"
make_host "$tmp/newhost"
mkdir "$tmp/work"
status=0

# Cut the tour into commands and their expected output: expected.N holds the
# lines under command N up to the next command or prose, without the 4
# spaces of the code block.
n=0 in_code=0
while IFS= read -r line; do
    if [[ $line =~ ^\ \ \ \ (newhost)?\$\ (.*)$ ]]; then
        n=$((n + 1)) in_code=1
        hosts[n]=${BASH_REMATCH[1]:-host}
        commands[n]=${BASH_REMATCH[2]}
        : >"$tmp/expected.$n"
    elif ((in_code)) && [[ $line == "    "* || -z $line ]]; then
        printf '%s\n' "${line#    }" >>"$tmp/expected.$n"
    else
        in_code=0
    fi
done < <(sed -n '/^## A five-minute tour/,/^## /p' "$src/README.md" | sed '1d;$d')
((n > 0)) || { echo "FAIL: no commands found in the README's tour" >&2; exit 1; }

for ((i = 1; i <= n; i++)); do
    # $(...) drops the empty lines at the end of both.
    actual=$(cd "$tmp/work" && on "$tmp/${hosts[i]}" env PATH="$bin_dir:$PATH" \
                 bash -c "${commands[i]}" 2>&1)
    expected=$(<"$tmp/expected.$i")
    if [[ $actual != "$expected" ]]; then
        echo "FAIL: ${hosts[i]}\$ ${commands[i]} prints otherwise than the README shows:" >&2
        diff <(echo "$expected") <(echo "$actual") >&2
        status=1
    fi
done
[[ $status == 0 ]] && echo "README tour: $n commands print what it shows"
exit $status
