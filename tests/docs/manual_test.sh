#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man page says what the binary does: its examples, run as written on
# private machines, end in the state they describe; its table and JSON
# examples are what the binary prints for the same data; the texts it names
# as plain even under --json are plain, and the others are envelopes.
#   manual_test.sh SOURCE_DIR WARDCTL
set -u
src=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/sandbox.sh"
start_sandbox_test "$2"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# The code blocks of a section of the page as a reader sees it, one file
# each: NAME.1, NAME.2, ... (a code block is indented by 14 columns).
code_blocks() {
    groff -man -Tutf8 -P-cbou -rLL=200n "$src/docs/wardctl.8" 2>/dev/null |
        sed -n "/^$1\$/,/^$2\$/p" |
        awk -v out="$tmp/$3" '/^              / { if (!code) n++; code = 1
                                                  print substr($0, 15) > (out "." n); next }
                              { code = 0 }'
}
wardctl() { on "$1" "$bin_dir/wardctl" "${@:2}"; }

# --- EXAMPLES, in order on one machine; the move goes to a second one,
# through stand-ins for scp and ssh that copy and run between the two.
code_blocks EXAMPLES NOTES example
host=$tmp/host newhost=$tmp/newhost
make_host "$host"
make_host "$newhost"
printf 'container 0 100 1 1 1\ncontainer 1002 50 1024 1024 5\n' >"$newhost/sim-state"
mkdir "$tmp/bin"
cat >"$tmp/bin/scp" <<EOF
#!/bin/sh
exec cp "\$1" "$tmp/\${2%%:*}\${2#*:}"
EOF
# The stand-in for ssh keeps what this test keeps reachable below /root.
cat >"$tmp/bin/ssh" <<EOF
#!/bin/bash
. "$here/sandbox.sh"
$(declare -p below_root)
host=\$1
shift
on "$tmp/\$host" bash -c "\$*"
EOF
chmod +x "$tmp/bin/scp" "$tmp/bin/ssh"
export PATH="$tmp/bin:$bin_dir:$PATH"

examples=$(ls "$tmp"/example.* 2>/dev/null | wc -l)
[[ $examples == 6 ]] || fail "the page has $examples examples, this test knows 6: update it"
example() {  # N [PREFIX...]: runs example N on the first machine, prints its output
    on "$host" "${@:2}" bash -c "$(cat "$tmp/example.$1")" 2>&1
}
row() { wardctl "$1" "$2" | grep "^$3	"; }

out=$(example 1) && [[ -z $out ]] || fail "example 1: $out"
[[ $(row "$host" list 0) == $'0\t200\t4294967296\t4294967296\t16' ]] ||
    fail "example 1 does not give container 0 two cores and 4 GiB: $(row "$host" list 0)"
out=$(example 2) && [[ -z $out ]] || fail "example 2: $out"
[[ $(row "$host" list-user alice) == $'alice\t50\t536870912\t4294967296\t0' ]] ||
    fail "example 2 does not give alice half a core, 512 MiB and no process limit"
out=$(example 3) && [[ -z $out ]] || fail "example 3: $out"
[[ $(wardctl "$host" climits | cut -f1 | tr '\n' ' ') == "ID 0 1000 1001 " ]] ||
    fail "example 3 does not apply alice and bob: $(wardctl "$host" climits)"
out=$(example 4) && [[ $(head -n 1 <<<"$out") == "ID "*"| NPROC "* && $out == *"| 512.0MiB  |"* ]] ||
    fail "example 4 shows no table with short numbers: $out"
out=$(example 5) && [[ -z $out ]] || fail "example 5: $out"
[[ $(wardctl "$newhost" export-limits /dev/stdout) == "$(wardctl "$host" export-limits /dev/stdout)" ]] ||
    fail "example 5 does not move the settings"
[[ $(wardctl "$newhost" climits | sort) == "$(wardctl "$host" climits | sort)" ]] ||
    fail "after example 5 the new server's facility differs from the settings:"$'\n'"$(wardctl "$newhost" climits)"
before=$(wardctl "$host" export-limits /dev/stdout)
out=$(example 6 flock "$state_dir/limits.lock")
[[ $out == $'database already locked. Error\nnot changed' ]] ||
    fail "example 6 does not give up while the database is locked: $out"
[[ $(wardctl "$host" export-limits /dev/stdout) == "$before" ]] || fail "example 6 changed the settings"

# --- OUTPUT: the two tables (the same three containers), with trailing
# spaces and the empty line that ends them, and the JSON listing.
code_blocks OUTPUT FILES output
tables=$tmp/tables
make_host "$tables"
wardctl "$tables" list --json >"$tmp/list.json"
[[ $(<"$tmp/list.json") == "$(<"$tmp/output.4")" ]] ||
    fail "the JSON example is not what list --json prints for the default container alone"
wardctl "$tables" set --wardid 1000 --cpu unlimited --pmem 1G --nproc 50
wardctl "$tables" set --wardid 1001 --cpu 250 --pmem 512M --smem unlimited --nproc unlimited
for human in 1 2; do
    wardctl "$tables" list --human $human >"$tmp/table"
    [[ $(sed 's/ *$//' "$tmp/table") == "$(<"$tmp/output.$((human + 1))")" ]] ||
        fail "the --human $human example is not what list --human $human prints:"$'\n'"$(<"$tmp/table")"
    awk 'NR == 2 { if (/ $/) bad = 1; next }  # the underline
         /^$/ { empty++; last_empty = NR; next }
         !/ $/ { bad = 1 }
         END { exit bad || empty != 1 || last_empty != NR }' "$tmp/table" ||
        fail "--human $human: the lines do not end as the page says (a space, none after the underline, one empty line at the end)"
done

# --- Errors: which texts stay plain under --json. Status, then the kind.
while read -r expected_status kind args; do
    out=$(wardctl "$tables" $args)
    got_status=$?
    if [[ $out == $'{\n  "err": '* ]]; then got=envelope; else got=plain; fi
    [[ $got_status == "$expected_status" && $got == "$kind" ]] ||
        fail "wardctl $args: status $got_status and $got text, the page says $expected_status and $kind"
done <<'EOF'
0 plain help --json
0 plain set --wardid 5 -h --json
1 plain --json
1 plain list extra --json
1 plain set --wardid x --json
1 plain set --json --wardid
1 plain list --json --json
1 plain climits --wardid -1 --json
1 plain climits-user --username nosuchuser --json
1 plain set --wardid 5 --cpu abc --json
1 plain set --wardid 5 --nproc 10k --json
1 plain set --wardid 5 --cpu 2147483648 --json
1 envelope set-user --username nosuchuser --json
1 envelope set --wardid 99999999999 --json
1 envelope delete --wardid 0 --json
EOF

[[ $status == 0 ]] && echo "man page: $examples examples, 3 output examples and 15 error texts match the binary"
exit $status
