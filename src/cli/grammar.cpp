// SPDX-License-Identifier: MIT
#include "cli/grammar.h"

#include <string_view>

#include "cli/args.h"
#include "cli/dispatch.h"
#include "cli/limit_options.h"
#include "cli/usage.h"
#include "common/users.h"

namespace {

constexpr const char* kWardidHelp = "required wardid option";
constexpr const char* kUsernameHelp = "required username option";

// The arguments of a command, in the order the usage text lists them.
void declareArguments(Command& command, const CommandEntry& entry) {
  switch (entry.takes) {
    case Takes::Nothing:
    case Takes::OwnUsage:
      break;
    case Takes::Wardid:
      command.addInteger("wardid", true, kWardidHelp);
      break;
    case Takes::Username:
      command.addString("username", true, kUsernameHelp);
      break;
    case Takes::CachedWardid:
      command.addInteger("wardid", false, kWardidHelp);
      break;
    case Takes::CachedUsername:
      command.addString("username", false, kUsernameHelp);
      command.addFlag("extended-info", 0, "show WARD extended info", "false");
      break;
    case Takes::SessionWardid:
      command.addInteger("wardid", false,
                         "optional wardid option, by default list sessions for all");
      break;
    case Takes::ExportFile:
      command.addPositional("file", "export-database.json");
      break;
    case Takes::ImportFile:
      command.addPositional("file", "import-database.json");
      break;
  }
  if (entry.limitOptions) {
    setOpts(command);
  }
}

// The whole grammar: the global options around the commands of the table.
void declareGrammar(Command& root) {
  root.addFlag("json", 0, "print json formatted result of command");
  root.addInteger("human", false,
                  "print cli data in human readable view: 0 - disable, 1 - print huge numbers, "
                  "2 - print short numbers",
                  "0");
  for (const CommandEntry& entry : commandTable()) {
    declareArguments(root.addCommand(std::string(entry.name), std::string(entry.help)), entry);
  }
  root.addFlag("nowait", 'w', "no wait on open database lock", "false");
}

const CommandEntry& entryOf(std::string_view name) {
  for (const CommandEntry& entry : commandTable()) {
    if (entry.name == name) {
      return entry;
    }
  }
  return commandTable().front();  // unreachable: every declared command is a row
}

// A container named by an optional argument: 0 asks for every container (id
// -1), -1 names none and shows the usage.
void cachedId(const Command& command, int64_t id, parsedCommand& result) {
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
      result.id = getSystemUserId(command.arg("username").text);
      break;
    case Takes::CachedWardid:
      cachedId(command, command.arg("wardid").number, result);
      break;
    case Takes::CachedUsername: {
      const std::string& name = command.arg("username").text;
      cachedId(command, name.empty() ? 0 : getSystemUserId(name), result);
      result.cliFlags.extendedInfo = command.arg("extended-info").flag;
      break;
    }
    case Takes::SessionWardid:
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
  declareGrammar(root);
  parsedCommand result{cmd::ParseError, nullptr, -1, noLimitOpts, {}, {}, {}};

  ParseResult parsed = parseArgs(root, args);
  if (parsed.status != ParseStatus::Ok) {
    result.code = parsed.status == ParseStatus::HelpRequest ? cmd::HelpRequest : cmd::ParseError;
    result.text = std::move(parsed.text);
    return result;
  }
  const Command& command = *parsed.command;
  result.code = cmd::Run;
  result.command = &entryOf(command.name());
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
