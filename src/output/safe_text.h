// SPDX-License-Identifier: MIT
// Text from users and from input lines as plain and table mode show it:
// control characters (C0, DEL and C1) are written as C-style escapes ("\t",
// "\n", "\r", otherwise "\x" and two lower-case hex digits per byte, so C1
// U+009B is "\xc2\x9b") and a backslash as "\\", so that the text can neither
// steer the terminal nor fake a column of tab-separated output. Other text,
// UTF-8 of any script included, is unchanged. A byte 0x80 to 0x9F outside a
// valid UTF-8 sequence is a C1 control to an 8-bit terminal and escaped too.
#pragma once

#include <string>
#include <string_view>

[[nodiscard]] std::string escapeControls(std::string_view text);

// text itself when nothing in it needs an escape; otherwise the escaped form,
// kept in storage.
[[nodiscard]] std::string_view shownText(std::string_view text, std::string& storage);
