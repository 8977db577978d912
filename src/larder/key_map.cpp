/*
 * Maps key bytes to a Cmd by open addressing with linear probing, each slot owning its key string.
 * Lookups, inserts and erases share locate, which stops at the key or at the first free slot, so
 * the table must be allocated and never full. put grows it beforehand; find and erase return early
 * when size_ is 0.
 */
#include "larder/key_map.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace larder {

namespace {
// 11 keys need 11 + 3 + 1 = 15 and fit 16 slots; a 12th needs 17, so the table doubles to 32.
size_t capacityFor(size_t n) { return std::bit_ceil(std::max<size_t>(16, n + n / 3 + 1)); }
}  // namespace

size_t KeyMap::home(std::string_view key) const {
  return std::hash<std::string_view>{}(key) & (slots_.size() - 1);
}

size_t KeyMap::locate(std::string_view key) const {
  size_t i = home(key);
  while (slots_[i].used && slots_[i].key != key) {
    i = (i + 1) & (slots_.size() - 1);
  }
  return i;
}

void KeyMap::reserve(size_t n) {
  if (capacityFor(n) > slots_.size()) {
    rehash(capacityFor(n));
  }
}

void KeyMap::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(capacity);
  for (Slot& slot : old) {
    if (slot.used) {
      Slot& target = slots_[locate(slot.key)];
      target = std::move(slot);
    }
  }
}

const Cmd* KeyMap::find(std::string_view key) const {
  if (size_ == 0) {
    return nullptr;
  }
  const Slot& slot = slots_[locate(key)];
  return slot.used ? &slot.cmd : nullptr;
}

bool KeyMap::put(std::string_view key, const Cmd& cmd) {
  // Runs even when the key is already there, so a replacement can also grow the table and move its
  // slots.
  reserve(size_ + 1);
  Slot& slot = slots_[locate(key)];
  if (slot.used) {
    slot.cmd = cmd;
    return false;
  }
  slot.key.assign(key);
  slot.cmd = cmd;
  slot.used = true;
  ++size_;
  return true;
}

bool KeyMap::erase(std::string_view key) {
  if (size_ == 0) {
    return false;
  }
  const size_t mask = slots_.size() - 1;
  size_t hole = locate(key);
  if (!slots_[hole].used) {
    return false;
  }
  // Backward shift: move later members of the probe run into the hole, so that
  // lookups never need tombstones.
  size_t next = (hole + 1) & mask;
  while (slots_[next].used) {
    const size_t want = home(slots_[next].key);
    // The entry may move into the hole unless its home lies cyclically in (hole, next].
    if (((next - want) & mask) >= ((next - hole) & mask)) {
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
    next = (next + 1) & mask;
  }
  slots_[hole].used = false;
  // After a shift this string is moved-from, its content unspecified until cleared.
  slots_[hole].key.clear();
  --size_;
  return true;
}

}  // namespace larder
