// SPDX-License-Identifier: MIT
#include "state.h"

#include "decimal.h"

namespace sim {

namespace {

// Splits at single spaces; an empty field (two spaces, or one at either end)
// makes the line malformed, and so does a field count other than n.
bool splitFields(std::string_view line, std::string_view* fields, size_t n) {
  size_t count = 0;
  while (true) {
    const size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    if (field.empty() || count == n) {
      return false;
    }
    fields[count++] = field;
    if (space == std::string_view::npos) {
      return count == n;
    }
    line.remove_prefix(space + 1);
  }
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

template <class T>
bool read(std::string_view field, T& out) {
  const auto value = parseDecimal<T>(field);
  if (value) {
    out = *value;
  }
  return value.has_value();
}

}  // namespace

std::optional<State> State::parse(std::string_view text) {
  State state;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (!state.parseLine(text.substr(0, newline))) {
      return std::nullopt;
    }
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return state;
}

bool State::parseLine(std::string_view text) {
  Line line;
  if (isBlank(text) || text.front() == '#') {
    line.text = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(text);
    lines_.push_back(std::move(line));
    return true;
  }
  std::string_view f[7];
  if (text.starts_with("container ")) {
    line.container = Container{};
    Container& c = line.container;
    if (!splitFields(text, f, 6) || !read(f[1], c.id) || !read(f[2], c.cpu) ||
        !read(f[3], c.pmem) || !read(f[4], c.swap) || !read(f[5], c.nproc)) {
      return false;
    }
    if (!index_.emplace(c.id, lines_.size()).second) {
      return false;  // two lines for one container: which one holds is a guess
    }
    line.kind = Kind::Container;
  } else if (text.starts_with("session ")) {
    Session& s = line.session;
    if (!splitFields(text, f, 7) || !read(f[1], s.uid) || !read(f[2], s.rid) ||
        !read(f[3], s.sid) || !read(f[4], s.flags) || !read(f[5], s.nproc) ||
        !read(f[6], s.pid)) {
      return false;
    }
    line.kind = Kind::Session;
  } else {
    return false;
  }
  lines_.push_back(std::move(line));
  return true;
}

namespace {

// One state-file record: its kind, then each field after a single space.
template <class... Fields>
void appendRecordLine(std::string& out, const char* kind, Fields... fields) {
  out += kind;
  ((out += ' ', appendDecimal(out, fields)), ...);
}

}  // namespace

std::string State::serialize() const {
  std::string out;
  out.reserve(lines_.size() * 48);
  for (const Line& line : lines_) {
    switch (line.kind) {
      case Kind::Container: {
        const Container& c = line.container;
        appendRecordLine(out, "container", c.id, c.cpu, c.pmem, c.swap, c.nproc);
        break;
      }
      case Kind::Session: {
        const Session& s = line.session;
        appendRecordLine(out, "session", s.uid, s.rid, s.sid, s.flags, s.nproc, s.pid);
        break;
      }
      case Kind::Text:
        out += texts_[line.text];
        break;
      case Kind::Removed:
        continue;
    }
    out += '\n';
  }
  return out;
}

const Container* State::find(uint32_t id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : &lines_[it->second].container;
}

void State::set(const Container& container) {
  const auto [it, added] = index_.emplace(container.id, lines_.size());
  if (!added) {
    lines_[it->second].container = container;
    return;
  }
  Line line;
  line.kind = Kind::Container;
  line.container = container;
  lines_.push_back(line);
}

bool State::remove(uint32_t id) {
  const auto it = index_.find(id);
  if (it == index_.end()) {
    return false;
  }
  lines_[it->second].kind = Kind::Removed;
  index_.erase(it);
  // Removed lines are left in place so that a removal costs O(1); once they
  // are the majority they are dropped in one pass.
  if (++removed_ > 64 && removed_ * 2 > lines_.size()) {
    compact();
  }
  return true;
}

void State::compact() {
  std::erase_if(lines_, [](const Line& line) { return line.kind == Kind::Removed; });
  removed_ = 0;
  index_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Container) {
      index_.emplace(lines_[i].container.id, i);
    }
  }
}

}  // namespace sim
