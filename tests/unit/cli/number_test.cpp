// SPDX-License-Identifier: MIT
#include "cli/number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks parseInt64 against a table of inputs, each paired with either the value it must give or
// the complete error message. One loop walks the table: an empty error selects the success branch,
// which compares the value, and any other selects the failure branch, which compares the message.
// The rows cover signs, leading zeros, both ends of the 64-bit range with the first number beyond
// each, and text that is no number.
struct Case {
  std::string text;
  int64_t value;      // when error is empty
  std::string error;  // the whole message, or empty
};

TEST(ParseInt64, AcceptsSignedDecimalsWithinRangeAndNamesTheFault) {
  const Case cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+7", 7, ""},
      {"-1", -1, ""},
      {"-0", 0, ""},
      {"007", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "parsing integer \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "parsing integer \"-9223372036854775809\": value out of range"},
      {"99999999999999999999", 0, "parsing integer \"99999999999999999999\": value out of range"},
      {"", 0, "parsing integer \"\": invalid syntax"},
      {"+", 0, "parsing integer \"+\": invalid syntax"},
      {"-", 0, "parsing integer \"-\": invalid syntax"},
      {" 5", 0, "parsing integer \" 5\": invalid syntax"},
      {"5 ", 0, "parsing integer \"5 \": invalid syntax"},
      {"+-5", 0, "parsing integer \"+-5\": invalid syntax"},
      {"0x10", 0, "parsing integer \"0x10\": invalid syntax"},
      {"1_000", 0, "parsing integer \"1_000\": invalid syntax"},
      {"10k", 0, "parsing integer \"10k\": invalid syntax"},
      // Syntax is judged before range: this is no number at all.
      {"99999999999999999999x", 0, "parsing integer \"99999999999999999999x\": invalid syntax"},
      // The text is repeated byte for byte, even a NUL from standard input.
      {std::string("1\0" "2", 3), 0,
       "parsing integer \"" + std::string("1\0" "2", 3) + "\": invalid syntax"},
  };
  for (const Case& c : cases) {
    // All cases fail on the same few lines, so the trace adds the input text to tell them apart. A
    // failed ASSERT also ends the whole test, leaving later rows unchecked.
    SCOPED_TRACE(c.text);
    const auto result = parseInt64(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.value);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

}  // namespace
