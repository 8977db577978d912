#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, wardctl developers
# SPDX-License-Identifier: MIT
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: wardctl_limits
short_description: Set or remove the WARD limits of one container with wardctl
description:
  - Keeps the stored settings and the applied limits of one WARD container (the container of one
    system user) as asked, through the installed C(wardctl) command.
  - It reads the stored settings (C(wardctl export-limits)) and the limits the facility holds
    (C(wardctl climits --json)) first, and runs C(wardctl set) (or, for I(state=absent),
    C(wardctl delete), C(apply) and C(destroy)) only when they differ from what is asked, so a
    second run changes nothing and reports no change.
  - It never reads the settings database files itself.
  - Container 0 is the default container; setting it changes the limits of every container that
    does not set them itself, as C(wardctl set --wardid 0) does. For I(container=0) the module
    also checks what the facility holds for every other container against the default it asks
    for, and runs C(wardctl set --wardid 0) when any differs, so that a change of the defaults
    that was interrupted part-way is completed by the next run.
options:
  container:
    description:
      - The container id (the user's numeric id), from 0 to 4294967295.
      - Exactly one of I(container), I(user) and I(containers) is required.
    type: int
  user:
    description:
      - The login name whose user id is the container id, looked up in the user database of the
        managed host. A name without a user fails with C(User id not found).
      - A user with id 0 (root) is refused, because its container is the default container;
        give I(container=0) to set the defaults.
    type: str
  containers:
    description:
      - Several containers that get the same values, each a container id or a user name (as for
        I(user)); the default container is not one of them, it takes a task of its own.
      - The stored settings and the facility are read once for the whole list, and the containers
        that differ are set by one C(wardctl apply-many) (one C(wardctl set) when only one does).
    type: list
    elements: raw
  cpu:
    description:
      - CPU share in percent of one core (100 is one core), in the syntax of C(wardctl --cpu),
        such as C(50), C(50%) or C(unlimited).
      - Not given, or C(-1), keeps what is stored.
    type: raw
  pmem:
    description:
      - Physical memory, in the syntax of C(wardctl --pmem), such as C(512M), C(2G), C(1048576)
        (bytes) or C(unlimited).
      - Not given, or C(-1), keeps what is stored.
    type: raw
  smem:
    description:
      - Swap, in the syntax of C(wardctl --smem), as for I(pmem).
    type: raw
  nproc:
    description:
      - Number of processes, a whole number or C(unlimited).
      - Not given, or C(-1), keeps what is stored.
    type: raw
  force_save:
    description:
      - Pass C(--force-save) when the module runs C(wardctl set), so that the limits neither given
        nor stored keep the default container's current values when it changes later.
      - It does not by itself make the module run C(wardctl set) for a container whose limits are
        already as asked, because a second C(set --force-save) would store such a limit as unset
        again.
    type: bool
    default: false
  state:
    description:
      - C(present) stores the settings and applies them.
      - C(absent) removes the stored settings and the container from the facility; nothing to
        remove is no change. The default container cannot be removed.
    type: str
    choices: [present, absent]
    default: present
attributes:
  check_mode:
    support: full
    description: Reports what would change and changes no stored setting or limit.
  diff_mode:
    support: full
    description:
      - Shows the stored settings and the applied limits before and after.
      - For I(containers), those of the containers that change, a line each (C(stored ID:) and
        C(facility ID:) lines, a limit the container does not set showing the default
        container's).
extends_documentation_fragment:
  - ward.wardctl.wardctl
author:
  - wardctl developers (@wardctl)
'''

EXAMPLES = r'''
- name: Give every container 2 cores, 4 GiB of memory and of swap and 64 processes by default
  ward.wardctl.wardctl_limits:
    container: 0
    cpu: 200
    pmem: 4G
    smem: 4G
    nproc: 64

- name: Give alice half a core and 512 MiB
  ward.wardctl.wardctl_limits:
    user: alice
    cpu: 50%
    pmem: 512M

- name: Half a core for a list of users and containers
  ward.wardctl.wardctl_limits:
    containers: [alice, bob, 1002]
    cpu: 50

- name: Lift the process limit of container 1001
  ward.wardctl.wardctl_limits:
    container: 1001
    nproc: unlimited

- name: Remove the container of bob and his stored settings
  ward.wardctl.wardctl_limits:
    user: bob
    state: absent
'''

RETURN = r'''
id:
  description: The container id.
  returned: when I(container) or I(user) is given
  type: int
  sample: 1000
stored:
  description:
    - The container's stored settings after the run (in check mode, as they would be), as
      C(wardctl list) shows them, a limit the container does not set showing the default
      container's; null when nothing is stored.
  returned: when I(container) or I(user) is given
  type: dict
  sample: {"Cpu": 50, "Pmem": 536870912, "Smem": 4294967296, "Nproc": 64}
applied:
  description: The limits the facility holds for the container after the run (in check mode, as
    it would hold them); null when it holds none.
  returned: when I(container) or I(user) is given
  type: dict
  sample: {"Cpu": 50, "Pmem": 536870912, "Smem": 4294967296, "Nproc": 64}
ids:
  description: The container ids of I(containers), in their order.
  returned: when I(containers) is given
  type: list
  elements: int
  sample: [1000, 1001]
changed_ids:
  description: The ids of the containers of I(containers) that the run changes.
  returned: when I(containers) is given
  type: list
  elements: int
  sample: [1001]
commands:
  description: The changing wardctl commands run (in check mode, that would run).
  returned: always
  type: list
  elements: str
  sample: ["wardctl set --wardid 1000 --cpu 50 --pmem 536870912"]
'''

import pwd

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ward.wardctl.plugins.module_utils.wardctl_cli import (
    COMMON_ARGUMENTS, MAX_ID, UNSET, Wardctl, diff_line, effective, effective_default, following_default,
    parse_limit, same_held)

OPTIONS = (('cpu', 'Cpu'), ('pmem', 'Pmem'), ('smem', 'Smem'), ('nproc', 'Nproc'))


def asked_limits(module):
    """The limits given, {"Cpu": 50, ...}; a limit not given or -1 is left out."""
    asked = {}
    for option, key in OPTIONS:
        raw = module.params[option]
        if raw is None:
            continue
        if isinstance(raw, (list, dict)):
            module.fail_json(msg='%s must be a number or a text in the syntax of wardctl --%s' % (option, option))
        try:
            value = parse_limit(option, str(raw))
        except ValueError as e:
            module.fail_json(msg=str(e))
        if value != -1:
            asked[key] = value
    return asked


def user_id(module, name):
    try:
        uid = pwd.getpwnam(name).pw_uid
    except KeyError:
        module.fail_json(msg='User id not found')
    if uid == 0:
        # A user's container is the one of its id, and id 0 is the default
        # container: setting "root" would silently change every container.
        module.fail_json(msg='user %s has id 0, the default container; give container: 0 to '
                             'set the defaults' % name)
    return uid


def checked_id(module, cid):
    if cid < 0 or cid > MAX_ID:
        module.fail_json(msg='container id %d out of range' % cid)
    return cid


def container_ids(module):
    """The containers of the task, in the order given and each once."""
    if module.params['user'] is not None:
        return [user_id(module, module.params['user'])]
    if module.params['container'] is not None:
        return [checked_id(module, module.params['container'])]
    ids = []
    for item in module.params['containers']:
        if isinstance(item, int) or (isinstance(item, str) and item.isdigit()):
            cid = checked_id(module, int(item))
            if cid == 0:
                module.fail_json(msg='containers: the default container goes in a task of its own '
                                     '(container: 0), as it changes every other container')
        elif isinstance(item, str):
            cid = user_id(module, item)
        else:
            module.fail_json(msg='containers: %r is neither a container id nor a user name' % (item,))
        if cid not in ids:
            ids.append(cid)
    return ids


def view(cid, stored, applied):
    """The container's settings as wardctl list shows them, and its limits in
    the facility; None for either that does not exist."""
    own = effective(stored[cid], effective_default(stored)) if cid in stored else None
    return {'stored': own, 'applied': applied.get(cid)}


def remove(cli, cid, before):
    """Runs (or in check mode records) the commands that remove the
    container; returns its view as it would then be."""
    if before['stored'] is not None and before['applied'] is None:
        # delete removes the facility's container first and fails when
        # there is none; apply brings it back from the stored settings.
        cli.change(['apply', '--wardid', str(cid)])
    if before['stored'] is not None:
        cli.change(['delete', '--wardid', str(cid)])
    elif before['applied'] is not None:
        cli.change(['destroy', '--wardid', str(cid)])
    return {'stored': None, 'applied': None}


def wanted_view(cid, asked, stored, applied, before):
    """The container's view once it is as asked, and whether a set is needed
    to make it so."""
    # A container without an entry starts from the default container's
    # settings; a set applies the container's settings as they are stored.
    wanted = effective(stored.get(cid, UNSET), effective_default(stored))
    wanted.update(asked)
    after = {'stored': wanted, 'applied': wanted}
    # For the default container, the containers that follow it: a set of
    # container 0 gives each of them its new default (the tool does it after
    # storing container 0, so an interrupted run leaves them behind).
    following = following_default(stored, applied, wanted) if cid == 0 else {}
    followers = any(not same_held(limits, applied.get(k)) for k, limits in following.items())
    return after, views_differ(before, after) or followers


def views_differ(before, after):
    """Whether two views differ: the stored settings exactly, the facility's
    limits as the facility holds them."""
    return before['stored'] != after['stored'] or not same_held(before['applied'], after['applied'])


def describe(ids, views):
    """The views of the containers IDS for the diff: per container a line
    "stored ID: Cpu 50, Pmem ..., Smem ..., Nproc ..." and one "facility ID:
    ..." (none for what does not exist), so that the diff of 1,000 changed
    containers is four lines each, every limit with its before and after."""
    lines = []
    for cid in ids:
        for kind, key in (('stored', 'stored'), ('facility', 'applied')):
            limits = views[cid][key]
            if limits is not None:
                lines.append(diff_line(kind, cid, limits))
    return ''.join(line + '\n' for line in lines)


def limit_args(module, asked):
    args = []
    for option, key in OPTIONS:
        if key in asked:
            args += ['--' + option, str(asked[key])]
    if module.params['force_save']:
        args.append('--force-save')
    return args


def main():
    module = AnsibleModule(
        argument_spec=dict(
            container=dict(type='int'),
            user=dict(type='str'),
            containers=dict(type='list', elements='raw'),
            cpu=dict(type='raw'),
            pmem=dict(type='raw'),
            smem=dict(type='raw'),
            nproc=dict(type='raw'),
            force_save=dict(type='bool', default=False),
            state=dict(type='str', default='present', choices=['present', 'absent']),
            **COMMON_ARGUMENTS
        ),
        required_one_of=[('container', 'user', 'containers')],
        mutually_exclusive=[('container', 'user', 'containers')],
        supports_check_mode=True,
    )
    cli = Wardctl(module)
    ids = container_ids(module)
    if module.params['containers'] is not None:
        # The result repeats the module's arguments: of a list of 1,000
        # containers, only their number (the ids are in "ids").
        module.params['containers'] = '%d containers' % len(module.params['containers'])
    absent = module.params['state'] == 'absent'
    if absent and 0 in ids:
        module.fail_json(msg="default container can't be deleted")
    asked = asked_limits(module)
    # The state is read once per task, whatever the number of containers.
    stored = cli.stored()
    applied = cli.applied()
    before = dict((cid, view(cid, stored, applied)) for cid in ids)
    after = {}
    pending = []
    for cid in ids:
        if absent:
            after[cid] = remove(cli, cid, before[cid])
        else:
            after[cid], differs = wanted_view(cid, asked, stored, applied, before[cid])
            if differs:
                pending.append(cid)
    # Every container gets the same values: one command for all of them.
    if len(pending) == 1:
        cli.change(['set', '--wardid', str(pending[0])] + limit_args(module, asked))
    elif pending:
        cli.change(['apply-many'] + limit_args(module, asked), ids=pending)
    if cli.commands and not module.check_mode:
        # What the tool actually did, not what was foreseen.
        stored, applied = cli.stored(), cli.applied()
        after = dict((cid, view(cid, stored, applied)) for cid in ids)
    result = dict(changed=cli.changed or bool(cli.commands), commands=cli.commands)
    if module.params['containers'] is None:
        cid = ids[0]
        result.update(id=cid, **after[cid])
        if module._diff:
            result['diff'] = dict(before=before[cid], after=after[cid],
                                  before_header='container %d' % cid, after_header='container %d' % cid)
    else:
        changed_ids = [cid for cid in ids if views_differ(before[cid], after[cid]) or cid in pending]
        result.update(ids=ids, changed_ids=changed_ids)
        if module._diff:
            result['diff'] = dict(before=describe(changed_ids, before), after=describe(changed_ids, after),
                                  before_header='containers', after_header='containers')
    module.exit_json(**result)


if __name__ == '__main__':
    main()
