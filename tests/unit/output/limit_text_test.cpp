// SPDX-License-Identifier: MIT
#include "output/limit_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The texts of limitCells, as strings.
std::array<std::string, 4> texts(const LimitValues& limits, bool shortNumbers) {
  const std::array<Cell, kLimitCount> cells = limitCells(limits, shortNumbers);
  return {cells[0].text(), cells[1].text(), cells[2].text(), cells[3].text()};
}

// A byte count as a table of short numbers shows a memory limit.
std::string byteSize(int64_t bytes) { return limitCells({1, bytes, 1, 1}, true)[1].text(); }

TEST(LimitCells, TurnsLimitsIntoTableTexts) {
  struct Case {
    int64_t cpu, pmem, smem, nproc;
    bool shortNumbers;
    std::array<std::string, 4> texts;
  };
  const Case cases[] = {
      {100, 2147483648, 2147483648, 16, false, {"100", "2147483648", "2147483648", "16"}},
      {150, 1073741824, 1048575, 1000, true, {"150%", "1.0GiB", "1024.0KiB", "1000"}},
      {0, 0, 0, 0, false, {"unlimited", "unlimited", "unlimited", "unlimited"}},
      {0, 0, 0, 0, true, {"unlimited", "unlimited", "unlimited", "unlimited"}},
      {-1, -1, -1, -1, false, {"-1", "-1", "-1", "-1"}},
      {-1, -1, -1, -1, true, {"-1%", "-1.0B", "-1.0B", "-1"}},
      {250, 536870912, 0, 0, false, {"250", "536870912", "unlimited", "unlimited"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts({c.cpu, c.pmem, c.smem, c.nproc}, c.shortNumbers), c.texts)
        << c.cpu << " " << c.pmem << " " << c.shortNumbers;
  }
}

TEST(ByteSize, WritesBinaryUnitsWithOneRoundedDecimal) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {16, "16.0B"},
      {1000, "1000.0B"},
      {1023, "1023.0B"},
      {1024, "1.0KiB"},
      {1280, "1.2KiB"},
      {1536, "1.5KiB"},
      {1048524, "1023.9KiB"},
      {1048525, "1024.0KiB"},
      {1048535, "1024.0KiB"},
      {1048575, "1024.0KiB"},
      {1048576, "1.0MiB"},
      {536870912, "512.0MiB"},
      {2147483648, "2.0GiB"},
      {-1, "-1.0B"},
      {-1536, "-1.5KiB"},
      {9223372036854775807, "8.0EiB"},
      {-9223372036854775807 - 1, "-8.0EiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteSize(c.bytes), c.text) << c.bytes;
  }
}

// The one decimal is rounded as printf rounds it, at every unit and on both
// sides of the ties and of the step to the next unit.
TEST(ByteSize, RoundsAsPrintfDoes) {
  auto printf31 = [](int64_t bytes) {
    double x = static_cast<double>(bytes);
    const char* units[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    size_t unit = 0;
    while (std::fabs(x) >= 1024) {
      x *= 1.0 / 1024;
      ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%3.1f%sB", x, units[unit]);
    return std::string(text);
  };
  uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Counts of every magnitude, and counts near ties (multiples of 1024^k / 20).
    const int shift = static_cast<int>(state % 63);
    int64_t bytes = static_cast<int64_t>(state >> (63 - shift) >> 1);
    if (i % 2 == 1) {
      const int64_t step = int64_t{1} << (10 * (shift % 6));
      // The product passes 64 bits for the largest units; the quotient does not.
      bytes = static_cast<int64_t>(static_cast<__int128>(bytes % 20480) * step / 20) +
              static_cast<int64_t>(state % 3) - 1;
    }
    if (i % 5 == 0) {
      bytes = -bytes;
    }
    if (bytes == 0) {
      continue;  // "unlimited"
    }
    ASSERT_EQ(byteSize(bytes), printf31(bytes)) << bytes;
  }
}

}  // namespace
