// SPDX-License-Identifier: MIT
// The lists the two libraries hand each other: libkiln.so.1 allocates them in
// kiln_get_limits and kiln_get_sessions_info, libward.so.0 indexes and frees
// them. One malloc block: a 16-byte header (magic, count) and then the
// elements. The caller gets a pointer to the header, not to the elements, so
// a client that indexes the list itself instead of through kiln_index_* reads
// the header and notices.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace sim {

inline constexpr uint64_t kUserListMagic = 0x7473696C52455355;     // "USERlist"
inline constexpr uint64_t kSessionListMagic = 0x7473696C53534553;  // "SESSlist"

struct ListHeader {
  uint64_t magic;
  uint64_t count;
};

// A list of count elements for the caller to fill; null when out of memory.
// An empty list is still a block of its own.
template <class T>
ListHeader* newList(uint64_t magic, uint64_t count) {
  void* block = std::malloc(sizeof(ListHeader) + count * sizeof(T));
  if (block == nullptr) {
    return nullptr;
  }
  auto* header = static_cast<ListHeader*>(block);
  header->magic = magic;
  header->count = count;
  return header;
}

template <class T>
T* listItems(ListHeader* header) {
  return reinterpret_cast<T*>(header + 1);
}

}  // namespace sim
