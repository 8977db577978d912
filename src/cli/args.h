// SPDX-License-Identifier: MIT
// The generic command-line model: a root command with subcommands, each with
// an ordered list of arguments, and the one-pass parser that fills in their
// values. It knows nothing of wardctl's own commands (see grammar.h).
//
// A Command owns its subcommands and they point back at it, so commands are
// built in place and never copied or moved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

enum class ArgKind { Flag, Integer, String, Positional };

struct Argument {
  std::string longName;
  char shortName = 0;  // 0: none; only flags have one
  ArgKind kind = ArgKind::Flag;
  bool required = false;
  std::string help;
  std::optional<std::string> defaultValue;  // as the usage text writes it

  // Filled in by parseArgs.
  bool found = false;
  bool flag = false;
  int64_t number = 0;
  std::string text;
};

class Command {
 public:
  // Every command starts with the help flag.
  Command(std::string name, std::string description, const Command* parent = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command& addCommand(std::string name, std::string description);
  void addFlag(std::string longName, char shortName, std::string help,
               std::optional<std::string> defaultValue = std::nullopt);
  void addInteger(std::string longName, bool required, std::string help,
                  std::optional<std::string> defaultValue = std::nullopt);
  void addString(std::string longName, bool required, std::string help,
                 std::optional<std::string> defaultValue = std::nullopt);
  // Takes the first token no named argument used; never shown in the usage text.
  void addPositional(std::string longName, std::string defaultValue);

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const Command* parent() const { return parent_; }
  std::span<Argument> args() { return args_; }
  std::span<const Argument> args() const { return args_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }

  // The argument named longName; one the grammar never declared reads as not
  // given (the grammar's tests pin every name it asks for).
  const Argument& arg(std::string_view longName) const;
  Command* findCommand(std::string_view name);
  // Forgets the values of every argument, subcommands included.
  void reset();

 private:
  Argument& add(std::string longName, ArgKind kind, std::string help,
                std::optional<std::string> defaultValue);

  std::string name_;
  std::string description_;
  const Command* parent_;
  std::vector<Argument> args_;
  std::vector<std::unique_ptr<Command>> commands_;
};

// "-w|--nowait" for an argument with a short name, else "--json".
[[nodiscard]] std::string displayName(const Argument& arg);

enum class ParseStatus { Ok, Failed, HelpRequest };

struct ParseResult {
  ParseStatus status = ParseStatus::Failed;
  const Command* command = nullptr;  // the recognised subcommand, or null
  std::string text;                  // Failed: message and usage; HelpRequest: usage
};

// args: the whole argument list, program name first. Fills in the argument
// values of the root and of the recognised subcommand; prints nothing.
[[nodiscard]] ParseResult parseArgs(Command& root, std::span<const std::string> args);
