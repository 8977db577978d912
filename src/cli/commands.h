// SPDX-License-Identifier: MIT
// The table of wardctl's commands, in the order the usage text lists them:
// per command its name, its help text, what it does, the arguments it takes
// and what kind of run it is. The grammar declares and parses the commands
// from it and the dispatcher runs them by it: a new command is one row here
// (and, when it does something new, one operation the dispatcher runs).
#pragma once

#include <span>
#include <string_view>

// The arguments a command takes besides the global options, and what the
// parse makes of them (parsedCommand's id, file and text).
enum class Takes {
  Nothing,
  Wardid,          // --wardid, required: the container
  Username,        // --username, required: its user's container, -1 for a name without one
  CachedWardid,    // climits' optional --wardid: none or 0 every container, -1 the usage
  CachedUsername,  // climits-user's optional --username (none, "" or root: every
                   // container; a name without a user: the usage) and --extended-info
  SessionWardid,   // list-sessions' optional --wardid: none or 0 every container
  ExportFile,      // the file, default export-database.json
  ImportFile,      // the file, default import-database.json
  OwnUsage,        // nothing; the text is the command's own usage (help)
};

// What a command does, run by the dispatcher.
enum class Operation {
  Apply,        // store nothing new, apply the container's settings
  Set,          // store the limit options, then apply
  ApplyAll,     // apply every stored container
  ApplyMany,    // apply the containers whose ids standard input gives
  List,         // list the stored settings
  Delete,       // remove the stored settings and the container
  Destroy,      // remove the container, keep its settings
  DestroyAll,   // remove every container
  DestroyMany,  // remove the containers whose ids standard input gives
  Limits,       // show the limits the facility holds
  Sessions,     // show the facility's sessions
  Export,       // write the stored settings to a file
  Import,       // replace the stored settings by a file's, then apply them
  Help,         // show the usage text
  Version,      // show the version and the facility's API version
};

struct CommandEntry {
  std::string_view name;
  std::string_view help;
  Operation operation;
  Takes takes = Takes::Nothing;
  bool limitOptions = false;  // the limit options follow the command's own arguments
  bool changes = false;       // it changes stored settings or the facility: audited
  bool idsFromInput = false;  // it reads container ids from standard input, one per line
  bool userNames = false;     // its output names users instead of their ids
};

// Every command, in the order of the usage text.
[[nodiscard]] std::span<const CommandEntry> commandTable();

// The row of the command called name; null for none.
[[nodiscard]] const CommandEntry* findCommand(std::string_view name);
