// The in-memory index: key bytes to the place of the key's value. An open
// addressing table, so loading 100,000 keys allocates one array and no node per
// key (keys up to 15 bytes live inside their slot).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larder {

// Where one key's value lives.
struct Cmd {
  uint32_t Seek = 0;     // position of the value in the data file
  uint32_t Size = 0;     // length of the value
  uint32_t KeySeek = 0;  // position of the key's live record in the index file
};

class KeyMap {
 public:
  // Makes room for n keys without growing.
  void reserve(size_t n);
  [[nodiscard]] const Cmd* find(std::string_view key) const;
  // Inserts or replaces; true when the key was new.
  bool put(std::string_view key, const Cmd& cmd);
  // True when the key was there.
  bool erase(std::string_view key);
  [[nodiscard]] size_t size() const { return size_; }

  template <class Visit>
  void forEach(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.used) {
        visit(std::string_view(slot.key), slot.cmd);
      }
    }
  }

 private:
  struct Slot {
    std::string key;
    Cmd cmd;
    bool used = false;
  };
  [[nodiscard]] size_t home(std::string_view key) const;
  [[nodiscard]] size_t locate(
      std::string_view key) const;  // its slot, or the free slot it would take
  void rehash(size_t capacity);

  std::vector<Slot> slots_;  // capacity: a power of two, at most 3/4 full
  size_t size_ = 0;
};

}  // namespace larder
