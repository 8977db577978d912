// SPDX-License-Identifier: MIT
// The program's entry. run parses the command line, runs the operation of
// the command's row in the table (commands.h), prints a failure in the active
// output mode and gives the exit status.
#pragma once

#include <span>
#include <string>

#include "larder/file_system.h"
#include "limits/audit.h"
#include "output/sink.h"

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
