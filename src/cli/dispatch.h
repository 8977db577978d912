// SPDX-License-Identifier: MIT
// The program's entry and its commands. run parses the command line, runs
// one command operation, prints a failure in the active output mode and gives
// the exit status. The table of commands, in the order the usage text lists
// them, holds per command its name, its help text, the arguments it takes and
// the operation that runs it: a new command is one row and one operation, and
// the grammar, the parse and the dispatch all read the table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "larder/file_system.h"
#include "limits/audit.h"
#include "output/sink.h"
#include "settings/paths.h"

// args: the whole argument list, program name first. inputFd: where
// apply-many and destroy-many read user ids, one per line. stateDir: the
// directory of the settings database and its lock file.
// Returns 0 on success and for a help request, 1 for every failure; output
// that could not be written is a failure too, unless its reader went away
// (EPIPE).
[[nodiscard]] int run(std::span<const std::string> args, int inputFd, Sink& out,
                      const std::string& stateDir);

// What a run changes besides its output: the files of the settings store,
// through one file system (which holds the run's anchors and open database),
// and the audit line. run above uses the host's own; a test passes its own,
// to record or refuse the changes and to keep the line.
struct Host {
  larder::FileSystem& files;
  AuditSink& audit;
};
[[nodiscard]] int run(std::span<const std::string> args, int inputFd, Sink& out,
                      const std::string& stateDir, const Host& host);

struct parsedCommand;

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

// Everything an operation needs besides the parsed command.
struct Context {
  Sink& out;
  StatePaths paths;
  int inputFd;        // where apply-many and destroy-many read user ids
  AuditTrail& audit;  // what the run changed, for its line in the audit trail
};

using Operation = Result<void> (*)(const Context& ctx, const parsedCommand& command);

struct CommandEntry {
  std::string_view name;
  std::string_view help;
  Takes takes;
  bool limitOptions;  // the limit options follow the command's own arguments
  bool changes;       // it changes stored settings or the facility: a line in the audit trail
  bool idsFromInput;  // it reads container ids from standard input, one per line
  Operation run;
};

// Every command, in the order of the usage text.
[[nodiscard]] std::span<const CommandEntry> commandTable();

// Runs the operation of a parsed command (code cmd::Run) once its id is one
// the command can use: 32 bits, and for a command that must name a container
// not -1 ("User id not found").
[[nodiscard]] Result<void> runCommand(const Context& ctx, const parsedCommand& command);
