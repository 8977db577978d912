#include "cli/dispatch.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>

#include "cli/grammar.h"
#include "cli/stdin_ids.h"
#include "facility/kiln.h"
#include "limits/apply_ctl.h"
#include "limits/destroy_ctl.h"
#include "limits/list_ctl.h"
#include "limits/query_ctl.h"
#include "limits/transfer_ctl.h"
#include "output/envelope.h"

namespace {

constexpr int64_t kMaxContainerId = UINT32_MAX;  // ids are 32-bit wherever they go
constexpr const char* kUserNotFound = "User id not found";

// Everything a command needs besides its own arguments.
struct Context {
  Sink& out;
  StatePaths paths;
  int inputFd;
};

// Container ids are 32-bit wherever they are stored or passed to the facility;
// a wider number would silently name another container. -1 keeps the meaning
// each command gives it.
Result<void> checkIdRange(int64_t id) {
  if (id < -1 || id > kMaxContainerId) {
    return fail(format("container id %" PRId64 " out of range", id));
  }
  return {};
}

// set, set-user, apply and apply-user. A change of the default container is
// carried to every stored container.
Result<void> setAndPropagate(const Context& ctx, int64_t id, const limitOpts& opts,
                             const cliFlags& flags) {
  if (id == -1) {
    return fail(kUserNotFound);
  }
  if (auto set = setCtl(ctx.paths, id, opts, flags); !set || id != 0) {
    return set;
  }
  return applyAllCtl(ctx.paths, flags, false);
}

// The ids of apply-many and destroy-many; a line -1 names no user.
Result<void> forEachInputId(const Context& ctx, const std::function<Result<void>(int64_t)>& action) {
  return forEachStdinId(ctx.inputFd, [&](int64_t id) -> Result<void> {
    if (auto inRange = checkIdRange(id); !inRange) {
      return inRange;
    }
    if (id == -1) {
      return fail(kUserNotFound);
    }
    return action(id);
  });
}

Result<void> destroyOne(int64_t id) {
  if (id == -1) {
    return fail(kUserNotFound);
  }
  return destroyCtl(id);
}

// apply-many and destroy-many pay once per run for the facility (and for
// apply-many the lock and the database), not once per id. apply-many reads
// its ids first: the lock is not held while a slow producer writes them.
Result<void> applyMany(const Context& ctx, const limitOpts& opts, const cliFlags& flags) {
  std::vector<int64_t> ids;
  Result<void> read = forEachInputId(ctx, [&ids](int64_t id) -> Result<void> {
    ids.push_back(id);
    return {};
  });
  ApplyManyRun many(ctx.paths, opts, flags);
  return many.applyAll(ids, std::move(read));
}

Result<void> destroyMany(const Context& ctx) {
  DestroyManyRun many;
  return forEachInputId(ctx, [&](int64_t id) { return many.destroy(id); });
}

// Written without printf: the formatter's code is most of what this short
// run would otherwise page in.
Result<void> printVersion(Sink& out, const std::string& version) {
  char api[24];
  const char* end = std::to_chars(api, api + sizeof api, KilnGetApi()).ptr;
  out.write("Version: ");
  out.write(version);
  out.write("\nAPI version: ");
  out.write(std::string_view(api, static_cast<size_t>(end - api)));
  out.write("\n");
  return {};
}

Result<void> dispatch(const Context& ctx, const parsedCommand& command) {
  const cliFlags& flags = command.cliFlags;
  if (auto inRange = checkIdRange(command.id); !inRange) {
    return inRange;
  }
  switch (command.code) {
    case cmd::Apply:
    case cmd::ApplyUser:
      return setAndPropagate(ctx, command.id, noLimitOpts, flags);
    case cmd::ApplyAll:
      return applyAllCtl(ctx.paths, flags, true);
    case cmd::ApplyMany:
      // The options given to apply-many take effect for every id.
      return applyMany(ctx, command.limitOpts, flags);
    case cmd::Set:
    case cmd::SetUser:
      return setAndPropagate(ctx, command.id, command.limitOpts, flags);
    case cmd::List:
      return listCtl(ctx.out, ctx.paths, false, flags);
    case cmd::ListUser:
      return listCtl(ctx.out, ctx.paths, true, flags);
    case cmd::Delete:
    case cmd::DeleteUser:
      if (command.id == -1) {
        return fail(kUserNotFound);
      }
      return destroyCtlWithDB(ctx.paths, command.id, flags);
    case cmd::Destroy:
      return destroyOne(command.id);
    case cmd::DestroyAll:
      return destroyAllCtl();
    case cmd::DestroyMany:
      return destroyMany(ctx);
    case cmd::Version:
      return printVersion(ctx.out, command.text);
    case cmd::Climits:
      return getLimits(ctx.out, command.id, false, flags);
    case cmd::ClimitsUser:
      return getLimits(ctx.out, command.id, true, flags);
    case cmd::ListSessions:
      return getSessions(ctx.out, flags, command.id);
    case cmd::Export:
      return exportDatabase(ctx.paths, command.text, flags);
    case cmd::Import:
      return importDatabase(ctx.paths, command.text, flags);
    default:
      return fail(format("command code %d has no operation", command.code));
  }
}

int runCommand(std::span<const std::string> args, int inputFd, Sink& out,
               const std::string& stateDir) {
  const parsedCommand command = parseCmds(args);
  switch (command.code) {
    case cmd::Help:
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
  const Context ctx{out, StatePaths{stateDir}, inputFd};
  if (auto done = dispatch(ctx, command); !done) {
    return printErrorStatusExit(out, done.error().message, command.cliFlags.json, 1);
  }
  return 0;
}

}  // namespace

int run(std::span<const std::string> args, int inputFd, Sink& out, const std::string& stateDir) {
  const int status = runCommand(args, inputFd, out, stateDir);
  // Output that could not be written is a failure of the command, unless the
  // reader went away on purpose (wardctl list | head).
  out.flush();
  return out.error() != 0 && out.error() != EPIPE ? 1 : status;
}
