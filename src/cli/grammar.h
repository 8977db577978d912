// SPDX-License-Identifier: MIT
// The wardctl command line: the commands of the table (commands.h) and 4
// global options, reduced to one parsedCommand for the dispatcher. Parsing
// prints nothing and never ends the process; a help request comes back as a
// code with its text. Every declaration is a constant table, and a parse
// declares only the command its arguments name (all of them only for the
// root's usage text), so that a short run such as `version` builds next to
// nothing before it runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "limits/options.h"

struct CommandEntry;

namespace cmd {
// What a parse gives: a command to run, or a text to print instead (a failure
// or a usage text, exit status 1; a help request, exit status 0).
inline constexpr int ParseError = -1, Usage = 0, Run = 1, HelpRequest = 100;
}  // namespace cmd

// code: a cmd:: value. command: the row of the command to run (code Run).
// id: the container id, -1 when the command names none or a user name has no
// uid (passed on as typed otherwise; ranges are the caller's). text: for
// ParseError, Usage and HelpRequest, and for the help command, the text to
// print (followed by one newline). file: the path of export-limits and
// import-limits.
struct parsedCommand {
  int code;
  const CommandEntry* command;
  int64_t id;
  ::limitOpts limitOpts;
  std::string text;
  std::string file;
  ::cliFlags cliFlags;
};

// args: the whole argument list of the process, program name first.
[[nodiscard]] parsedCommand parseCmds(std::span<const std::string> args);
