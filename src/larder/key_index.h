// SPDX-License-Identifier: MIT
// The in-memory index of an open database: every live key with the place of
// its value, in a hash table. Key bytes live once, in one arena, and table
// slots refer to them, so 100,000 keys take a few megabytes in two arrays and
// no allocation per key. Key order is not kept here: the log gives it
// (visitLive). Not thread-safe: its owner guards it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larder {

// Where one key's value lives.
struct ValuePlace {
  uint32_t position = 0;  // of the value in the data file
  uint32_t length = 0;    // of the value
  uint32_t record = 0;    // position of the key's live record in the index file
};

class KeyIndex {
 public:
  // Makes room for n keys of keyBytes bytes in all without growing.
  void reserve(size_t n, size_t keyBytes);
  [[nodiscard]] const ValuePlace* find(std::string_view key) const;
  // Inserts or replaces. True when new.
  bool put(std::string_view key, const ValuePlace& place);
  // Removes the key. True when it was there.
  bool erase(std::string_view key);
  [[nodiscard]] size_t size() const { return size_; }
  // The bytes the live keys take in the two files: their values, and their
  // records of headerSize bytes plus the key.
  [[nodiscard]] uint64_t liveBytes(size_t headerSize) const;

 private:
  struct KeyRef {
    uint32_t offset;  // into arena_
    uint32_t size;
  };
  struct Slot {
    KeyRef key;
    uint32_t tag;  // bits of the key's hash, never 0; 0: the slot is free
    ValuePlace place;
  };
  [[nodiscard]] std::string_view view(KeyRef ref) const {
    return std::string_view(arena_).substr(ref.offset, ref.size);
  }
  [[nodiscard]] size_t locate(std::string_view key, size_t hash) const;
  void rehash(size_t capacity);

  std::string arena_;        // key bytes, append-only while the Db is open
  std::vector<Slot> slots_;  // capacity: a power of two, at most 4/5 full
  size_t size_ = 0;
};

}  // namespace larder
