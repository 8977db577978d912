// SPDX-License-Identifier: MIT
#include "cli/commands.h"

#include <algorithm>

namespace {

constexpr std::string_view kVersionHelp = "show version number and API version";

using enum Operation;

constexpr CommandEntry kCommands[] = {
    {.name = "apply",
     .help = "apply config settings to specified WARD",
     .operation = Apply,
     .takes = Takes::Wardid,
     .changes = true},
    {.name = "apply-user",
     .help = "apply config settings to specified by username WARD",
     .operation = Apply,
     .takes = Takes::Username,
     .changes = true},
    {.name = "apply-all",
     .help = "apply config settings to all the WARD",
     .operation = ApplyAll,
     .changes = true},
    {.name = "apply-many",
     .help = "to apply limits to multiple distinct WARD (uids of users are read from stdin)",
     .operation = ApplyMany,
     .limitOptions = true,
     .changes = true,
     .idsFromInput = true},
    {.name = "set",
     .help = "set parameters for a WARD and create a WARD if it does not exist",
     .operation = Set,
     .takes = Takes::Wardid,
     .limitOptions = true,
     .changes = true},
    {.name = "set-user",
     .help = "set parameters for a WARD and create a WARD using username instead of ID",
     .operation = Set,
     .takes = Takes::Username,
     .limitOptions = true,
     .changes = true},
    {.name = "list", .help = "list WARD limits from database", .operation = List},
    {.name = "list-user",
     .help = "list WARD limits from database, display username instead of user id",
     .operation = List,
     .userNames = true},
    {.name = "delete",
     .help = "delete WARD and set configuration for that WARD to defaults",
     .operation = Delete,
     .takes = Takes::Wardid,
     .changes = true},
    {.name = "delete-user",
     .help = "delete WARD and set configuration for that user to defaults",
     .operation = Delete,
     .takes = Takes::Username,
     .changes = true},
    {.name = "destroy",
     .help = "destroy WARD (configuration file remains unchanged)",
     .operation = Destroy,
     .takes = Takes::Wardid,
     .changes = true},
    {.name = "destroy-all",
     .help = "destroy all WARD (configuration file remains unchanged)",
     .operation = DestroyAll,
     .changes = true},
    {.name = "destroy-many",
     .help = "to destroy multiple distinct WARD (uids of users are read from stdin)",
     .operation = DestroyMany,
     .changes = true,
     .idsFromInput = true},
    {.name = "climits",
     .help = "get limits cached by system for WARD",
     .operation = Limits,
     .takes = Takes::CachedWardid},
    {.name = "climits-user",
     .help = "get limits cached by system for WARD by user name",
     .operation = Limits,
     .takes = Takes::CachedUsername,
     .userNames = true},
    {.name = "list-sessions",
     .help = "show active sessions",
     .operation = Sessions,
     .takes = Takes::SessionWardid},
    {.name = "export-limits",
     .help = "export all limits to the external file",
     .operation = Export,
     .takes = Takes::ExportFile},
    {.name = "import-limits",
     .help = "import all limits from the external file and immediately apply it to WARD containers",
     .operation = Import,
     .takes = Takes::ImportFile,
     .changes = true},
    {.name = "help", .help = "show this message", .operation = Help, .takes = Takes::OwnUsage},
    {.name = "version", .help = kVersionHelp, .operation = Version},
    {.name = "-v", .help = kVersionHelp, .operation = Version},
};

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

const CommandEntry* findCommand(std::string_view name) {
  const auto found = std::ranges::find(kCommands, name, &CommandEntry::name);
  return found == std::end(kCommands) ? nullptr : &*found;
}
