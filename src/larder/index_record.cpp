// SPDX-License-Identifier: MIT
#include "larder/index_record.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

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

void appendRunRecord(std::string& out, uint32_t count, uint32_t runBytes, uint32_t time) {
  appendRecord(out, kOpRun, count, runBytes, time, {});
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

// Calls visit(op, key, place) for every whole record in order and fills the
// check's wholeBytes and damage; the one walk of the log's structure. A
// visit that returns a bool stops the walk with false (the rest is then
// neither visited nor checked).
template <class Visit>
void walkIndex(std::string_view bytes, size_t maxKeySize, IndexCheck& state, Visit&& visit,
               uint64_t base = 0) {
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
    const auto op = static_cast<uint8_t>(header[1]);
    const std::string_view key(header + kHeaderSize, keySize);
    const ValuePlace place{getBig(header + 2, 4), getBig(header + 6, 4),
                           static_cast<uint32_t>(base + pos)};
    pos += kHeaderSize + keySize;
    if constexpr (std::is_same_v<decltype(visit(op, key, place)), bool>) {
      if (!visit(op, key, place)) {
        state.wholeBytes = pos;
        return;
      }
    } else {
      visit(op, key, place);
    }
  }
  state.wholeBytes = pos;
  if (!state.damagedAt && !startsOurRecord(bytes.substr(pos), maxKeySize)) {
    state.damagedAt = pos;
    state.damage = "the bytes after the last whole record are not the start of a record";
  }
}

}  // namespace

namespace {

auto replayer(KeyIndex& index) {
  return [&index](uint8_t op, std::string_view key, const ValuePlace& place) {
    if (op == kOpSet) {
      index.put(key, place);
    } else if (op == kOpDelete) {
      index.erase(key);
    }
  };
}

}  // namespace

IndexReplay replayIndex(std::string_view bytes, size_t maxKeySize) {
  IndexReplay state;
  // Most keys are container ids: a 20-byte record each.
  const size_t records = bytes.size() / (kHeaderSize + 4);
  state.index.reserve(records, records * 4);
  walkIndex(bytes, maxKeySize, state.check, replayer(state.index));
  return state;
}

void replayMore(KeyIndex& index, std::string_view records, uint64_t base) {
  IndexCheck state;
  walkIndex(records, kMaxKeySize, state, replayer(index), base);
}

void replayChanges(KeyIndex& changes, std::string_view records, uint64_t base) {
  IndexCheck state;
  walkIndex(
      records, kMaxKeySize, state,
      [&changes](uint8_t op, std::string_view key, const ValuePlace& place) {
        if (op == kOpSet) {
          changes.put(key, place);
        } else if (op == kOpDelete) {
          changes.put(key, ValuePlace{0, 0, kGone});
        }
      },
      base);
}

namespace {

// Follows the records from the start of a log while they form a sorted run:
// set records, keys in strictly ascending order.
class RunTracker {
 public:
  // False once the run has ended.
  bool add(uint8_t op, std::string_view key) {
    if (ended_) {
      return false;
    }
    const size_t size = kHeaderSize + key.size();
    if (op != kOpSet || (bytes_ > 0 && !keyLess(previous_, key))) {
      ended_ = true;
      return false;
    }
    recordSize_ = bytes_ == 0 || size == recordSize_ ? size : 0;
    previous_ = key;
    bytes_ += size;
    return true;
  }
  [[nodiscard]] size_t bytes() const { return bytes_; }
  [[nodiscard]] size_t recordSize() const { return recordSize_; }

 private:
  std::string_view previous_;
  size_t bytes_ = 0;
  size_t recordSize_ = 0;
  bool ended_ = false;
};


// The size of every record seen, or 0 once two differ.
class OneSize {
 public:
  void add(size_t size) {
    if (!mixed_ && size_ != 0 && size != size_) {
      mixed_ = true;
    }
    size_ = size_ == 0 ? size : size_;
  }
  [[nodiscard]] size_t size() const { return mixed_ ? 0 : size_; }

 private:
  size_t size_ = 0;
  bool mixed_ = false;
};

bool isRunRecord(const char* header) {
  return static_cast<uint8_t>(header[1]) == kOpRun && getBig(header + 14, 2) == 0;
}

// What a run record at the start of bytes says, when the run it announces is
// there: its first and last records are set records of the size it gives,
// their keys in order. Its end, and the size of its records.
struct RunClaim {
  size_t end = 0;
  size_t recordSize = 0;
};

std::optional<RunClaim> runClaim(std::string_view bytes, size_t maxKeySize) {
  if (bytes.size() < kHeaderSize || !isRunRecord(bytes.data())) {
    return std::nullopt;
  }
  const uint32_t count = getBig(bytes.data() + 2, 4);
  const uint32_t runBytes = getBig(bytes.data() + 6, 4);
  if (count == 0 || runBytes % count != 0 || runBytes > bytes.size() - kHeaderSize) {
    return std::nullopt;
  }
  const size_t size = runBytes / count;
  if (size < kHeaderSize || size - kHeaderSize > maxKeySize) {
    return std::nullopt;
  }
  const size_t keySize = size - kHeaderSize;
  auto setRecordAt = [&](size_t at) {
    const char* header = bytes.data() + at;
    return static_cast<uint8_t>(header[1]) == kOpSet && getBig(header + 14, 2) == keySize;
  };
  const size_t first = kHeaderSize;
  const size_t last = kHeaderSize + runBytes - size;
  if (!setRecordAt(first) || !setRecordAt(last)) {
    return std::nullopt;
  }
  if (count > 1 && !keyLess(bytes.substr(first + kHeaderSize, keySize),
                            bytes.substr(last + kHeaderSize, keySize))) {
    return std::nullopt;
  }
  return RunClaim{kHeaderSize + runBytes, size};
}

}  // namespace

IndexCheck checkIndex(std::string_view bytes, size_t maxKeySize) {
  IndexCheck state;
  // The run record is not one of the run; the walk starts after it.
  if (bytes.size() >= kHeaderSize && isRunRecord(bytes.data())) {
    state.runStart = kHeaderSize;
  }
  RunTracker run;
  // The shortest and longest key: this walk runs at every listing, so it
  // tells one size from several without a branch per record.
  size_t shortest = SIZE_MAX;
  size_t longest = 0;
  walkIndex(bytes.substr(state.runStart), maxKeySize, state,
            [&](uint8_t op, std::string_view key, const ValuePlace&) {
              run.add(op, key);
              shortest = std::min(shortest, key.size());
              longest = std::max(longest, key.size());
            });
  state.wholeBytes += state.runStart;
  if (state.damagedAt) {
    *state.damagedAt += state.runStart;
  }
  state.sortedBytes = state.runStart + run.bytes();
  state.runRecordSize = run.recordSize();
  state.recordSize = shortest == longest ? kHeaderSize + longest : 0;
  return state;
}

IndexCheck checkIndexTail(std::string_view bytes, size_t maxKeySize) {
  const std::optional<RunClaim> claim = runClaim(bytes, maxKeySize);
  if (!claim) {
    return checkIndex(bytes, maxKeySize);
  }
  IndexCheck state;
  state.whole = false;
  state.runStart = kHeaderSize;
  state.sortedBytes = claim->end;
  state.runRecordSize = claim->recordSize;
  OneSize sizes;
  sizes.add(claim->recordSize);
  IndexCheck tail;
  walkIndex(bytes.substr(claim->end), maxKeySize, tail,
            [&sizes](uint8_t, std::string_view key, const ValuePlace&) {
              sizes.add(kHeaderSize + key.size());
            });
  state.wholeBytes = claim->end + tail.wholeBytes;
  if (tail.damagedAt) {
    state.damagedAt = claim->end + *tail.damagedAt;
    state.damage = tail.damage;
  }
  state.recordSize = sizes.size();
  return state;
}

// The run's records all have recordSize bytes: the middle one is found
// without walking. Each record read must be a set record of that size whose
// key lies between those of the records read before it on either side.
RunSearch searchRun(std::string_view run, size_t recordSize, std::string_view key, uint64_t base) {
  RunSearch found;
  if (recordSize != kHeaderSize + key.size()) {
    return found;
  }
  std::optional<std::string_view> below;
  std::optional<std::string_view> above;
  size_t low = 0;
  size_t high = run.size() / recordSize;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const char* header = run.data() + middle * recordSize;
    const std::string_view probed(header + kHeaderSize, key.size());
    if (static_cast<uint8_t>(header[1]) != kOpSet || getBig(header + 14, 2) != key.size() ||
        (below && !keyLess(*below, probed)) || (above && !keyLess(probed, *above))) {
      found.consistent = false;
      return found;
    }
    const int order = std::memcmp(probed.data(), key.data(), key.size());
    if (order == 0) {
      found.place = ValuePlace{getBig(header + 2, 4), getBig(header + 6, 4),
                               static_cast<uint32_t>(base + middle * recordSize)};
      return found;
    }
    if (order < 0) {
      below = probed;
      low = middle + 1;
    } else {
      above = probed;
      high = middle;
    }
  }
  return found;
}

void visitLive(std::span<const std::string_view> log, size_t sortedBytes,
               const std::function<bool(std::string_view, uint32_t, uint32_t)>& visit) {
  struct Record {
    uint8_t op;
    std::string_view key;
    ValuePlace place;
  };
  // The records after the run, in key order; a stable sort keeps each key's
  // records in the order they were written, so the last of each is its state.
  std::vector<Record> later;
  for (size_t i = 0; i < log.size(); ++i) {
    IndexCheck whole;
    walkIndex(i == 0 ? log[0].substr(sortedBytes) : log[i], kMaxKeySize, whole,
              [&later](uint8_t op, std::string_view key, const ValuePlace& place) {
                if (op == kOpSet || op == kOpDelete) {
                  later.push_back({op, key, place});
                }
              });
  }
  std::stable_sort(later.begin(), later.end(),
                   [](const Record& a, const Record& b) { return keyLess(a.key, b.key); });
  auto last = later.begin();  // the next key's records start here
  auto nextLater = [&]() -> std::optional<Record> {
    if (last == later.end()) {
      return std::nullopt;
    }
    auto end = last + 1;
    while (end != later.end() && end->key == last->key) {
      ++end;
    }
    const Record state = *(end - 1);
    last = end;
    return state;
  };
  std::optional<Record> pending = nextLater();
  // A later record of a key wins over the run's; a delete drops it.
  auto emit = [&visit](const Record& record) {
    return record.op != kOpSet || visit(record.key, record.place.position, record.place.length);
  };
  bool stopped = false;
  auto step = [&](uint8_t op, std::string_view key, const ValuePlace& place) {
    if (op != kOpSet) {
      return true;  // the run record; the run holds only set records
    }
    while (pending && keyLess(pending->key, key)) {
      if (!emit(*pending)) {
        return false;
      }
      pending = nextLater();
    }
    if (pending && pending->key == key) {
      const Record newer = *pending;
      pending = nextLater();
      return emit(newer);
    }
    return emit(Record{op, key, place});
  };
  IndexCheck run;
  walkIndex(log.empty() ? std::string_view() : log[0].substr(0, sortedBytes), kMaxKeySize, run,
            [&](uint8_t op, std::string_view key, const ValuePlace& place) {
              stopped = !step(op, key, place);
              return !stopped;
            });
  if (stopped) {
    return;
  }
  for (; pending; pending = nextLater()) {
    if (!emit(*pending)) {
      return;
    }
  }
}

namespace {

// Whether the size bytes at a equal those at b. Keys of four bytes (container
// ids) are compared with one load each: a lookup compares its key with every
// record of the log, and a library call for each cost it most of its time.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.size() == 4) {
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return x == y;
  }
  return a == b;
}

}  // namespace

std::optional<ValuePlace> findInIndex(std::string_view bytes, std::string_view key, uint64_t base,
                               std::optional<ValuePlace> known) {
  IndexCheck whole;
  walkIndex(
      bytes, kMaxKeySize, whole,
      [&](uint8_t op, std::string_view recorded, const ValuePlace& place) {
        if (sameKey(recorded, key)) {
          if (op == kOpSet) {
            known = place;
          } else if (op == kOpDelete) {
            known.reset();
          }
        }
      },
      base);
  return known;
}

}  // namespace larder
