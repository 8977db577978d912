// SPDX-License-Identifier: MIT
#include "cli/usage.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kWidth = 80;

// The arguments a usage text shows: the command's own, then the root's; the
// positional ones are hidden and only the first help flag is shown.
std::vector<const Argument*> shownArguments(const Command& command) {
  std::vector<const Argument*> shown;
  bool helpShown = false;
  auto add = [&](const Command& owner) {
    for (const Argument& arg : owner.args()) {
      if (arg.kind == ArgKind::Positional || (arg.longName == "help" && helpShown)) {
        continue;
      }
      helpShown = helpShown || arg.longName == "help";
      shown.push_back(&arg);
    }
  };
  add(command);
  if (command.parent() != nullptr) {
    add(*command.parent());
  }
  return shown;
}

std::string usageForm(const Argument& arg) {
  std::string form = displayName(arg);
  if (arg.kind == ArgKind::Integer) {
    form += " <integer>";
  } else if (arg.kind == ArgKind::String) {
    form += " \"<value>\"";
  }
  return arg.required ? form : "[" + form + "]";
}

std::string helpMessage(const Argument& arg) {
  std::string message(arg.help);
  if (!arg.required && arg.defaultValue) {
    message.append(". Default: ").append(*arg.defaultValue);
  }
  return message;
}

void padTo(std::string& text, size_t width) {
  const size_t lineStart = text.rfind('\n') + 1;  // npos + 1 == 0
  const size_t length = text.size() - lineStart;
  if (length < width) {
    text.append(width - length, ' ');
  }
}

void appendCommands(std::string& text, const Command& command) {
  size_t longest = 0;
  for (const auto& sub : command.commands()) {
    longest = std::max(longest, sub->name().size());
  }
  const size_t w = longest + 4;
  text += "Commands:\n\n";
  for (const auto& sub : command.commands()) {
    text.append("  ").append(sub->name());
    padTo(text, w - 1);
    appendWrapped(text, sub->description(), w, true);
    text += "\n";
  }
  text += "\n";
}

void appendArguments(std::string& text, const std::vector<const Argument*>& shown) {
  size_t longest = 0;
  for (const Argument* arg : shown) {
    longest = std::max(longest, arg->longName.size());
  }
  const size_t w = longest + 9;
  text += "Arguments:\n\n";
  for (const Argument* arg : shown) {
    text += "  ";
    if (arg->shortName != 0) {
      text.append("-").append(1, arg->shortName).append("  ");
    } else {
      text += "    ";
    }
    text.append("--").append(arg->longName);
    padTo(text, w);
    if (!arg->help.empty()) {
      appendWrapped(text, helpMessage(*arg), w, true);
    }
    text += "\n";
  }
  text += "\n";
}

}  // namespace

void appendWrapped(std::string& text, std::string_view piece, size_t indent, bool split) {
  const size_t lineStart = text.rfind('\n') + 1;  // npos + 1 == 0
  const size_t lineLength = text.size() - lineStart;
  if (lineLength + 1 + piece.size() >= kWidth) {
    if (split && kWidth - std::min(lineLength, kWidth) > 8) {
      // Each word in turn, cut at every single space.
      size_t start = 0;
      for (size_t space = piece.find(' '); space != std::string_view::npos;
           space = piece.find(' ', start)) {
        appendWrapped(text, piece.substr(start, space - start), indent, false);
        start = space + 1;
      }
      appendWrapped(text, piece.substr(start), indent, false);
      return;
    }
    text.append("\n").append(indent, ' ');
  }
  text.append(" ").append(piece);
}

std::string usageText(const Command& command, std::string_view message) {
  const Command& root = command.parent() != nullptr ? *command.parent() : command;
  std::string text;
  if (!message.empty()) {
    text.append(message).append("\n");
  }
  text += "usage:";
  const size_t n = std::string_view("usage: ").size() + root.name().size();
  appendWrapped(text, root.name(), n, true);
  if (&root != &command) {
    appendWrapped(text, command.name(), n, true);
  }
  if (!command.commands().empty()) {
    appendWrapped(text, "<Command>", n, true);
  }
  const std::vector<const Argument*> shown = shownArguments(command);
  for (const Argument* arg : shown) {
    appendWrapped(text, usageForm(*arg), n, true);
  }
  text.append("\n\n").append(n, ' ');
  appendWrapped(text, command.description(), n, true);
  text += "\n\n";
  if (!command.commands().empty()) {
    appendCommands(text, command);
  }
  if (!shown.empty()) {
    appendArguments(text, shown);
  }
  return text;
}
