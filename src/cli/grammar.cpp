#include "cli/grammar.h"

#include <string_view>

#include "cli/args.h"
#include "cli/limit_options.h"
#include "cli/usage.h"
#include "common/users.h"

#ifndef WARD_VERSION
#error "WARD_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* kWardidHelp = "required wardid option";
constexpr const char* kUsernameHelp = "required username option";

// The whole grammar, in the order the usage text lists it.
void declareGrammar(Command& root) {
  root.addFlag("json", 0, "print json formatted result of command");
  root.addInteger("human", false,
                  "print cli data in human readable view: 0 - disable, 1 - print huge numbers, "
                  "2 - print short numbers",
                  "0");
  root.addCommand("apply", "apply config settings to specified WARD")
      .addInteger("wardid", true, kWardidHelp);
  root.addCommand("apply-user", "apply config settings to specified by username WARD")
      .addString("username", true, kUsernameHelp);
  root.addCommand("apply-all", "apply config settings to all the WARD");
  setOpts(root.addCommand(
      "apply-many",
      "to apply limits to multiple distinct WARD (uids of users are read from stdin)"));
  Command& set =
      root.addCommand("set", "set parameters for a WARD and create a WARD if it does not exist");
  set.addInteger("wardid", true, kWardidHelp);
  setOpts(set);
  Command& setUser = root.addCommand(
      "set-user", "set parameters for a WARD and create a WARD using username instead of ID");
  setUser.addString("username", true, kUsernameHelp);
  setOpts(setUser);
  root.addCommand("list", "list WARD limits from database");
  root.addCommand("list-user", "list WARD limits from database, display username instead of user id");
  root.addCommand("delete", "delete WARD and set configuration for that WARD to defaults")
      .addInteger("wardid", true, kWardidHelp);
  root.addCommand("delete-user", "delete WARD and set configuration for that user to defaults")
      .addString("username", true, kUsernameHelp);
  root.addCommand("destroy", "destroy WARD (configuration file remains unchanged)")
      .addInteger("wardid", true, kWardidHelp);
  root.addCommand("destroy-all", "destroy all WARD (configuration file remains unchanged)");
  root.addCommand("destroy-many",
                  "to destroy multiple distinct WARD (uids of users are read from stdin)");
  root.addCommand("climits", "get limits cached by system for WARD")
      .addInteger("wardid", false, kWardidHelp);
  Command& climitsUser =
      root.addCommand("climits-user", "get limits cached by system for WARD by user name");
  climitsUser.addString("username", false, kUsernameHelp);
  climitsUser.addFlag("extended-info", 0, "show WARD extended info", "false");
  root.addCommand("list-sessions", "show active sessions")
      .addInteger("wardid", false, "optional wardid option, by default list sessions for all");
  root.addCommand("export-limits", "export all limits to the external file")
      .addPositional("file", "export-database.json");
  root.addCommand(
          "import-limits",
          "import all limits from the external file and immediately apply it to WARD containers")
      .addPositional("file", "import-database.json");
  root.addCommand("help", "show this message");
  root.addCommand("version", "show version number and API version");
  root.addCommand("-v", "show version number and API version");
  root.addFlag("nowait", 'w', "no wait on open database lock", "false");
}

struct CommandCode {
  std::string_view name;
  int code;
};

constexpr CommandCode kCodes[] = {
    {"apply", cmd::Apply},          {"apply-user", cmd::ApplyUser},
    {"apply-all", cmd::ApplyAll},   {"apply-many", cmd::ApplyMany},
    {"set", cmd::Set},              {"set-user", cmd::SetUser},
    {"list", cmd::List},            {"list-user", cmd::ListUser},
    {"delete", cmd::Delete},        {"delete-user", cmd::DeleteUser},
    {"destroy", cmd::Destroy},      {"destroy-all", cmd::DestroyAll},
    {"destroy-many", cmd::DestroyMany}, {"climits", cmd::Climits},
    {"climits-user", cmd::ClimitsUser}, {"list-sessions", cmd::ListSessions},
    {"export-limits", cmd::Export}, {"import-limits", cmd::Import},
    {"help", cmd::Help},            {"version", cmd::Version},
    {"-v", cmd::Version},
};

int codeOf(std::string_view name) {
  for (const CommandCode& entry : kCodes) {
    if (entry.name == name) {
      return entry.code;
    }
  }
  return cmd::ParseError;  // unreachable: every declared command has a code
}

// Fills in the id, text and limit values of a recognised command.
void resolve(const Command& command, parsedCommand& result) {
  switch (result.code) {
    case cmd::Apply:
    case cmd::Set:
    case cmd::Delete:
    case cmd::Destroy:
      result.id = command.arg("wardid").number;
      break;
    case cmd::ApplyUser:
    case cmd::SetUser:
    case cmd::DeleteUser:
      result.id = getSystemUserId(command.arg("username").text);
      break;
    case cmd::Climits: {
      // No id or 0 asks for every container; -1 names none and shows the usage.
      const int64_t wardid = command.arg("wardid").number;
      if (wardid == -1) {
        result.code = cmd::Usage;
        result.text = usageText(command);
      } else if (wardid != 0) {
        result.id = wardid;
      }
      break;
    }
    case cmd::ClimitsUser: {
      const std::string& name = command.arg("username").text;
      const int64_t uid = name.empty() ? 0 : getSystemUserId(name);
      if (uid == -1) {
        result.code = cmd::Usage;
        result.text = usageText(command);
      } else if (uid != 0) {
        result.id = uid;
      }
      result.cliFlags.extendedInfo = command.arg("extended-info").flag;
      break;
    }
    case cmd::ListSessions:
      if (const int64_t wardid = command.arg("wardid").number; wardid != 0) {
        result.id = wardid;
      }
      break;
    case cmd::Help:
      result.text = usageText(command);
      break;
    case cmd::Version:
      result.text = WARD_VERSION;
      break;
    case cmd::Export:
    case cmd::Import:
      result.text = command.arg("file").text;
      break;
    default:
      break;
  }
}

}  // namespace

parsedCommand parseCmds(std::span<const std::string> args) {
  Command root("wardctl", "usage: wardctl command [wardid] [options]");
  declareGrammar(root);
  parsedCommand result{cmd::ParseError, -1, noLimitOpts, {}, {}};

  ParseResult parsed = parseArgs(root, args);
  if (parsed.status != ParseStatus::Ok) {
    result.code = parsed.status == ParseStatus::HelpRequest ? cmd::HelpRequest : cmd::ParseError;
    result.text = std::move(parsed.text);
    return result;
  }
  const Command& command = *parsed.command;
  result.code = codeOf(command.name());
  result.cliFlags.json = root.arg("json").flag;
  result.cliFlags.nowait = root.arg("nowait").flag;
  result.cliFlags.human = root.arg("human").number;
  resolve(command, result);

  if (result.code == cmd::ApplyAll || result.code == cmd::ApplyMany || result.code == cmd::Set ||
      result.code == cmd::SetUser) {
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
