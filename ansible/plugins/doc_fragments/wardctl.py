# -*- coding: utf-8 -*-
# Copyright: (c) 2026, wardctl developers
# SPDX-License-Identifier: MIT
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    # The options, notes and requirements every wardctl module shares.
    DOCUMENTATION = r'''
options:
  executable:
    description:
      - The wardctl command, a name looked up in C(PATH) and the sbin directories, or a path.
    type: str
    default: wardctl
  lock_timeout:
    description:
      - Seconds to wait for the lock of the settings database while another run of wardctl holds
        it. Every wardctl command runs with C(--nowait) and is repeated until this time is up,
        then the task fails with C(database already locked. Error); C(0) tries once.
      - The module stops waiting when its task has ended (such as by the task's C(timeout)), so no
        command of it runs after its task.
    type: float
    default: 60
notes:
  - Run it as root (C(become=true)); wardctl needs root.
  - A failed wardctl command fails the task with the tool's message followed, in brackets, by the
    facility wardctl drives on that host and its back end (such as C(the kernel facility on
    systemd's user slices)), which the result also holds as C(facility), since the hosts of a
    fleet differ.
  - On a server without a settings database, reading it creates the empty database files, as any
    wardctl command that reads the database does, also in check mode.
requirements:
  - wardctl on the managed host
  - Python 3 on the managed host
'''
