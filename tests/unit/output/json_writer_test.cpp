// SPDX-License-Identifier: MIT
#include "output/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonString, EscapesExactlyTheCharactersScriptsCannotTakeRaw) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {R"(unknown command "lst")", R"("unknown command \"lst\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"caf\u00e9 \u65e5\u672c \U0001F600", "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
      {"\ufffd", "\"\ufffd\""},  // a real replacement character stays raw
      // Invalid UTF-8: every byte outside a valid sequence becomes \ufffd.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},           // a cut sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}, // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80\xe2\x82\xac", "\"\\ufffd\u20ac\""},   // a stray continuation, then the euro
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonString(c.in), c.out) << c.in;
  }
}

TEST(JsonObject, IsLaidOutOneMemberPerLineWithTwoSpaceLevels) {
  const JsonMember members[] = {{"Id", uint64_t{4294967295U}},
                                {"Cpu", int64_t{-1}},
                                {"Nproc", int64_t{-9223372036854775807 - 1}},
                                {"Uname", std::string_view("a\"b")},
                                {"x", nullptr}};
  std::string out;
  appendJsonObject(out, members, 1);
  EXPECT_EQ(out,
            "{\n"
            "    \"Id\": 4294967295,\n"
            "    \"Cpu\": -1,\n"
            "    \"Nproc\": -9223372036854775808,\n"
            "    \"Uname\": \"a\\\"b\",\n"
            "    \"x\": null\n"
            "  }");
}

TEST(JsonObject, EmptyObjectIsWrittenOnOneLine) {
  std::string out;
  appendJsonObject(out, {}, 3);
  EXPECT_EQ(out, "{}");
}

TEST(JsonArray, ClosesAtTheIndentationOfItsOpeningLine) {
  std::string out;
  appendJsonArrayStart(out);
  out.append("    1,\n    2");
  appendJsonArrayEnd(out, 1);
  EXPECT_EQ(out, "[\n    1,\n    2\n  ]");
}

}  // namespace
