// SPDX-License-Identifier: MIT
#include "output/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeControls, ControlsAndBackslashesBecomeCEscapesAndNothingElseChanges) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"alice", "alice"},
      {"host user", "host user"},
      {"", ""},
      {"x\t0\t0\t0\t0", "x\\t0\\t0\\t0\\t0"},  // no fake columns
      {"a\nb\rc", "a\\nb\\rc"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // no retitled terminal
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"del\x7f", "del\\x7f"},
      {"C:\\x1b", "C:\\\\x1b"},  // a backslash cannot fake an escape
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},  // C1 CSI as UTF-8
      {"\xc2\x85", "\\xc2\\x85"},
      {"\x9b" "2J", "\\x9b2J"},  // C1 CSI as one byte, for 8-bit terminals
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"\xe7\x94\xa8\xe6\x88\xb7", "\xe7\x94\xa8\xe6\x88\xb7"},  // CJK
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                  // emoji
      {"Jos\xe9", "Jos\xe9"},  // Latin-1 text is left as it is
      {"\xe7\xa4", "\xe7\xa4"},   // a cut sequence is left as it is,
      {"\xe7\x94", "\xe7\\x94"},  // but for a stray C1 byte in it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.text), c.shown) << c.text;
    std::string storage;
    EXPECT_EQ(shownText(c.text, storage), c.shown) << c.text;
  }
}

}  // namespace
