# SPDX-License-Identifier: MIT
"""The limit values of wardctl_limits: the module reads a limit option's text
as the tool's value syntax says, and refuses what the tool refuses with the
tool's message. Run: python3 values_test.py SOURCE_DIR"""

import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) + '/ansible/plugins/module_utils')
from wardctl_cli import parse_limit  # noqa: E402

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


if __name__ == '__main__':
    unittest.main()
