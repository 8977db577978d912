// SPDX-License-Identifier: MIT
#include "cli/grammar.h"

#include <string_view>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/limit_options.h"
#include "cli/usage.h"
#include "common/users.h"

namespace {

constexpr std::string_view kWardidHelp = "required wardid option";
constexpr std::string_view kUsernameHelp = "required username option";

// The arguments each kind of command takes, in the order the usage text
// lists them.
constexpr ArgSpec kWardid[] = {{"wardid", 0, ArgKind::Integer, true, kWardidHelp}};
constexpr ArgSpec kUsername[] = {{"username", 0, ArgKind::String, true, kUsernameHelp}};
constexpr ArgSpec kCachedWardid[] = {{"wardid", 0, ArgKind::Integer, false, kWardidHelp}};
constexpr ArgSpec kCachedUsername[] = {
    {"username", 0, ArgKind::String, false, kUsernameHelp},
    {"extended-info", 0, ArgKind::Flag, false, "show WARD extended info", "false"}};
constexpr ArgSpec kSessionWardid[] = {
    {"wardid", 0, ArgKind::Integer, false,
     "optional wardid option, by default list sessions for all"}};
constexpr ArgSpec kExportFile[] = {
    {"file", 0, ArgKind::Positional, false, {}, "export-database.json"}};
constexpr ArgSpec kImportFile[] = {
    {"file", 0, ArgKind::Positional, false, {}, "import-database.json"}};

std::span<const ArgSpec> argumentsOf(Takes takes) {
  switch (takes) {
    case Takes::Nothing:
    case Takes::OwnUsage:
      break;
    case Takes::Wardid: return kWardid;
    case Takes::Username: return kUsername;
    case Takes::CachedWardid: return kCachedWardid;
    case Takes::CachedUsername: return kCachedUsername;
    case Takes::SessionWardid: return kSessionWardid;
    case Takes::ExportFile: return kExportFile;
    case Takes::ImportFile: return kImportFile;
  }
  return {};
}

// The global options: those before the commands in the usage text, then
// those after them.
constexpr ArgSpec kLeadingGlobals[] = {
    {"json", 0, ArgKind::Flag, false, "print json formatted result of command"},
    {"human", 0, ArgKind::Integer, false,
     "print cli data in human readable view: 0 - disable, 1 - print huge numbers, "
     "2 - print short numbers",
     "0"}};
constexpr ArgSpec kTrailingGlobals[] = {
    {"nowait", 'w', ArgKind::Flag, false, "no wait on open database lock", "false"}};

void declareCommand(Command& root, const CommandEntry& entry) {
  Command& command = root.addCommand(entry.name, entry.help);
  command.add(argumentsOf(entry.takes));
  if (entry.limitOptions) {
    setOpts(command);
  }
}

// The grammar of one run: the global options around the command that args
// names, or around every command of the table when it names none (only the
// root's usage text, which lists them all, needs them). Returns the row of
// the named command, null for none.
const CommandEntry* declareGrammar(Command& root, std::span<const std::string> args) {
  root.add(kLeadingGlobals);
  const CommandEntry* named = args.size() >= 2 ? findCommand(args[1]) : nullptr;
  if (named != nullptr) {
    declareCommand(root, *named);
  } else {
    for (const CommandEntry& entry : commandTable()) {
      declareCommand(root, entry);
    }
  }
  root.add(kTrailingGlobals);
  return named;
}

// A container named by an optional argument: 0 asks for every container (id
// -1), -1 names none and shows the usage.
void cachedId(const Command& command, int64_t id, parsedCommand& result) {
  // For example, 1000 becomes the id, 0 leaves the -1 that parseCmds put there, and -1 turns the
  // run into a usage text.
  if (id == -1) {
    result.code = cmd::Usage;
    result.text = usageText(command);
  } else if (id != 0) {
    result.id = id;
  }
}

// Fills in the id, file, text and flags of a recognised command. A user name
// is looked up here and nowhere else.
void resolve(const Command& command, parsedCommand& result) {
  switch (result.command->takes) {
    case Takes::Nothing:
      break;
    case Takes::Wardid:
      result.id = command.arg("wardid").number;
      break;
    case Takes::Username:
      // A name without a user gives -1, which is not refused here: checkContainerId in the
      // dispatcher turns it into "User id not found".
      result.id = getSystemUserId(command.arg("username").text);
      break;
    case Takes::CachedWardid:
      cachedId(command, command.arg("wardid").number, result);
      break;
    case Takes::CachedUsername: {
      const std::string& name = command.arg("username").text;
      // An empty name counts as 0, every container, without a lookup; root has uid 0 and so ends
      // the same way.
      cachedId(command, name.empty() ? 0 : getSystemUserId(name), result);
      result.cliFlags.extendedInfo = command.arg("extended-info").flag;
      break;
    }
    case Takes::SessionWardid:
      // Unlike cachedId, -1 shows no usage here: it is stored and equals the id that already means
      // every session.
      if (const int64_t wardid = command.arg("wardid").number; wardid != 0) {
        result.id = wardid;
      }
      break;
    case Takes::ExportFile:
    case Takes::ImportFile:
      result.file = command.arg("file").text;
      break;
    case Takes::OwnUsage:
      result.text = usageText(command);
      break;
  }
}

}  // namespace

parsedCommand parseCmds(std::span<const std::string> args) {
  Command root("wardctl", "usage: wardctl command [wardid] [options]");
  const CommandEntry* named = declareGrammar(root, args);
  parsedCommand result{cmd::ParseError, nullptr, -1, noLimitOpts, {}, {}, {}};

  ParseResult parsed = parseArgs(root, args);
  if (parsed.status != ParseStatus::Ok) {
    result.code = parsed.status == ParseStatus::HelpRequest ? cmd::HelpRequest : cmd::ParseError;
    result.text = std::move(parsed.text);
    return result;
  }
  const Command& command = *parsed.command;
  result.code = cmd::Run;
  result.command = named;  // a successful parse recognised the command args names
  // The output mode is chosen here, once; everything below is handed it.
  result.cliFlags.mode = outputMode(root.arg("json").flag, root.arg("human").number);
  result.cliFlags.nowait = root.arg("nowait").flag;
  resolve(command, result);

  if (result.command->limitOptions) {
    auto opts = parseOpts(command);
    if (!opts) {
      result.code = cmd::ParseError;
      result.text = std::move(opts.error().message);
      return result;
    }
    result.limitOpts = *opts;
  }
  return result;
}
