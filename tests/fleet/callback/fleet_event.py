# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# A callback of the fleet test: when the task named $WARD_FLEET_EVENT_TASK
# starts on the host $WARD_FLEET_EVENT_HOST, it writes that host's name and
# a line feed into the FIFO $WARD_FLEET_EVENT_FIFO, once per run, and waits
# until the test driver has read it and written a line into the FIFO of the
# same name with ".done" added (the host is down): so the driver stops the
# host at that point of the play, ordered by the play itself rather than by
# the clock.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = r'''
name: fleet_event
type: aggregate
short_description: Tells the fleet test when a task starts on a host
description:
  - Writes the host's name into a FIFO when a given task starts on a given host.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_event'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.fifo = os.environ.get('WARD_FLEET_EVENT_FIFO')
        self.task = os.environ.get('WARD_FLEET_EVENT_TASK')
        self.host = os.environ.get('WARD_FLEET_EVENT_HOST')
        self.done = False

    def v2_runner_on_start(self, host, task):
        if self.done or not self.fifo or task.get_name() != self.task or host.get_name() != self.host:
            return
        self.done = True
        with open(self.fifo, 'w') as f:
            f.write(self.host + '\n')
        with open(self.fifo + '.done') as f:
            f.readline()
