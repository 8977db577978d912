// The wardctl command line: its 21 commands and 4 global options, reduced to
// one parsedCommand for the dispatcher. Parsing prints nothing and never ends
// the process; a help request comes back as a code with its text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "limits/options.h"

namespace cmd {
inline constexpr int ParseError = -1, Usage = 0, Apply = 2, ApplyUser = 3, ApplyAll = 4,
                     ApplyMany = 5, Set = 6, SetUser = 7, List = 8, ListUser = 9, Delete = 10,
                     DeleteUser = 11, Destroy = 12, DestroyAll = 13, DestroyMany = 14, Help = 15,
                     Version = 16, Climits = 17, ClimitsUser = 18, ListSessions = 19,
                     Export = 20, Import = 21, HelpRequest = 100;
}  // namespace cmd

// code: a cmd:: value. id: the container id, -1 when the command names none
// or a user name has no uid (passed on as typed otherwise; ranges are the
// caller's). text: for ParseError, Usage, Help and HelpRequest the text to
// print (followed by one newline); for Version the version string; for
// Export and Import the file path.
struct parsedCommand {
  int code;
  int64_t id;
  ::limitOpts limitOpts;
  std::string text;
  ::cliFlags cliFlags;
};

// args: the whole argument list of the process, program name first.
[[nodiscard]] parsedCommand parseCmds(std::span<const std::string> args);
