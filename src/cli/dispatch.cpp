// SPDX-License-Identifier: MIT
#include "cli/dispatch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>

#include "cli/grammar.h"
#include "cli/stdin_ids.h"
#include "facility/kiln.h"
#include "limits/apply_ctl.h"
#include "limits/audit.h"
#include "limits/destroy_ctl.h"
#include "limits/list_ctl.h"
#include "limits/query_ctl.h"
#include "limits/transfer_ctl.h"
#include "output/envelope.h"

#ifndef WARD_VERSION
#error "WARD_VERSION must be defined by the build"
#endif

namespace {

constexpr int64_t kMaxContainerId = UINT32_MAX;  // ids are 32-bit wherever they go

// Container ids are 32-bit wherever they are stored or passed to the facility;
// a wider number would silently name another container. -1 keeps the meaning
// each command gives it.
Result<void> checkIdRange(int64_t id) {
  if (id < -1 || id > kMaxContainerId) {
    return fail(format("container id %" PRId64 " out of range", id));
  }
  return {};
}

// An id that must name a container, from the command line or standard input:
// -1 there is a user name without a user id, or a line that says so.
Result<void> checkContainerId(int64_t id) {
  if (auto inRange = checkIdRange(id); !inRange) {
    return inRange;
  }
  if (id == -1) {
    return fail("User id not found");
  }
  return {};
}

// set, set-user, apply and apply-user. A change of the default container is
// carried to every stored container.
Result<void> setAndPropagate(const Context& ctx, int64_t id, const limitOpts& opts,
                             const cliFlags& flags) {
  if (auto set = setCtl(ctx.paths, id, opts, flags, ctx.audit); !set || id != 0) {
    return set;
  }
  return applyAllCtl(ctx.paths, flags, false, ctx.audit);
}

Result<void> apply(const Context& ctx, const parsedCommand& command) {
  return setAndPropagate(ctx, command.id, noLimitOpts, command.cliFlags);
}

Result<void> set(const Context& ctx, const parsedCommand& command) {
  return setAndPropagate(ctx, command.id, command.limitOpts, command.cliFlags);
}

Result<void> applyAll(const Context& ctx, const parsedCommand& command) {
  return applyAllCtl(ctx.paths, command.cliFlags, true, ctx.audit);
}

// apply-many and destroy-many pay once per run for the facility (and for
// apply-many the lock and the database), not once per id. apply-many reads
// its ids first: the lock is not held while a slow producer writes them. The
// options given to apply-many take effect for every id.
Result<void> applyMany(const Context& ctx, const parsedCommand& command) {
  std::vector<int64_t> ids;
  Result<void> read = forEachStdinId(ctx.inputFd, [&ids](int64_t id) -> Result<void> {
    if (auto named = checkContainerId(id); !named) {
      return named;
    }
    ids.push_back(id);
    return {};
  });
  ApplyManyRun many(ctx.paths, command.limitOpts, command.cliFlags, ctx.audit);
  return many.applyAll(ids, std::move(read));
}

Result<void> list(const Context& ctx, const parsedCommand& command) {
  return listCtl(ctx.out, ctx.paths, false, command.cliFlags);
}

Result<void> listUser(const Context& ctx, const parsedCommand& command) {
  return listCtl(ctx.out, ctx.paths, true, command.cliFlags);
}

Result<void> deleteOne(const Context& ctx, const parsedCommand& command) {
  return destroyCtlWithDB(ctx.paths, command.id, command.cliFlags, ctx.audit);
}

Result<void> destroy(const Context& ctx, const parsedCommand& command) {
  return destroyCtl(command.id, ctx.audit);
}

Result<void> destroyAll(const Context& ctx, const parsedCommand&) {
  return destroyAllCtl(ctx.audit);
}

Result<void> destroyMany(const Context& ctx, const parsedCommand&) {
  DestroyManyRun many(ctx.audit);
  return forEachStdinId(ctx.inputFd, [&](int64_t id) -> Result<void> {
    if (auto named = checkContainerId(id); !named) {
      return named;
    }
    return many.destroy(id);
  });
}

Result<void> climits(const Context& ctx, const parsedCommand& command) {
  return getLimits(ctx.out, command.id, false, command.cliFlags);
}

Result<void> climitsUser(const Context& ctx, const parsedCommand& command) {
  return getLimits(ctx.out, command.id, true, command.cliFlags);
}

Result<void> listSessions(const Context& ctx, const parsedCommand& command) {
  return getSessions(ctx.out, command.cliFlags, command.id);
}

Result<void> exportLimits(const Context& ctx, const parsedCommand& command) {
  return exportDatabase(ctx.paths, command.file, command.cliFlags);
}

Result<void> importLimits(const Context& ctx, const parsedCommand& command) {
  return importDatabase(ctx.paths, command.file, command.cliFlags, ctx.audit);
}

Result<void> help(const Context& ctx, const parsedCommand& command) {
  ctx.out.write(command.text);
  ctx.out.write("\n");
  return {};
}

// Written without printf: the formatter's code is most of what this short
// run would otherwise page in. The output mode options have no effect here.
Result<void> version(const Context& ctx, const parsedCommand&) {
  char api[24];
  const char* end = std::to_chars(api, api + sizeof api, KilnGetApi()).ptr;
  ctx.out.write("Version: " WARD_VERSION "\nAPI version: ");
  ctx.out.write(std::string_view(api, static_cast<size_t>(end - api)));
  ctx.out.write("\n");
  return {};
}

constexpr const char* kVersionHelp = "show version number and API version";

constexpr CommandEntry kCommands[] = {
    {"apply", "apply config settings to specified WARD", Takes::Wardid, false, true, false, apply},
    {"apply-user", "apply config settings to specified by username WARD", Takes::Username, false,
     true, false, apply},
    {"apply-all", "apply config settings to all the WARD", Takes::Nothing, false, true, false,
     applyAll},
    {"apply-many", "to apply limits to multiple distinct WARD (uids of users are read from stdin)",
     Takes::Nothing, true, true, true, applyMany},
    {"set", "set parameters for a WARD and create a WARD if it does not exist", Takes::Wardid, true,
     true, false, set},
    {"set-user", "set parameters for a WARD and create a WARD using username instead of ID",
     Takes::Username, true, true, false, set},
    {"list", "list WARD limits from database", Takes::Nothing, false, false, false, list},
    {"list-user", "list WARD limits from database, display username instead of user id",
     Takes::Nothing, false, false, false, listUser},
    {"delete", "delete WARD and set configuration for that WARD to defaults", Takes::Wardid, false,
     true, false, deleteOne},
    {"delete-user", "delete WARD and set configuration for that user to defaults", Takes::Username,
     false, true, false, deleteOne},
    {"destroy", "destroy WARD (configuration file remains unchanged)", Takes::Wardid, false, true,
     false, destroy},
    {"destroy-all", "destroy all WARD (configuration file remains unchanged)", Takes::Nothing,
     false, true, false, destroyAll},
    {"destroy-many", "to destroy multiple distinct WARD (uids of users are read from stdin)",
     Takes::Nothing, false, true, true, destroyMany},
    {"climits", "get limits cached by system for WARD", Takes::CachedWardid, false, false, false,
     climits},
    {"climits-user", "get limits cached by system for WARD by user name", Takes::CachedUsername,
     false, false, false, climitsUser},
    {"list-sessions", "show active sessions", Takes::SessionWardid, false, false, false,
     listSessions},
    {"export-limits", "export all limits to the external file", Takes::ExportFile, false, false,
     false, exportLimits},
    {"import-limits",
     "import all limits from the external file and immediately apply it to WARD containers",
     Takes::ImportFile, false, true, false, importLimits},
    {"help", "show this message", Takes::OwnUsage, false, false, false, help},
    {"version", kVersionHelp, Takes::Nothing, false, false, false, version},
    {"-v", kVersionHelp, Takes::Nothing, false, false, false, version},
};

static_assert(std::ranges::none_of(kCommands,
                                   [](const CommandEntry& entry) { return entry.run == nullptr; }),
              "every command has an operation");

// Whether the command's id is one it can use; nothing has been touched yet.
Result<void> checkCommandId(const parsedCommand& command) {
  const Takes takes = command.command->takes;
  return takes == Takes::Wardid || takes == Takes::Username ? checkContainerId(command.id)
                                                            : checkIdRange(command.id);
}

// A changing command leaves a line in the audit trail when it changed
// something, also when it failed after that.
void audit(AuditSink& sink, std::span<const std::string> args, const parsedCommand& command,
           const AuditTrail& trail, const Result<void>& done) {
  const CommandEntry& entry = *command.command;
  if (!entry.changes) {
    return;
  }
  auditLog(sink, {args, entry.idsFromInput}, trail,
           done ? std::string() : done.error().message);
}

}  // namespace

std::span<const CommandEntry> commandTable() { return kCommands; }

Result<void> runCommand(const Context& ctx, const parsedCommand& command) {
  if (auto usable = checkCommandId(command); !usable) {
    return usable;
  }
  return command.command->run(ctx, command);
}

namespace {

int parseAndRun(std::span<const std::string> args, int inputFd, Sink& out,
                const std::string& stateDir, const Host& host) {
  const parsedCommand command = parseCmds(args);
  switch (command.code) {
    case cmd::HelpRequest:
      out.write(command.text);
      out.write("\n");
      return 0;
    case cmd::ParseError:
    case cmd::Usage:
      // Nothing was done: the usage text is shown, and scripts see a failure.
      out.write(command.text);
      out.write("\n");
      return 1;
    default:
      break;
  }
  Result<void> done = checkCommandId(command);
  if (done) {
    AuditTrail trail;
    const Context ctx{out, StatePaths{stateDir, host.files}, inputFd, trail};
    done = command.command->run(ctx, command);
    audit(host.audit, args, command, trail, done);
  }
  if (!done) {
    return printErrorStatusExit(out, done.error().message,
                                command.cliFlags.mode == OutputMode::Json, 1);
  }
  return 0;
}

}  // namespace

int run(std::span<const std::string> args, int inputFd, Sink& out, const std::string& stateDir) {
  larder::FileSystem files;
  AuditSink systemLog;
  return run(args, inputFd, out, stateDir, Host{files, systemLog});
}

int run(std::span<const std::string> args, int inputFd, Sink& out, const std::string& stateDir,
        const Host& host) {
  const int status = parseAndRun(args, inputFd, out, stateDir, host);
  // Output that could not be written is a failure of the command, unless the
  // reader went away on purpose (wardctl list | head).
  out.flush();
  return out.error() != 0 && out.error() != EPIPE ? 1 : status;
}
