#include "larder/index_log.h"

#include <cstring>

#include "common/error.h"
#include "larder/format.h"

namespace larder {

namespace {

void putBig(std::string& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out.push_back(static_cast<char>((value >> (i * 8)) & 0xFF));
  }
}

uint32_t getBig(const char* in, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<uint8_t>(in[i]);
  }
  return value;
}

}  // namespace

void appendRecord(std::string& out, uint8_t op, uint32_t position, uint32_t length, uint32_t time,
                  std::string_view key) {
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(op));
  putBig(out, position, 4);
  putBig(out, length, 4);
  putBig(out, time, 4);
  putBig(out, key.size(), 2);
  out.append(key);
}

namespace {

// Whether the bytes of a record cut short by the end of the log can be the
// first bytes of a record this log's writers append.
bool startsOurRecord(std::string_view tail, size_t maxKeySize) {
  if (tail.size() > 0 && static_cast<uint8_t>(tail[0]) != kVersion) {
    return false;
  }
  if (tail.size() > 1 && static_cast<uint8_t>(tail[1]) != kOpSet &&
      static_cast<uint8_t>(tail[1]) != kOpDelete) {
    return false;
  }
  return tail.size() < kHeaderSize || getBig(tail.data() + 14, 2) <= maxKeySize;
}

// Calls visit(op, key, cmd) for every whole record in order and fills the
// replay's wholeBytes and damage; the one walk of the log's structure.
template <class Visit>
void walkIndex(std::string_view bytes, size_t maxKeySize, Replayed& state, Visit&& visit) {
  size_t pos = 0;
  while (bytes.size() - pos >= kHeaderSize) {
    const char* header = bytes.data() + pos;
    const size_t keySize = getBig(header + 14, 2);
    if (keySize > maxKeySize) {
      state.damagedAt = pos;
      state.damage = format("a record claims a key of %zu bytes", keySize);
      break;
    }
    if (bytes.size() - pos - kHeaderSize < keySize) {
      break;  // the writer died in the middle of this record
    }
    visit(static_cast<uint8_t>(header[1]), std::string_view(header + kHeaderSize, keySize),
          Cmd{getBig(header + 2, 4), getBig(header + 6, 4), static_cast<uint32_t>(pos)});
    pos += kHeaderSize + keySize;
  }
  state.wholeBytes = pos;
  if (!state.damagedAt && !startsOurRecord(bytes.substr(pos), maxKeySize)) {
    state.damagedAt = pos;
    state.damage = "the bytes after the last whole record are not the start of a record";
  }
}

}  // namespace

Replayed replayIndex(std::string_view bytes, size_t maxKeySize) {
  Replayed state;
  // Most keys are container ids: a 20-byte record each.
  const size_t records = bytes.size() / (kHeaderSize + 4);
  state.index.reserve(records, records * 4);
  bool deleted = false;
  walkIndex(bytes, maxKeySize, state, [&](uint8_t op, std::string_view key, const Cmd& cmd) {
    if (op == kOpSet) {
      state.index.put(key, cmd);
    } else if (op == kOpDelete) {
      deleted = state.index.eraseFromTable(key) || deleted;
    }
  });
  if (deleted) {
    // Removing each deleted key from the list as it comes would cost a scan per
    // delete record; the live keys are those left in the table.
    state.index.rebuildList();
  }
  return state;
}

Replayed checkIndex(std::string_view bytes, size_t maxKeySize) {
  Replayed state;
  walkIndex(bytes, maxKeySize, state, [](uint8_t, std::string_view, const Cmd&) {});
  return state;
}

std::optional<Cmd> findInIndex(std::string_view bytes, std::string_view key, uint64_t base,
                               std::optional<Cmd> known) {
  size_t pos = 0;
  while (bytes.size() - pos >= kHeaderSize) {
    const char* header = bytes.data() + pos;
    const size_t keySize = getBig(header + 14, 2);
    if (bytes.size() - pos - kHeaderSize < keySize) {
      break;
    }
    if (keySize == key.size() && std::memcmp(header + kHeaderSize, key.data(), keySize) == 0) {
      const auto op = static_cast<uint8_t>(header[1]);
      if (op == kOpSet) {
        known = Cmd{getBig(header + 2, 4), getBig(header + 6, 4),
                    static_cast<uint32_t>(base + pos)};
      } else if (op == kOpDelete) {
        known.reset();
      }
    }
    pos += kHeaderSize + keySize;
  }
  return known;
}

}  // namespace larder
