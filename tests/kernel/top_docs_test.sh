#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top's manual page and bash completion: the page renders without a
# warning and names every option and sort key the program takes; the
# completion offers them.
#   top_docs_test.sh SOURCE_DIR WARDCTL_TOP
set -u
src=$1 top=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
page=$src/docs/wardctl-top.1

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
usage=$("$top" --help)
options=$(grep -oE -- '(^| |\[)--?[a-z][a-z-]*' <<< "$usage" | tr -d ' [' | sort -u)
keys=$(sed -n 's/^KEY: //p' <<< "$usage")
for word in $options $keys; do
  grep -qw -- "$word" <<< "$text" || fail "the manual page does not name $word"
done

. "$src/docs/wardctl-top.bash"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _wardctl_top
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}
[ "$(complete_words wardctl-top -s '')" = "$(tr ' ' '\n' <<< "$keys" | sort | paste -sd' ')" ] ||
  fail "-s completes $(complete_words wardctl-top -s '')"
[ "$(complete_words wardctl-top --pro)" = "--prometheus" ] || fail "--pro completes $(complete_words wardctl-top --pro)"
for option in $options; do
  complete_words wardctl-top "" | tr ' ' '\n' | grep -qx -- "$option" || fail "the completion lacks $option"
done
exit $status
