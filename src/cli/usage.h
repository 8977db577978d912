// SPDX-License-Identifier: MIT
// The usage text of a command: the usage line, the description, the list of
// subcommands (root only) and the list of arguments, wrapped to 80 columns.
#pragma once

#include <string>
#include <string_view>

#include "cli/args.h"

// message, when not empty, comes first on a line of its own. The text ends
// with an empty line; whoever prints it adds one more newline.
[[nodiscard]] std::string usageText(const Command& command, std::string_view message = {});

// Appends " piece" to text, first breaking the line when the piece would
// reach column 80; the new line starts with indent spaces (and the space
// before the piece). With split, a piece too long for a line that still has
// more than 8 columns free goes in word by word instead.
void appendWrapped(std::string& text, std::string_view piece, size_t indent, bool split);
