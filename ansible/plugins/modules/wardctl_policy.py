#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, wardctl developers
# SPDX-License-Identifier: MIT
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: wardctl_policy
short_description: Make the WARD settings and limits of a whole server match a policy with wardctl
description:
  - Converges the stored settings of every container and the limits the facility holds to one
    policy, through the installed C(wardctl) command. The policy has the shape of the file that
    C(wardctl export-limits) writes, so an exported file can be used as it is.
  - It reads the stored settings (C(wardctl export-limits)) and the limits the facility holds
    (C(wardctl climits --json)) first. When the stored settings differ from the policy it imports
    the policy (C(wardctl import-limits)), which replaces every stored entry and applies every
    container but the default one. When the facility then still differs from the policy (the
    default container, a container the policy does not list, or limits changed behind the
    database's back), it runs C(wardctl apply-all), which applies the default container, removes
    from the facility every container the policy does not list and applies every listed one.
    When nothing differs it runs nothing and reports no change.
  - It never reads the settings database files itself.
options:
  default:
    description:
      - The settings of the default container (container 0), which every container follows in
        each limit it does not set itself.
      - When neither this nor an entry with C(Id) 0 in I(containers) is given, the default
        container gets the built-in settings (Cpu 100, Pmem 2147483648, Smem 2147483648,
        Nproc 16), as an import of a file without such an entry gives.
    type: dict
    suboptions:
      Cpu:
        description: CPU share in percent of one core; -1 the built-in 100, 0 unlimited.
        type: raw
        aliases: [cpu]
      Pmem:
        description: Physical memory in bytes; -1 the built-in 2147483648, 0 unlimited.
        type: raw
        aliases: [pmem]
      Smem:
        description: Swap in bytes; -1 the built-in 2147483648, 0 unlimited.
        type: raw
        aliases: [smem]
      Nproc:
        description: Number of processes; -1 the built-in 16, 0 unlimited.
        type: raw
        aliases: [nproc]
  src:
    description:
      - A policy file on the managed host, in the layout of the file that C(wardctl export-limits)
        writes (a JSON array of entries with C(Id), C(Cpu), C(Pmem), C(Smem), C(Nproc)), read
        there instead of I(containers); the same values as in I(containers) are accepted.
      - The way for large policies, which then never pass through the controller.
    type: path
  containers:
    description:
      - Every container that has settings of its own, as entries of the export file. Stored
        containers the list does not name are forgotten and removed from the facility.
      - An entry with C(Id) 0 gives the default container's settings instead of I(default).
      - An empty list leaves only the default container.
      - Limits are numbers (bytes for memory) or texts in the syntax of the tool's options, such as
        C(512M), C(50%) or C(unlimited); a limit not given is -1.
      - Exactly one of I(containers) and I(src) is required. The task's result names only their
        number, not the entries.
    type: list
    elements: dict
    suboptions:
      Id:
        description: The container id (the user's numeric id), from 0 to 4294967295, or a user name.
        type: raw
        required: true
        aliases: [id]
      Cpu:
        description: CPU share in percent of one core; -1 follows the default container, 0 unlimited.
        type: raw
        aliases: [cpu]
      Pmem:
        description: Physical memory in bytes; -1 follows the default container, 0 unlimited.
        type: raw
        aliases: [pmem]
      Smem:
        description: Swap in bytes; -1 follows the default container, 0 unlimited.
        type: raw
        aliases: [smem]
      Nproc:
        description: Number of processes; -1 follows the default container, 0 unlimited.
        type: raw
        aliases: [nproc]
attributes:
  check_mode:
    support: full
    description: Reports what would change and changes no stored setting or limit.
  diff_mode:
    support: full
    description:
      - Shows every stored entry (C(stored ID:) lines, -1 where a container follows the default
        container) and every container of the facility (C(facility ID:) lines) before and after.
notes:
  - Containers that the facility holds without stored settings are removed, as C(wardctl apply-all)
    removes them.
extends_documentation_fragment:
  - ward.wardctl.wardctl
author:
  - wardctl developers (@wardctl)
'''

EXAMPLES = r'''
- name: Two cores and 4 GiB by default; alice and bob with settings of their own
  ward.wardctl.wardctl_policy:
    default: {Cpu: 200, Pmem: 4294967296, Smem: 4294967296, Nproc: 64}
    containers:
      - {Id: 1000, Cpu: 50, Pmem: 536870912}
      - {Id: 1001, Nproc: 0}

- name: The settings exported from another server, copied to this one first
  ward.wardctl.wardctl_policy:
    src: /root/limits.json

- name: User names and the tool's value syntax
  ward.wardctl.wardctl_policy:
    default: {Cpu: 200, Pmem: 4G, Smem: 4G, Nproc: 64}
    containers:
      - {Id: alice, Cpu: 50%, Pmem: 512M}
      - {Id: bob, Nproc: unlimited}
'''

RETURN = r'''
added:
  description: Ids of the containers stored after the run and not before.
  returned: always
  type: list
  elements: int
  sample: [1001]
updated:
  description:
    - Ids of the stored containers whose settings change. Settings are compared as they take
      effect, so a limit stored as -1 and the same limit stored as the default container's value
      are the same setting.
  returned: always
  type: list
  elements: int
  sample: [0, 1000]
removed:
  description: Ids of the stored containers that the policy does not list.
  returned: always
  type: list
  elements: int
  sample: [1002]
drift:
  description:
    - Ids of the containers whose limits in the facility differ from the stored settings before
      the run (changed behind the database's back), held by the facility without stored settings,
      or stored and not held. Changes that the policy itself makes to the stored settings are in
      I(added), I(updated) and I(removed), not here.
  returned: always
  type: list
  elements: int
  sample: [0, 1003]
commands:
  description: The changing wardctl commands run (in check mode, that would run).
  returned: always
  type: list
  elements: str
  sample: ["wardctl import-limits /tmp/ansible-wardctl-1a2b3c/wardctl-policy.json", "wardctl apply-all"]
'''

import json
import os
import pwd

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ward.wardctl.plugins.module_utils.wardctl_cli import (
    COMMON_ARGUMENTS, BUILT_IN_DEFAULT, LIMITS, MAX_ID, MAX_VALUE, Wardctl, diff_line, effective, effective_default,
    parse_limit, same_held)


def limit_options():
    return dict((k, dict(type='raw', aliases=[k.lower()])) for k in LIMITS)


def limit_value(module, where, key, raw):
    """One limit of an entry: a number, or a text in the syntax of the
    tool's option (C(512M), C(50%), C(unlimited)); refused with a message
    naming the entry when the tool would refuse it."""
    if raw is None:
        return -1
    if isinstance(raw, int) and not isinstance(raw, bool):
        value = raw
    elif isinstance(raw, str):
        try:
            value = parse_limit(key.lower(), raw)
        except ValueError as e:
            module.fail_json(msg='%s: %s: %s' % (where, key, e))
    else:
        module.fail_json(msg='%s: %s: %r is neither a number nor a text' % (where, key, raw))
    if not -1 <= value <= MAX_VALUE[key]:
        module.fail_json(msg='%s: %s: %d is out of range' % (where, key, value))
    return value


def field(entry, key):
    """A field of an entry, by the export file's name or its lower-case alias."""
    return entry[key] if key in entry else entry.get(key.lower())


def checked_limits(module, where, given):
    return dict((k, limit_value(module, where, k, field(given, k))) for k in LIMITS)


def entry_id(module, where, raw):
    """The container id of an entry: a number, or a user name."""
    if isinstance(raw, int) and not isinstance(raw, bool):
        cid = raw
    elif isinstance(raw, str) and raw.isdigit():
        cid = int(raw)
    elif isinstance(raw, str):
        try:
            cid = pwd.getpwnam(raw).pw_uid
        except KeyError:
            module.fail_json(msg='%s: Id: User id not found: %s' % (where, raw))
        if cid == 0:
            module.fail_json(msg='%s: Id: user %s has id 0, the default container; give its settings '
                                 'as default' % (where, raw))
    else:
        module.fail_json(msg='%s: Id: %r is neither a container id nor a user name' % (where, raw))
    if not 0 <= cid <= MAX_ID:
        module.fail_json(msg='%s: Id: %d is out of range' % (where, cid))
    return cid


def read_src(module, path):
    """The entries of a policy file on the managed host, in the export
    file's layout."""
    try:
        with open(path) as f:
            entries = json.load(f)
    except (OSError, ValueError) as e:
        module.fail_json(msg='src: cannot read %s: %s' % (path, e))
    if not isinstance(entries, list) or not all(isinstance(e, dict) for e in entries):
        module.fail_json(msg='src: %s is not a JSON array of entries' % path)
    return entries


def policy_entries(module):
    """The stored entries the policy asks for, {id: limits}, checked before
    anything runs, so that nothing is imported that the tool would refuse."""
    if module.params['src'] is not None:
        given, name = read_src(module, module.params['src']), 'src'
    else:
        given, name = module.params['containers'], 'containers'
    entries = {}
    for n, entry in enumerate(given, 1):
        where = '%s: entry %d' % (name, n)
        cid = entry_id(module, where, field(entry, 'Id'))
        if cid in entries:
            module.fail_json(msg='%s: Id %d is listed twice' % (where, cid))
        entries[cid] = checked_limits(module, where, entry)
    if module.params['default'] is not None:
        if 0 in entries:
            module.fail_json(msg='the default container is given twice: as default and as Id 0')
        entries[0] = checked_limits(module, 'default', module.params['default'])
    # An import of entries without the default container stores the
    # built-in default entry.
    entries.setdefault(0, dict(BUILT_IN_DEFAULT))
    if module.params['containers'] is not None:
        # The result repeats the module's arguments: of a policy of 100,000
        # entries, only their number.
        module.params['containers'] = '%d entries' % len(module.params['containers'])
    return entries


def facility_for(entries):
    """The limits the facility holds once it matches the entries: the
    default container's own, and each other entry merged with them."""
    default = effective_default(entries)
    facility = dict((cid, effective(limits, default)) for cid, limits in entries.items() if cid != 0)
    facility[0] = default
    return facility


def describe(stored, applied):
    """One line per stored entry and per container of the facility, for the
    diff."""
    lines = []
    for kind, table in (('stored', stored), ('facility', applied)):
        for cid in sorted(table):
            lines.append(diff_line(kind, cid, table[cid]))
    return '\n'.join(lines) + '\n'


def write_import_file(cli, entries):
    """The entries in the export file's layout, in a file of the run's
    temporary directory."""
    path = os.path.join(cli.tmpdir, 'wardctl-policy.json')
    records = [dict([('Id', cid)] + [(k, entries[cid][k]) for k in LIMITS]) for cid in sorted(entries)]
    with open(path, 'w') as f:
        json.dump(records, f, indent=2)
        f.write('\n')
    return path


def main():
    module = AnsibleModule(
        argument_spec=dict(
            default=dict(type='dict', options=limit_options()),
            containers=dict(type='list', elements='dict',
                            options=dict(Id=dict(type='raw', required=True, aliases=['id']),
                                         **limit_options())),
            src=dict(type='path'),
            **COMMON_ARGUMENTS
        ),
        required_one_of=[('containers', 'src')],
        mutually_exclusive=[('containers', 'src')],
        supports_check_mode=True,
    )
    wanted = policy_entries(module)
    wanted_facility = facility_for(wanted)
    cli = Wardctl(module)
    stored = cli.stored()
    applied = cli.applied()

    # Entries are compared as they take effect: the tool itself stores a
    # limit equal to the default container's as -1 when it re-applies a
    # container, which changes nothing that is enforced.
    stored_facility = facility_for(stored)
    added = sorted(set(wanted) - set(stored))
    removed = sorted(set(stored) - set(wanted))
    updated = sorted(cid for cid in set(wanted) & set(stored)
                     if wanted_facility[cid] != stored_facility[cid])
    drift = sorted(cid for cid in set(applied) | set(stored_facility)
                   if not same_held(applied.get(cid), stored_facility.get(cid)))

    facility = applied
    if added or removed or updated:
        cli.change(['import-limits', write_import_file(cli, wanted)])
        # The import applies every entry but the default container's.
        if module.check_mode:
            facility = dict(applied)
            facility.update((cid, lim) for cid, lim in wanted_facility.items() if cid != 0)
        else:
            facility = cli.applied()
    if set(facility) != set(wanted_facility) or \
            any(not same_held(facility[cid], wanted_facility[cid]) for cid in facility):
        cli.change(['apply-all'])

    after_stored, after_applied = wanted, wanted_facility
    if cli.commands and not module.check_mode:
        # What the tool actually did, not what was foreseen.
        after_stored, after_applied = cli.stored(), cli.applied()
    result = dict(changed=cli.changed or bool(cli.commands), added=added, updated=updated, removed=removed,
                  drift=drift, commands=cli.commands)
    if module._diff:
        result['diff'] = dict(before=describe(stored, applied), after=describe(after_stored, after_applied),
                              before_header='stored settings and facility',
                              after_header='stored settings and facility')
    module.exit_json(**result)


if __name__ == '__main__':
    main()
