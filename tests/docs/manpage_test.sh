#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man page renders without a single groff warning, has every section a
# reader looks for, documents every command of the grammar under COMMANDS
# and every option that wardctl's usage texts list under OPTIONS.
#   manpage_test.sh SOURCE_DIR WARDCTL
set -u
src=$1
wardctl=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/grammar.sh"
page=$src/docs/wardctl.8
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns about $page:"$'\n'"$warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man -l warns about $page:"$'\n'"$warnings"

# Plain text, as a reader sees it: no bold or underline, ASCII hyphens.
text=$(groff -man -Tutf8 -P-cbou -rLL=200n "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "LIMIT VALUES" OUTPUT \
               FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "no section $section"
done

# Each command heads an entry of COMMANDS: "       name" alone or followed by
# its arguments (version and -v share one entry).
commands_section=$(sed -n '/^COMMANDS$/,/^OPTIONS$/p' <<<"$text")
commands=$(grammar_commands "$here" "$wardctl") || exit 1
for cmd in $commands; do
    grep -qE -- "^       ([a-z-]+, )?$cmd(,| |\$)" <<<"$commands_section" ||
        fail "command $cmd has no entry under COMMANDS"
done

# Every option of every command heads an entry of OPTIONS ("-w, --nowait",
# "--cpu value"), as wardctl CMD --help lists them.
options_section=$(sed -n '/^OPTIONS$/,/^LIMIT VALUES$/p' <<<"$text")
limit_options=$(sed -n '/^   Limit options$/,/^[A-Z]/p' <<<"$options_section" |
                grep -oE '^       --[a-z-]+' | tr -d ' ')
global=$(grammar_options "$wardctl" help) || exit 1
declare -A checked=()
for cmd in $commands; do
    options=$(grammar_options "$wardctl" "$cmd") || exit 1
    short=""
    for option in $options; do
        if [[ $option != --* ]]; then
            short=$option
            continue
        fi
        if [[ ! -v checked[$option] ]]; then
            checked[$option]=1
            grep -qE -- "^       (${short:+$short, })$option( |\$)" <<<"$options_section" ||
                fail "option ${short:+$short, }$option ($cmd) has no entry under OPTIONS"
        fi
        short=""
        # The command's own options are named in its entry under COMMANDS;
        # limit options as "[limit options]".
        grep -qx -- "$option" <<<"$global" && continue
        entry=$(grep -E -m1 -- "^       ([a-z-]+, )?$cmd(,| |\$)" <<<"$commands_section")
        if grep -qx -- "$option" <<<"$limit_options"; then
            [[ $entry == *"[limit options]"* ]] ||
                fail "the entry of $cmd does not say [limit options]"
        else
            [[ $entry == *"$option"* ]] || fail "the entry of $cmd does not name $option"
        fi
    done
done

for path in /srv/ward-container/limits.db /srv/ward-container/limits.db.idx \
            /srv/ward-container/limits.lock; do
    grep -qx "       $path" <<<"$text" || fail "file $path is not under FILES"
done

[[ $status == 0 ]] && echo "man page: $(wc -l <<<"$text") lines, $(wc -w <<<"$commands") commands documented"
exit $status
