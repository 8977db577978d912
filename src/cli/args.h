// SPDX-License-Identifier: MIT
// The generic command-line model: a root command with subcommands, each with
// an ordered list of arguments, and the one-pass parser that fills in their
// values. It knows nothing of wardctl's own commands (see grammar.h).
//
// A command's name and texts and its arguments' declarations (ArgSpec) are
// constants of the program: a Command only views them, so declaring costs no
// copies and they must outlive it. A Command owns its subcommands and they
// point back at it, so commands are built in place and never copied or moved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// A positional argument takes the first token no named argument used; it is
// never shown in the usage text.
enum class ArgKind { Flag, Integer, String, Positional };

// What the grammar declares of one argument.
struct ArgSpec {
  std::string_view longName;
  char shortName = 0;  // 0: none; only flags have one
  ArgKind kind = ArgKind::Flag;
  bool required = false;
  std::string_view help;  // empty for a positional argument, which the usage never shows
  std::optional<std::string_view> defaultValue = std::nullopt;  // as the usage text writes it
};

// A declared argument and what parseArgs found for it.
struct Argument : ArgSpec {
  bool found = false;
  bool flag = false;
  int64_t number = 0;
  std::string text;
};

class Command {
 public:
  // Every command starts with the help flag.
  Command(std::string_view name, std::string_view description, const Command* parent = nullptr);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command& addCommand(std::string_view name, std::string_view description);
  // Declares the arguments in order, after those declared before.
  void add(std::span<const ArgSpec> declared);

  std::string_view name() const { return name_; }
  std::string_view description() const { return description_; }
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
  std::string_view name_;
  std::string_view description_;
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
