#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# wardctl-top's live view in a terminal of 80x24, driven in tmux with
# send-keys and read back with capture-pane, on the facility simulator's
# containers (--facility), so that it needs neither root nor groups: the
# sort keys and the user filter change what is shown, q gives back the
# terminal as it was, and with TERM=dumb no escape sequence is sent.
#   top_live_test.sh WARDCTL_TOP SIMULATOR_LIB_DIR
set -u
top=$1 sim=$2
command -v tmux > /dev/null || { echo "SKIPPED: tmux is not installed"; exit 77; }
work=$(mktemp -d)
socket=wardctl-top-test-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# uids that no machine's users have: every name is the uid in decimal, so
# the order by name ("399901" ... "4000000", "default") is not the one by uid.
printf '%s\n' 'container 0 100 2147483648 2147483648 16' 'container 399901 50 1073741824 0 10' \
  'container 399902 20 67108864 0 5' 'container 4000000 0 0 0 0' > "$work/state"
cat > "$work/rc" <<RC
PS1='ready\$ '
export WARD_SIM_STATE='$work/state' LD_LIBRARY_PATH='$sim'
RC
# tmux runs the pane's command with SHELL, else the account's login shell,
# which for a system account (as CI's) is nologin.
SHELL=/bin/sh tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 24 -s top \
  "env -i PATH=/usr/bin:/bin TERM=xterm HOME='$work' bash --noprofile --rcfile '$work/rc' -i"
tmux -L "$socket" set-option -g status off > /dev/null
screen() { tmux -L "$socket" capture-pane -p -t top; }
keys() { tmux -L "$socket" send-keys -t top "$@"; }
# until TEXT: waits (at most 10 s) until the screen shows an extended regular
# expression; fails with the screen when it never does.
until_shown() {
  for _ in $(seq 100); do
    screen | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$1':"
  screen
  return 1
}
# The rows' uids, top to bottom.
uids() { screen | awk 'f && $1 ~ /^[0-9]+$/ { printf "%s ", $1 } /^ *v?UID/ { f = 1 }'; }

until_shown '^ready\$' || exit 1
keys "stty -g > '$work/stty.before'; clear" Enter
until_shown '^ready\$$'
keys "'$top' --facility -d 0.2" Enter
until_shown 'wardctl-top  facility  4 containers'
until_shown '^4000000 '
[ "$(screen | wc -l)" -le 24 ] || fail "more than 24 lines"
[ "$(uids)" = "0 399901 399902 4000000 " ] || fail "by CPU (all equal) the rows are not by uid: $(uids)"

keys n
until_shown 'sort user'
[ "$(uids)" = "399901 399902 4000000 0 " ] || fail "sorted by user: $(uids)"
keys r
until_shown 'sort user \(reversed\)'
[ "$(uids)" = "0 4000000 399902 399901 " ] || fail "sorted by user, reversed: $(uids)"
keys u 4000000 Enter
until_shown 'filter "4000000"'
[ "$(uids)" = "4000000 " ] || fail "filtered by 4000000: $(uids)"
keys u BSpace BSpace BSpace BSpace BSpace BSpace BSpace Enter
until_shown 'filter none'
[ "$(uids)" = "0 4000000 399902 399901 " ] || fail "with the filter cleared: $(uids)"

keys q
until_shown '^ready\$$'
# The view's own header, not the command line (which wraps where the
# program's path is long).
screen | grep -q 'wardctl-top  facility' && fail "the view is left on the screen"
keys "stty -g > '$work/stty.after'" Enter
for _ in $(seq 50); do [ -s "$work/stty.after" ] && break; sleep 0.1; done
cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal's settings changed: $(cat "$work"/stty.*)"

# A dumb terminal gets plain pages: the raw output holds no escape.
keys clear Enter
until_shown '^ready\$$'
tmux -L "$socket" pipe-pane -t top -o "cat > '$work/raw'"
keys "TERM=dumb '$top' --facility -d 0.1 -n 3; echo done" Enter
until_shown '^done$'
tmux -L "$socket" pipe-pane -t top
grep -c 'wardctl-top  facility' "$work/raw" | grep -qx 4 || fail "not 4 pages (the first and 3 refreshes) on the dumb terminal"
# What the view wrote: from its first page to the shell's "done" (the
# shell's line editor sends escapes of its own before and after).
sed -n '/wardctl-top  facility/,/^done/p' "$work/raw" | sed '1s/^.*\(wardctl-top  facility\)/\1/' > "$work/view"
! grep -q $'\x1b' "$work/view" || fail "escape sequences sent to a dumb terminal: $(od -c "$work/view" | head)"
exit $status
