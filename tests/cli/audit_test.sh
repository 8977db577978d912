#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The audit trail as a log daemon receives it: on a private machine whose
# /dev is a fresh tmpfs, a datagram socket bound at /dev/log collects what
# each command sends. A changing command sends one line (authpriv.notice,
# ident wardctl) naming the user, SUDO_USER, the command and its outcome;
# reading commands and failures that change nothing send none; with no socket
# at /dev/log a command works and prints nothing more.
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
# (environment, arguments, the line expected, or None for no line)
CASES = [
    ({'SUDO_USER': 'alice'}, ['set', '--wardid', '1000', '--cpu', '50'],
     'user=root sudo_user=alice command=set --wardid 1000 --cpu 50 result=done'),
    ({}, ['list'], None),
    ({}, ['climits', '--json'], None),
    ({'WARD_SIM_FAIL': 'set:5:5'}, ['set', '--wardid', '5', '--cpu', '10'],
     'user=root command=set --wardid 5 --cpu 10 result=failed: set limits error Input/output error for id 5'),
    ({}, ['set-user', '--username', 'nosuchuser', '--cpu', '10'], None),
    ({'SUDO_USER': 'eve\nuser=root'}, ['destroy', '--wardid', '1000'],
     'user=root sudo_user=eve\\x0auser=root command=destroy --wardid 1000 result=done'),
    ({}, ['apply-all'], 'user=root command=apply-all result=done'),
]
LOCKED = ({}, ['set', '--wardid', '7', '--cpu', '10', '--nowait'], None)
status = 0

def run(env, args):
    return subprocess.run([wardctl] + args, input=b'', capture_output=True, env=dict(os.environ, **env))

def check(env, args, expected, log):
    global status
    done = run(env, args)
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
for case in CASES:
    check(*case, log)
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
