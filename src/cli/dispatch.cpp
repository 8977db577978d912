// SPDX-License-Identifier: MIT
#include "cli/dispatch.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <utility>
#include <vector>

#include "cli/commands.h"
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
#include "settings/paths.h"

#ifndef WARD_VERSION
#error "WARD_VERSION must be defined by the build"
#endif

namespace {

// Everything an operation needs besides the parsed command.
struct Context {
  Sink& out;
  StatePaths paths;
  int inputFd;        // where apply-many and destroy-many read user ids
  AuditTrail& audit;  // what the run changed, for its line in the audit trail
};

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

// Written without printf: the formatter's code is most of what this short
// run would otherwise page in. The output mode options have no effect here.
void version(Sink& out) {
  char api[24];
  const char* end = std::to_chars(api, api + sizeof api, KilnGetApi()).ptr;
  out.write("Version: " WARD_VERSION "\nAPI version: ");
  out.write(std::string_view(api, static_cast<size_t>(end - api)));
  out.write("\n");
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

Result<void> destroyMany(const Context& ctx) {
  DestroyManyRun many(ctx.audit);
  return forEachStdinId(ctx.inputFd, [&](int64_t id) -> Result<void> {
    if (auto named = checkContainerId(id); !named) {
      return named;
    }
    return many.destroy(id);
  });
}

// The operation of the command's row, with what the parse gave it.
Result<void> perform(const Context& ctx, const parsedCommand& command) {
  const CommandEntry& entry = *command.command;
  const cliFlags& flags = command.cliFlags;
  switch (entry.operation) {
    // set, set-user, apply and apply-user: setCtl carries a change of the
    // default container to every container itself, in the same run.
    case Operation::Apply:
      return setCtl(ctx.paths, command.id, noLimitOpts, flags, ctx.audit);
    case Operation::Set:
      return setCtl(ctx.paths, command.id, command.limitOpts, flags, ctx.audit);
    case Operation::ApplyAll:
      return applyAllCtl(ctx.paths, flags, true, ctx.audit);
    case Operation::ApplyMany:
      return applyMany(ctx, command);
    case Operation::List:
      return listCtl(ctx.out, ctx.paths, entry.userNames, flags);
    case Operation::Delete:
      return destroyCtlWithDB(ctx.paths, command.id, flags, ctx.audit);
    case Operation::Destroy:
      return destroyCtl(command.id, ctx.audit);
    case Operation::DestroyAll:
      return destroyAllCtl(ctx.audit);
    case Operation::DestroyMany:
      return destroyMany(ctx);
    case Operation::Limits:
      return getLimits(ctx.out, command.id, entry.userNames, flags);
    case Operation::Sessions:
      return getSessions(ctx.out, flags, command.id);
    case Operation::Export:
      return exportDatabase(ctx.paths, command.file, flags);
    case Operation::Import:
      return importDatabase(ctx.paths, command.file, flags, ctx.audit);
    case Operation::Help:
      ctx.out.write(command.text);
      ctx.out.write("\n");
      return {};
    case Operation::Version:
      version(ctx.out);
      return {};
  }
  std::unreachable();  // every operation has its case above
}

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
    done = perform(ctx, command);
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
