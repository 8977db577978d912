#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man page renders without a single groff warning, has every section a
# reader looks for, documents every command of the grammar under COMMANDS and
# every option somewhere.
#   manpage_test.sh SOURCE_DIR [WARDCTL]
set -u
src=$1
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
commands=$(grammar_commands "$here" "${2:-}") || exit 1
for cmd in $commands; do
    grep -qE -- "^       ([a-z-]+, )?$cmd(,| |\$)" <<<"$commands_section" ||
        fail "command $cmd has no entry under COMMANDS"
done

for option in --wardid --username --extended-info --cpu --nproc --pmem --smem \
              --unlimited --force-save --json --human -w --nowait -h --help; do
    grep -qE -- "(^|[ [(|])$option([ ,|)]|\$)" <<<"$text" || fail "option $option is not documented"
done

for path in /srv/ward-container/limits.db /srv/ward-container/limits.db.idx \
            /srv/ward-container/limits.lock; do
    grep -qx "       $path" <<<"$text" || fail "file $path is not under FILES"
done

[[ $status == 0 ]] && echo "man page: $(wc -l <<<"$text") lines, $(wc -w <<<"$commands") commands documented"
exit $status
