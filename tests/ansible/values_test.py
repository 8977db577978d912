# SPDX-License-Identifier: MIT
"""The limit values of wardctl_limits: the module reads a limit option's text
as the tool's value syntax says, and refuses what the tool refuses with the
tool's message. Run: python3 values_test.py SOURCE_DIR"""

import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) + '/ansible/plugins/module_utils')
from wardctl_cli import PAGE_SIZE, kiln_in_ldd, parse_limit, same_held  # noqa: E402

G = 1024 ** 3
ACCEPTED = [
    ('cpu', '50', 50), ('cpu', '50%', 50), ('cpu', '50 %', 50), ('cpu', ' 200 ', 200),
    ('cpu', 'unlimited', 0), ('cpu', '-1', -1), ('cpu', '2147483647', 2147483647),
    ('pmem', '512M', 512 * 1024 ** 2), ('pmem', '512MiB', 512 * 1024 ** 2), ('pmem', '2g', 2 * G),
    ('pmem', '1 K', 1024), ('pmem', '1KB', 1024), ('smem', '1kib', 1024), ('smem', '3Gb ', 3 * G),
    ('smem', '1024', 1024), ('smem', '0', 0), ('pmem', '8589934591G', 8589934591 * G),
    ('pmem', '9223372036854775807', 2 ** 63 - 1), ('nproc', '100', 100), ('nproc', '+5', 5),
    ('nproc', 'unlimited', 0), ('nproc', '-1', -1),
]
REFUSED = [
    ('cpu', '1.5', 'incorrect cpu format'), ('cpu', '-20', 'incorrect cpu format'),
    ('cpu', 'x50y', 'incorrect cpu format'), ('cpu', 'UNLIMITED', 'incorrect cpu format'),
    ('cpu', '', 'incorrect cpu format'), ('cpu', '50\v', 'incorrect cpu format'),
    ('cpu', '2147483648', 'cpu value "2147483648" out of range'),
    ('cpu', '99999999999999999999', 'parsing integer "99999999999999999999": value out of range'),
    ('pmem', '0.5G', 'incorrect mem format'), ('pmem', '2T', 'incorrect mem format'),
    ('pmem', '1GG', 'incorrect mem format'), ('pmem', '512B', 'incorrect mem format'),
    ('smem', '-5', 'incorrect mem format'), ('smem', 'x1K', 'incorrect mem format'),
    ('pmem', ' 1K', 'incorrect mem format'),
    ('pmem', '8589934592G', 'memory value "8589934592G" out of range'),
    ('smem', '9223372036854775808', 'parsing integer "9223372036854775808": value out of range'),
    ('nproc', '10k', 'parsing integer "10k": invalid syntax'),
    ('nproc', ' 5', 'parsing integer " 5": invalid syntax'),
    ('nproc', '-5', 'nproc value "-5" out of range'),
    ('nproc', '2147483648', 'nproc value "2147483648" out of range'),
]


class LimitValues(unittest.TestCase):
    def test_accepted(self):
        for option, text, value in ACCEPTED:
            with self.subTest(option=option, text=text):
                self.assertEqual(parse_limit(option, text), value)

    def test_refused(self):
        for option, text, message in REFUSED:
            with self.subTest(option=option, text=text):
                with self.assertRaises(ValueError) as refused:
                    parse_limit(option, text)
                self.assertEqual(str(refused.exception), message)


class HeldLimits(unittest.TestCase):
    """The facility's view is compared as the kernel facility holds limits,
    or a task would report a change on every run."""

    def limits(self, pmem=0, smem=0, nproc=0):
        return {'Cpu': 10, 'Pmem': pmem, 'Smem': smem, 'Nproc': nproc}

    def test_as_the_kernel_holds_them(self):
        page = PAGE_SIZE
        alike = [
            (self.limits(pmem=250 * page + 1), self.limits(pmem=250 * page)),  # pmem: 1000001
            (self.limits(pmem=1), self.limits(pmem=page)),
            (self.limits(smem=page - 1), self.limits(smem=page)),
            (self.limits(nproc=2147483647), self.limits(nproc=0)),
            (None, None),
        ]
        for asked, held in alike:
            with self.subTest(asked=asked):
                self.assertTrue(same_held(asked, held))
        differ = [
            (self.limits(pmem=251 * page), self.limits(pmem=250 * page)),
            (self.limits(nproc=4194304), self.limits(nproc=0)),
            (self.limits(), None),
        ]
        for asked, held in differ:
            with self.subTest(asked=asked):
                self.assertFalse(same_held(asked, held))



class LibraryOfTheTool(unittest.TestCase):
    """Which libkiln.so.1 the tool loads, read from ldd, also from a tree whose
    path holds spaces."""

    def test_path_from_ldd(self):
        cases = [
            ('\tlibkiln.so.1 => /usr/lib/wardctl/libkiln.so.1 (0x00007f2c)\n',
             '/usr/lib/wardctl/libkiln.so.1'),
            ('\tlibc.so.6 => /lib/libc.so.6 (0x1)\n\tlibkiln.so.1 => /root/ward ci.X/ward ctl/build/libkiln.so.1 '
             '(0x7f)\n', '/root/ward ci.X/ward ctl/build/libkiln.so.1'),
            ('\tlibkiln.so.1 => not found\n', None),
            ('', None),
        ]
        for out, path in cases:
            with self.subTest(out=out):
                self.assertEqual(kiln_in_ldd(out), path)


if __name__ == '__main__':
    unittest.main()
