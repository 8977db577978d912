// SPDX-License-Identifier: MIT
#include "larder/key_index.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace larder {

namespace {

size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Slots are chosen by the low bits of the hash and told apart by the high ones.
uint32_t tagOf(size_t hash) { return static_cast<uint32_t>(hash >> 32) | 1; }

// Leaves at least one slot free, which is what ends a probe: 12 keys need 12 + 3 + 1 = 16 slots, a
// 13th needs 17 and so gets 32.
size_t capacityFor(size_t n) { return std::bit_ceil(std::max<size_t>(16, n + n / 4 + 1)); }

}  // namespace

// Gives the key's slot, or the free slot where it would go. The table must already have slots,
// since the mask comes from its size; callers see to that first.
size_t KeyIndex::locate(std::string_view key, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = tagOf(hash);
  size_t i = hash & mask;
  while (slots_[i].tag != 0 && (slots_[i].tag != tag || view(slots_[i].key) != key)) {
    i = (i + 1) & mask;
  }
  return i;
}

void KeyIndex::reserve(size_t n, size_t keyBytes) {
  arena_.reserve(keyBytes);
  if (capacityFor(n) > slots_.size()) {
    rehash(capacityFor(n));
  }
}

void KeyIndex::rehash(size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  for (const Slot& slot : old) {
    if (slot.tag != 0) {
      slots_[locate(view(slot.key), hashOf(view(slot.key)))] = slot;
    }
  }
}

uint64_t KeyIndex::liveBytes(size_t headerSize) const {
  uint64_t bytes = 0;
  for (const Slot& slot : slots_) {
    if (slot.tag != 0) {
      bytes += uint64_t{slot.place.length} + headerSize + slot.key.size;
    }
  }
  return bytes;
}

// The pointer goes into slots_, so a later put, erase or reserve may leave it dangling or on
// another key.
const ValuePlace* KeyIndex::find(std::string_view key) const {
  if (size_ == 0) {
    return nullptr;
  }
  const Slot& slot = slots_[locate(key, hashOf(key))];
  return slot.tag != 0 ? &slot.place : nullptr;
}

bool KeyIndex::put(std::string_view key, const ValuePlace& place) {
  if (capacityFor(size_ + 1) > slots_.size()) {
    rehash(std::max(capacityFor(size_ + 1), slots_.size() * 2));
  }
  const size_t hash = hashOf(key);
  Slot& slot = slots_[locate(key, hash)];
  if (slot.tag != 0) {
    slot.place = place;
    return false;
  }
  const KeyRef ref{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(key.size())};
  arena_.append(key);
  slot = Slot{ref, tagOf(hash), place};
  ++size_;
  return true;
}

// The key's bytes stay in the arena, so putting the key back appends them again.
bool KeyIndex::erase(std::string_view key) {
  if (size_ == 0) {
    return false;
  }
  const size_t mask = slots_.size() - 1;
  size_t hole = locate(key, hashOf(key));
  if (slots_[hole].tag == 0) {
    return false;
  }
  // Backward shift: later members of the probe run move into the hole, so
  // that lookups never meet tombstones.
  for (size_t next = (hole + 1) & mask; slots_[next].tag != 0; next = (next + 1) & mask) {
    // With mask 15, hole 15 and next 1, the hole is 2 steps back. A home of 15 is also 2 back, so
    // the entry moves; a home of 0 is 1 back, and the move would put the entry before its home,
    // where locate would miss it.
    const size_t home = hashOf(view(slots_[next].key)) & mask;
    // It may move unless its home lies cyclically in (hole, next].
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole].tag = 0;
  --size_;
  return true;
}

}  // namespace larder
