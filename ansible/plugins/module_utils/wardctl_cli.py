# -*- coding: utf-8 -*-
# Copyright: (c) 2026, wardctl developers
# SPDX-License-Identifier: MIT
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# Shared by the wardctl modules: runs the installed wardctl, reads the stored
# settings and the facility's view through its command line, and turns its
# failures into module failures that carry the tool's own message.
#
# Limits are dictionaries with the keys of the tool's JSON records
# ("Cpu", "Pmem", "Smem", "Nproc"); -1 means "not set, follow the default
# container" and 0 means unlimited, as everywhere in wardctl.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import atexit
import json
import os
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time

LIMITS = ('Cpu', 'Pmem', 'Smem', 'Nproc')
UNSET = dict((name, -1) for name in LIMITS)
# What the default container holds until it is set; the tool stores these
# the first time it needs the default container's entry.
BUILT_IN_DEFAULT = {'Cpu': 100, 'Pmem': 2147483648, 'Smem': 2147483648, 'Nproc': 16}
MAX_ID = 4294967295
# The facility holds cpu and nproc in signed 32 bits, memory sizes in signed 64.
MAX_VALUE = {'Cpu': 2 ** 31 - 1, 'Pmem': 2 ** 63 - 1, 'Smem': 2 ** 63 - 1, 'Nproc': 2 ** 31 - 1}

# The value syntax of the limit options --cpu, --pmem, --smem and --nproc.
# White space is what the tool counts as such: space, tab, line feed, form
# feed and carriage return.
_WS = '[ \t\n\f\r]*'
_CPU = re.compile(r'\A' + _WS + '([0-9]+)' + _WS + '%?' + _WS + r'\Z')
_MEM = re.compile(r'\A([0-9]+)' + _WS + '(?:([KMGkmg])(?:[Bb]|[Ii][Bb])?)?' + _WS + r'\Z')
_NPROC = re.compile(r'\A[+-]?[0-9]+\Z')
_UNIT = {'': 1, 'k': 1024, 'm': 1024 ** 2, 'g': 1024 ** 3}
_INT64 = (-2 ** 63, 2 ** 63 - 1)


def parse_limit(option, text):
    """The number the text of limit option OPTION ("cpu", "pmem", "smem",
    "nproc") stands for, -1 meaning not given; raises ValueError with the
    message wardctl gives for a text it refuses."""
    if text == 'unlimited':
        return 0
    if text == '-1':
        return -1
    if option == 'nproc':
        if not _NPROC.match(text):
            raise ValueError('parsing integer "%s": invalid syntax' % text)
        number, value = text, int(text)
    elif option == 'cpu':
        match = _CPU.match(text)
        if not match:
            raise ValueError('incorrect cpu format')
        number = match.group(1)
        value = int(number)
    else:
        match = _MEM.match(text)
        if not match:
            raise ValueError('incorrect mem format')
        number = match.group(1)
        value = int(number) * _UNIT[(match.group(2) or '').lower()]
    if not _INT64[0] <= int(number) <= _INT64[1]:
        raise ValueError('parsing integer "%s": value out of range' % number)
    if not -1 <= value <= MAX_VALUE[option.capitalize()]:
        raise ValueError('%s value "%s" out of range' % ('memory' if option.endswith('mem') else option, text))
    return value


# The kernel facility holds memory sizes in whole pages (a positive size
# under one page as one page) and a task limit above the kernel's 4194304 as
# none, and climits shows what it holds. Limits are compared with the
# facility's view in that form, or a task with pmem: 1000001 (held as
# 999424) would report a change on every run. The simulator holds the values
# as given; they compare the same.
PAGE_SIZE = os.sysconf('SC_PAGE_SIZE')
MAX_TASKS = 4194304


def as_held(limits):
    """LIMITS as the kernel facility holds them; None stays None."""
    if limits is None:
        return None
    held = dict(limits)
    for key in ('Pmem', 'Smem'):
        if held.get(key, 0) > 0:
            held[key] = PAGE_SIZE if held[key] < PAGE_SIZE else held[key] - held[key] % PAGE_SIZE
    if held.get('Nproc', 0) > MAX_TASKS:
        held['Nproc'] = 0
    return held


def same_held(a, b):
    """Whether two sets of limits are held alike by the facility."""
    return as_held(a) == as_held(b)


def effective_default(stored):
    """The default container's settings: its stored entry (if any) with
    every unset limit replaced by the built-in default."""
    own = stored.get(0, UNSET)
    return dict((k, own[k] if own[k] != -1 else BUILT_IN_DEFAULT[k]) for k in LIMITS)


def diff_line(kind, cid, limits):
    """A line of the modules' diffs: "KIND ID: Cpu 50, Pmem ..., Smem ...,
    Nproc ...", KIND being "stored" or "facility"."""
    return '%s %d: %s' % (kind, cid, ', '.join('%s %d' % (k, limits[k]) for k in LIMITS))


def following_default(stored, applied, default):
    """What the facility should hold for each container it holds but 0 once
    the default container's settings are DEFAULT, as a set of container 0
    leaves them: its stored entry merged with DEFAULT, or DEFAULT itself for
    a container without an entry."""
    return dict((cid, effective(stored.get(cid, UNSET), default)) for cid in applied if cid != 0)


def effective(entry, default):
    """The limits a container's entry stands for: its own where it sets
    them, the default container's elsewhere. This is also what the tool
    applies to the facility for it."""
    return dict((k, entry[k] if entry[k] != -1 else default[k]) for k in LIMITS)


# The options of every module (documented in the wardctl doc fragment).
COMMON_ARGUMENTS = dict(
    executable=dict(type='str', default='wardctl'),
    lock_timeout=dict(type='float', default=60),
)

CLIMITS_HEADER = 'ID\tCPU\tPMEM\tSMEM\tNPROC'

# What the tool says when --nowait finds the lock taken: the one failure of a
# changing command that certainly changed nothing.
LOCKED = 'database already locked. Error'


def caller_gone():
    """Whether nobody reads this module's result any more: the controller
    closed the pipe of its standard output (a task timeout ends the task
    without ending the module), which makes the write end report an error."""
    try:
        poller = select.poll()
        poller.register(1, select.POLLOUT)
        return any(events & (select.POLLERR | select.POLLHUP | select.POLLNVAL)
                   for _, events in poller.poll(0))
    except (OSError, ValueError):
        return False


def command_line(args):
    return ' '.join(shlex.quote(a) for a in args)


def failure_message(rc, out, err):
    """The tool's message: the "err" of its JSON envelope, else the first
    line it printed (parse failures and usage texts are plain text even
    under --json)."""
    try:
        envelope = json.loads(out)
        if isinstance(envelope, dict) and envelope.get('err'):
            return envelope['err']
    except ValueError:
        pass
    for line in (out + '\n' + err).splitlines():
        if line.strip():
            return line.strip()
    return 'wardctl ended with status %d' % rc


# The back end a kernel facility build of the libraries picks on a host: the
# tree file makes it take control groups below a delegated tree; without it, a
# host run by systemd gets systemd's user slices.
KERNEL_TREE = '/etc/wardctl/kernel-tree'
SYSTEMD_RUNS_HOST = '/run/systemd/system'


def facility_library(executable):
    """The path of the libkiln.so.1 that EXECUTABLE loads, as the dynamic
    loader resolves it; None when that cannot be told."""
    try:
        out = subprocess.run(['ldd', executable], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             universal_newlines=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    return kiln_in_ldd(out)


def kiln_in_ldd(out):
    """The path ldd's output OUT gives for libkiln.so.1, or None."""
    for line in out.splitlines():
        # "\tlibkiln.so.1 => /usr/lib/wardctl/libkiln.so.1 (0x...)": the path
        # runs to the address, and may hold spaces.
        found = re.match(r'\s*libkiln\.so\.1 => (.+) \(0x[0-9a-f]+\)$', line)
        if found:
            return found.group(1)
    return None


def facility_description(executable):
    """Which facility, and which of its back ends, wardctl drives on this
    host, in words for an error message: the fleet's hosts differ, and the
    same refusal means something else on each back end."""
    library = facility_library(executable)
    if library is None or not os.path.isfile(library):
        return 'facility libraries not found by ldd'
    try:
        with open(library, 'rb') as f:
            content = f.read()
    except OSError:
        return 'facility libraries %s' % library
    # Each build of the libraries names its own settings: the simulator its
    # state file's variable, the kernel facility the tree file.
    if b'WARD_SIM_STATE' in content:
        return 'the facility simulator (%s), which limits nothing' % library
    if KERNEL_TREE.encode() not in content:
        return 'the facility libraries %s' % library
    if os.path.exists(KERNEL_TREE):
        try:
            with open(KERNEL_TREE) as f:
                tree = f.read().strip()
        except OSError:
            tree = '?'
        return 'the kernel facility, control groups below the delegated tree %s (%s)' % (tree, KERNEL_TREE)
    if os.path.isdir(SYSTEMD_RUNS_HOST):
        return "the kernel facility on systemd's user slices (no %s)" % KERNEL_TREE
    return 'the kernel facility, control groups'


class Wardctl(object):
    """The wardctl command line, as seen from one module run."""

    def __init__(self, module):
        self.module = module
        executable = module.params['executable']
        if os.sep in executable:
            if not os.access(executable, os.X_OK):
                module.fail_json(msg='%s is not an executable file' % executable)
            self.path = executable
        else:
            self.path = module.get_bin_path(executable, required=True)
        # The changing commands run, or in check mode those that would run.
        self.commands = []
        # Whether a changing command ran, also one that then failed: an import
        # or apply-all that stops part-way has changed what came before.
        self.changed = False
        # Every command runs with --nowait and is run again while the lock is
        # taken, until this deadline: no wardctl child ever waits for the lock,
        # so none outlives the task.
        self.deadline = time.monotonic() + module.params['lock_timeout']
        self._tmpdir = None

    @property
    def tmpdir(self):
        """A directory of this run's own (mode 0700) for the files wardctl
        writes and reads, removed when the module ends. Not the module's
        remote_tmp: with pipelining that does not exist, and making it warns
        on every new host."""
        if self._tmpdir is None:
            self._tmpdir = tempfile.mkdtemp(prefix='ansible-wardctl-')
            atexit.register(shutil.rmtree, self._tmpdir, True)
        return self._tmpdir

    def fail(self, msg, **extra):
        self.module.fail_json(msg=msg, changed=self.changed, commands=self.commands, **extra)

    def run(self, args, changing=False, data=None):
        """Runs wardctl ARGS (with DATA on standard input) and returns its
        standard output; a failure ends the module with the tool's message."""
        cmd = [self.path] + args + ['--nowait']
        delay = 0.05
        while True:
            rc, out, err = self.module.run_command(cmd, data=data, binary_data=True)
            if rc == 0:
                return out
            msg = failure_message(rc, out, err)
            if msg != LOCKED:
                break
            if time.monotonic() + delay > self.deadline:
                msg = '%s (still locked after lock_timeout %g s)' % (msg, self.module.params['lock_timeout'])
                break
            if caller_gone():
                # The task has ended (timed out): change nothing any more.
                msg = '%s (the task ended while waiting)' % msg
                break
            time.sleep(delay)
            delay = min(delay * 2, 1.0)
        if changing and not msg.startswith(LOCKED):
            self.changed = True
        facility = facility_description(self.path)
        self.fail('%s [%s]' % (msg, facility), rc=rc, cmd=command_line(cmd), stdout=out, stderr=err,
                  facility=facility)

    def change(self, args, ids=None):
        """A command that changes stored settings or the facility, given IDS
        on standard input (apply-many): recorded, and run unless in check
        mode."""
        data = None
        line = command_line(['wardctl'] + args)
        if ids is not None:
            data = ''.join('%d\n' % cid for cid in ids)
            line = 'printf "%%s\\n" %s | %s' % (' '.join(str(cid) for cid in ids), line)
        self.commands.append(line)
        if not self.module.check_mode:
            self.run(args + ['--json'], changing=True, data=data)
            self.changed = True

    def stored(self):
        """Every stored entry as it is stored ({id: limits}, -1 where a
        container follows the default container), read through an export:
        unlike a listing, an export never stores the default entry, so
        reading changes no setting."""
        path = os.path.join(self.tmpdir, 'wardctl-stored.json')
        self.run(['export-limits', path, '--json'])
        try:
            with open(path) as f:
                entries = json.load(f)
        except ValueError as e:
            self.fail('cannot read the export of wardctl: %s' % e)
        finally:
            os.remove(path)
        return dict((e['Id'], dict((k, e[k]) for k in LIMITS)) for e in entries)

    def applied(self):
        """The limits the facility holds now, {id: limits}."""
        # The plain listing: a header, then one line of five decimal numbers
        # separated by tabs per container; a quarter of the JSON's bytes.
        out = self.run(['climits'])
        lines = out.splitlines()
        if not lines or lines[0] != CLIMITS_HEADER:
            self.fail('cannot read the output of wardctl climits: it starts with %r' % (lines[:1],))
        applied = {}
        try:
            for line in lines[1:]:
                cid, cpu, pmem, smem, nproc = line.split('\t')
                applied[int(cid)] = {'Cpu': int(cpu), 'Pmem': int(pmem), 'Smem': int(smem), 'Nproc': int(nproc)}
        except ValueError:
            self.fail('cannot read the output of wardctl climits: %r' % line)
        return applied
