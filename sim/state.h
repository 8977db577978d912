// SPDX-License-Identifier: MIT
// The facility's state in memory: the lines of the state file in their order,
// with an index from container id to line so that finding, setting and
// removing a container costs O(1) whatever the number of containers.
//
// The state file is text, one record per line, fields separated by single
// spaces, numbers in decimal:
//   container ID CPU PMEM SWAP NPROC      ID u32, CPU i32, PMEM i64, SWAP i64, NPROC i32
//   session UID RID SID FLAGS NPROC PID   UID u32, RID u32, SID u32, FLAGS u64, NPROC u32, PID i64
// Lines that are blank (spaces and tabs only) or begin with '#' carry no
// record; they are kept and written back where they stood. Any other line,
// and a second line for the same container, makes the file malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

struct Container {
  uint32_t id = 0;
  int32_t cpu = 0;
  int64_t pmem = 0;
  int64_t swap = 0;
  int32_t nproc = 0;
};

struct Session {
  uint32_t uid = 0;
  uint32_t rid = 0;
  uint32_t sid = 0;
  uint64_t flags = 0;
  uint32_t nproc = 0;
  int64_t pid = 0;
};

class State {
 public:
  // Nothing when a line is malformed.
  static std::optional<State> parse(std::string_view text);
  // The file text: every kept line in order, each ending in a newline.
  std::string serialize() const;

  const Container* find(uint32_t id) const;
  size_t containerCount() const { return index_.size(); }
  // Updates the container where it stands, or appends it.
  void set(const Container& container);
  // False when there is no such container.
  bool remove(uint32_t id);

  // Visit the records in file order.
  template <class F>
  void forEachContainer(F&& visit) const {
    for (const Line& line : lines_) {
      if (line.kind == Kind::Container) {
        visit(line.container);
      }
    }
  }
  template <class F>
  void forEachSession(F&& visit) const {
    for (const Line& line : lines_) {
      if (line.kind == Kind::Session) {
        visit(line.session);
      }
    }
  }

 private:
  enum class Kind : uint8_t { Container, Session, Text, Removed };
  // Small, so that 100,000 containers stay cheap to hold and walk.
  struct Line {
    Kind kind = Kind::Text;
    uint32_t text = 0;  // Kind::Text: the index into texts_
    union {
      Container container;
      Session session;
    };
    Line() : session() {}
  };

  bool parseLine(std::string_view line);
  void compact();

  std::vector<Line> lines_;
  std::vector<std::string> texts_;  // the lines without a record
  std::unordered_map<uint32_t, size_t> index_;  // container id -> line
  size_t removed_ = 0;  // lines of Kind::Removed, dropped by compact()
};

}  // namespace sim
