# -*- coding: utf-8 -*-
# Shared by the wardctl modules: runs the installed wardctl, reads the stored
# settings and the facility's view through its command line, and turns its
# failures into module failures that carry the tool's own message.
#
# Limits are dictionaries with the keys of the tool's JSON records
# ("Cpu", "Pmem", "Smem", "Nproc"); -1 means "not set, follow the default
# container" and 0 means unlimited, as everywhere in wardctl.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re
import shlex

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


def effective_default(stored):
    """The default container's settings: its stored entry (if any) with
    every unset limit replaced by the built-in default."""
    own = stored.get(0, UNSET)
    return dict((k, own[k] if own[k] != -1 else BUILT_IN_DEFAULT[k]) for k in LIMITS)


def effective(entry, default):
    """The limits a container's entry stands for: its own where it sets
    them, the default container's elsewhere. This is also what the tool
    applies to the facility for it."""
    return dict((k, entry[k] if entry[k] != -1 else default[k]) for k in LIMITS)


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

    def run(self, args):
        """Runs wardctl ARGS and returns its standard output; a failure ends
        the module with the tool's message."""
        cmd = [self.path] + args
        rc, out, err = self.module.run_command(cmd)
        if rc != 0:
            self.module.fail_json(msg=failure_message(rc, out, err), rc=rc, cmd=command_line(cmd),
                                  stdout=out, stderr=err, commands=self.commands)
        return out

    def change(self, args):
        """A command that changes stored settings or the facility: recorded,
        and run unless in check mode."""
        self.commands.append(command_line(['wardctl'] + args))
        if not self.module.check_mode:
            self.run(args + ['--json'])

    def stored(self):
        """Every stored entry as it is stored ({id: limits}, -1 where a
        container follows the default container), read through an export:
        unlike a listing, an export never stores the default entry, so
        reading changes no setting."""
        path = os.path.join(self.module.tmpdir, 'wardctl-stored.json')
        self.run(['export-limits', path, '--json'])
        try:
            with open(path) as f:
                entries = json.load(f)
        except ValueError as e:
            self.module.fail_json(msg='cannot read the export of wardctl: %s' % e)
        finally:
            os.remove(path)
        return dict((e['Id'], dict((k, e[k]) for k in LIMITS)) for e in entries)

    def applied(self):
        """The limits the facility holds now, {id: limits}."""
        out = self.run(['climits', '--json'])
        try:
            rows = json.loads(out)['data'] or []
        except (ValueError, KeyError, TypeError) as e:
            self.module.fail_json(msg='cannot read the output of wardctl climits: %s' % e)
        return dict((r['Id'], dict((k, r[k]) for k in LIMITS)) for r in rows)
