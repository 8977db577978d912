// SPDX-License-Identifier: MIT
#include "cli/args.h"

#include <algorithm>

#include "cli/number.h"
#include "cli/usage.h"

namespace {

constexpr ArgSpec kHelp{"help", 'h', ArgKind::Flag, false, "Print help information"};

}  // namespace

Command::Command(std::string_view name, std::string_view description, const Command* parent)
    : name_(name), description_(description), parent_(parent) {
  add({&kHelp, 1});
}

Command& Command::addCommand(std::string_view name, std::string_view description) {
  commands_.push_back(std::make_unique<Command>(name, description, this));
  return *commands_.back();
}

void Command::add(std::span<const ArgSpec> declared) {
  args_.reserve(args_.size() + declared.size());
  for (const ArgSpec& each : declared) {
    static_cast<ArgSpec&>(args_.emplace_back()) = each;
  }
}

const Argument& Command::arg(std::string_view longName) const {
  static const Argument kNotDeclared;
  for (const Argument& a : args_) {
    if (a.longName == longName) {
      return a;
    }
  }
  return kNotDeclared;
}

Command* Command::findCommand(std::string_view name) {
  for (const auto& c : commands_) {
    if (c->name() == name) {
      return c.get();
    }
  }
  return nullptr;
}

std::string displayName(const Argument& arg) {
  std::string name;
  if (arg.shortName != 0) {
    name.append("-").append(1, arg.shortName).append("|");
  }
  return name.append("--").append(arg.longName);
}

namespace {

struct Token {
  std::string text;
  bool used = false;
  bool positionalOnly = false;  // after "--": never a named argument or its value
};

// What one argument found in one token.
struct Match {
  int count = 0;                     // 0 none; more than 1: a short letter repeated
  std::optional<std::string> value;  // a value joined by "="
};

bool isShortGroup(std::string_view token) {
  return token.size() >= 2 && token[0] == '-' && token[1] != '-';
}

// Whether token starts with "--" and the long name follows.
bool startsWithLongForm(std::string_view token, const Argument& arg) {
  return token.starts_with("--") && token.substr(2).starts_with(arg.longName);
}

Match matchToken(const Argument& arg, std::string_view token) {
  const size_t formSize = 2 + arg.longName.size();
  if (startsWithLongForm(token, arg) && token.size() == formSize) {
    return {1, std::nullopt};
  }
  if (arg.kind == ArgKind::Flag) {
    // A flag takes no value, so "--json=x" is no way of giving it.
    if (arg.shortName != 0 && isShortGroup(token)) {
      return {static_cast<int>(std::count(token.begin() + 1, token.end(), arg.shortName)),
              std::nullopt};
    }
    return {};
  }
  const size_t eq = token.rfind('=');
  if (eq == formSize && startsWithLongForm(token, arg)) {
    return {1, std::string(token.substr(eq + 1))};
  }
  return {};
}

// Gives arg its value from the matched token i (and the one after it).
Result<void> takeValue(Argument& arg, std::vector<Token>& tokens, size_t i, Match match) {
  Token& token = tokens[i];
  if (arg.kind == ArgKind::Flag) {
    arg.flag = true;
    if (token.text.starts_with("--")) {
      token.used = true;
    } else {
      token.text.erase(token.text.find(arg.shortName, 1), 1);
      token.used = token.text == "-";
    }
    return {};
  }
  token.used = true;
  std::string value;
  if (match.value) {
    if (match.value->empty()) {
      return fail("not enough arguments for " + displayName(arg));
    }
    value = std::move(*match.value);
  } else {
    if (i + 1 >= tokens.size()) {
      return fail("not enough arguments for " + displayName(arg));
    }
    // The next token is the value whatever it looks like; one that an earlier
    // argument took leaves the value empty.
    if (!tokens[i + 1].used && !tokens[i + 1].positionalOnly) {
      value = tokens[i + 1].text;
      tokens[i + 1].used = true;
    }
  }
  if (arg.kind == ArgKind::Integer) {
    auto number = parseInt64(value);
    if (!number) {
      // Bracketed messages are made with format: g++ 12 at -O3 takes a chain
      // of string additions that starts with "[" for an overlapping copy.
      return fail(format("[%s] bad integer value [%s]", displayName(arg).c_str(), value.c_str()));
    }
    arg.number = *number;
  }
  arg.text = std::move(value);
  return {};
}

void takeDefault(Argument& arg) {
  if (!arg.defaultValue) {
    return;  // flag false, integer 0, string empty
  }
  switch (arg.kind) {
    case ArgKind::Flag:
      arg.flag = *arg.defaultValue == "true";
      break;
    case ArgKind::Integer:
      arg.number = parseInt64(*arg.defaultValue).value_or(0);
      break;
    case ArgKind::String:
    case ArgKind::Positional:
      arg.text = *arg.defaultValue;
      break;
  }
}

// One named argument looks through the tokens not yet used, left to right.
Result<void> matchArgument(Argument& arg, std::vector<Token>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].used || tokens[i].positionalOnly) {
      continue;
    }
    Match match = matchToken(arg, tokens[i].text);
    if (match.count == 0) {
      continue;
    }
    if (match.count > 1 || arg.found) {
      return fail(format("[%s] can only be present once", displayName(arg).c_str()));
    }
    arg.found = true;
    if (auto taken = takeValue(arg, tokens, i, std::move(match)); !taken) {
      return taken;
    }
    if (arg.longName == "help") {
      return {};  // nothing more is looked at
    }
  }
  if (!arg.found) {
    if (arg.required) {
      return fail(format("[%s] is required", displayName(arg).c_str()));
    }
    takeDefault(arg);
  }
  return {};
}

// The text of a failure shows the usage of the recognised command, or of the
// root when none was.
ParseResult failure(const Command& shown, std::string_view message) {
  const Command* recognised = shown.parent() != nullptr ? &shown : nullptr;
  return {ParseStatus::Failed, recognised, usageText(shown, message)};
}

}  // namespace

void Command::reset() {
  for (Argument& arg : args_) {
    arg.found = false;
    arg.flag = false;
    arg.number = 0;
    arg.text.clear();
  }
  for (const auto& command : commands_) {
    command->reset();
  }
}

ParseResult parseArgs(Command& root, std::span<const std::string> args) {
  root.reset();  // values of an earlier parse
  Command* command = args.size() >= 2 ? root.findCommand(args[1]) : nullptr;
  if (command == nullptr) {
    return failure(root, "[sub]Command required");
  }
  std::vector<Token> tokens;
  // "--" ends the named arguments: what follows is positional whatever it
  // looks like (export-limits -- -w writes a file named -w).
  bool ended = false;
  for (const std::string& text : args.subspan(2)) {
    if (!ended && text == "--") {
      ended = true;
      continue;
    }
    tokens.push_back(Token{text, false, ended});
  }
  for (Command* owner : {command, &root}) {
    for (Argument& arg : owner->args()) {
      if (arg.kind == ArgKind::Positional) {
        continue;
      }
      if (auto matched = matchArgument(arg, tokens); !matched) {
        return failure(*command, matched.error().message);
      }
      if (arg.longName == "help" && arg.found) {
        return {ParseStatus::HelpRequest, command, usageText(*command)};
      }
    }
  }
  // Positional arguments take what the named ones left, whatever it looks like.
  for (Argument& arg : command->args()) {
    if (arg.kind != ArgKind::Positional) {
      continue;
    }
    auto left = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return !t.used; });
    if (left == tokens.end()) {
      takeDefault(arg);
    } else {
      arg.found = true;
      arg.text = left->text;
      left->used = true;
    }
  }
  // An empty token is still a token left over, so a flag marks the failure.
  bool anyLeft = false;
  std::string leftOver;
  for (const Token& token : tokens) {
    if (!token.used) {
      leftOver.append(anyLeft ? " " : "").append(token.text);
      anyLeft = true;
    }
  }
  if (anyLeft) {
    return failure(*command, "unknown arguments " + leftOver);
  }
  return {ParseStatus::Ok, command, {}};
}
