// SPDX-License-Identifier: MIT
// The JSON text the tool prints, written by hand because its layout and escaping
// are an interface that scripts parse byte for byte: two spaces per level, one
// member per line, "key": value, and the escapes described in json_writer.cpp.
// All functions append to a string and never fail; no value tree is built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// A scalar member value: null, a signed or unsigned integer, or a string.
using JsonScalar = std::variant<std::nullptr_t, int64_t, uint64_t, std::string_view>;

struct JsonMember {
  std::string_view key;
  JsonScalar value;
};

// Appends text as a quoted, escaped JSON string.
void appendJsonString(std::string& out, std::string_view text);

// Appends two spaces per level.
void appendJsonIndent(std::string& out, int level);

// Appends an object whose opening line is at `level`: "{", the members one per
// line at level + 1, then "}" at `level` (no newline after it). No members: "{}".
void appendJsonObject(std::string& out, std::span<const JsonMember> members, int level);

// An array whose opening line is at `level` is written in three pieces: the
// start "[\n", the elements rendered at level + 1 (each starting with its
// indentation, joined by ",\n"), and the end. An array without elements is "[]".
// The pieces let a long list go out without being copied once more.
void appendJsonArrayStart(std::string& out);
void appendJsonArrayEnd(std::string& out, int level);
