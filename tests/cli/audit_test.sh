#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The audit trail as a log daemon receives it: on a private machine whose
# /dev is a fresh tmpfs, a datagram socket bound at /dev/log collects what
# each command sends. A command that changed stored settings or the facility
# sends one line (authpriv.notice, ident wardctl) naming the user, SUDO_USER,
# the command, what it changed and its outcome; reading commands and runs
# that change nothing send none; with no socket at /dev/log a command works
# and prints nothing more.
#   audit_test.sh SOURCE_DIR WARDCTL
set -u
. "$1/tests/docs/sandbox.sh"
start_sandbox_test "$2"
make_host "$tmp/host"
# The system's Python: the machine gets a /root of its own.
python=$(command -v /usr/bin/python3) || { echo "SKIP: /usr/bin/python3 is missing"; exit 77; }
cat >"$tmp/check.py" <<'PY'
import os, re, socket, subprocess, sys
wardctl, state_dir = sys.argv[1], sys.argv[2]
# (environment, arguments, the line expected, or None for no line[, standard input])
MANY = ''.join('%d\n' % uid for uid in range(2000, 2012))
CASES = [
    ({'SUDO_USER': 'alice'}, ['set', '--wardid', '1000', '--cpu', '50'],
     'user=root sudo_user=alice command=set --wardid 1000 --cpu 50 stored=[1000 cpu -1->50] '
     'facility=[set 1000] result=done'),
    # The same values again: the facility is set, nothing stored changes.
    ({}, ['set', '--wardid', '1000', '--cpu', '50'],
     'user=root command=set --wardid 1000 --cpu 50 facility=[set 1000] result=done'),
    # The default's value is stored as "not set".
    ({}, ['set', '--wardid', '1000', '--cpu', '100', '--nproc', '20'],
     'user=root command=set --wardid 1000 --cpu 100 --nproc 20 stored=[1000 cpu 50->-1 nproc -1->20] '
     'facility=[set 1000] result=done'),
    ({}, ['list'], None),
    ({}, ['climits', '--json'], None),
    # Refused by the facility before anything changed.
    ({'WARD_SIM_FAIL': 'set:5:5'}, ['set', '--wardid', '5', '--cpu', '10'], None),
    ({}, ['set-user', '--username', 'nosuchuser', '--cpu', '10'], None),
    ({'SUDO_USER': 'eve\nuser=root'}, ['destroy', '--wardid', '1000'],
     'user=root sudo_user=eve\\x0auser=root command=destroy --wardid 1000 facility=[removed 1000] '
     'result=done'),
    ({}, ['apply-all'], 'user=root command=apply-all facility=[set 0 1000] result=done'),
    # A failure after a change: what was changed, then the failure.
    ({'WARD_SIM_FAIL': 'set:1000:5'}, ['apply-all'],
     'user=root command=apply-all facility=[set 0] result=failed: set limit error Input/output '
     'error for 1000'),
    # Many containers are counted.
    ({}, ['apply-many', '--pmem', '1G'],
     'user=root command=apply-many --pmem 1G (ids from standard input) stored=[12 containers] '
     'facility=[set 12 containers] result=done', MANY),
    ({}, ['destroy-many'], None, ''),
    ({}, ['delete', '--wardid', '2003'],
     'user=root command=delete --wardid 2003 stored=[2003 removed] facility=[removed 2003] '
     'result=done'),
]
LOCKED = ({}, ['set', '--wardid', '7', '--cpu', '10', '--nowait'], None)
status = 0

def run(env, args, stdin=''):
    return subprocess.run([wardctl] + args, input=stdin.encode(), capture_output=True, env=dict(os.environ, **env))

def check(env, args, expected, log, stdin=''):
    global status
    done = run(env, args, stdin)
    lines = []
    while True:
        try:
            lines.append(log.recv(4096).decode())
        except BlockingIOError:
            break
    got = None
    if lines:
        match = re.fullmatch(r'<85>\w{3} [ \d]\d \d\d:\d\d:\d\d wardctl\[(\d+)\]: (.*)', lines[0], re.S)
        got = match.group(2) if match and len(lines) == 1 else repr(lines)
    if got != expected or done.stderr:
        print('FAIL: wardctl %s: logged %r, expected %r; stderr %r' % (' '.join(args), got, expected, done.stderr))
        status = 1

log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind('/dev/log')
log.setblocking(False)
for env, args, expected, *stdin in CASES:
    check(env, args, expected, log, *stdin)
with open(os.path.join(state_dir, 'limits.lock')) as lock:
    import fcntl
    fcntl.flock(lock, fcntl.LOCK_EX)
    check(*LOCKED, log)
log.close()
os.remove('/dev/log')
done = run({}, ['set', '--wardid', '1001', '--cpu', '20'])
if done.returncode or done.stdout or done.stderr:
    print('FAIL: without a log daemon: status %d, %r, %r' % (done.returncode, done.stdout, done.stderr))
    status = 1
sys.exit(status)
PY
on "$tmp/host" sh -c 'mount -t tmpfs tmpfs /dev && exec "$0" "$@"' "$python" "$tmp/check.py" "$2" "$state_dir"
