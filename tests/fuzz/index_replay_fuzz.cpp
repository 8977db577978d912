// SPDX-License-Identifier: MIT
// Any index file replays without a crash into a consistent state: every live
// key's record, found at its record position within the whole records, is a set record
// of that very key with the value's place; and a visit of the live keys in key
// order, merging the log's sorted start with the rest, meets exactly the
// replay's keys, once each and ascending. The check of an open, which takes
// an announced run on its word, and the search by halves of such a run stay
// within the bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "larder/format.h"
#include "larder/index_record.h"
#include "larder/key_index.h"
#include "fuzz_check.h"

namespace {
uint32_t big(const char* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    v = (v << 8) | static_cast<uint8_t>(p[i]);
  }
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  larder::IndexReplay state = larder::replayIndex(bytes);
  check(state.check.wholeBytes <= size);
  check(size - state.check.wholeBytes < larder::kHeaderSize + larder::kMaxKeySize);
  larder::KeyIndex& index = state.index;
  const std::string_view log[] = {std::string_view(bytes).substr(0, state.check.wholeBytes)};
  size_t visited = 0;
  std::string previous;
  larder::visitLive(log, larder::checkIndex(log[0]).sortedBytes, [&](std::string_view key,
                                                                     uint32_t seek,
                                                        uint32_t length) {
    check(visited == 0 || previous < key);  // each key once, in order
    previous = key;
    ++visited;
    const larder::ValuePlace* place = index.find(key);
    check(place != nullptr);
    check(place->position == seek && place->length == length);
    check(place->record + larder::kHeaderSize + key.size() <= state.check.wholeBytes);
    const char* record = bytes.data() + place->record;
    check(static_cast<uint8_t>(record[1]) == larder::kOpSet);
    check(big(record + 2, 4) == place->position && big(record + 6, 4) == place->length);
    check(big(record + 14, 2) == key.size());
    check(std::string_view(record + larder::kHeaderSize, key.size()) == key);
    return true;
  });
  check(visited == index.size());

  // The check of an open stays within the bytes, and what it takes on a run
  // record's word is searched by halves without reading past the run: a
  // search finds only a set record of the very key it looks for.
  const larder::IndexCheck open = larder::checkIndexTail(bytes);
  check(open.runStart <= open.sortedBytes && open.sortedBytes <= open.wholeBytes);
  check(open.wholeBytes <= size);
  if (!open.whole) {
    check(open.runRecordSize >= larder::kHeaderSize && open.runStart == larder::kHeaderSize);
    const std::string_view run =
        std::string_view(bytes).substr(open.runStart, open.sortedBytes - open.runStart);
    const size_t records = run.size() / open.runRecordSize;
    for (const size_t i : {size_t{0}, records / 3, records / 2, records - 1}) {
      const std::string_view key =
          run.substr(i * open.runRecordSize + larder::kHeaderSize,
                     open.runRecordSize - larder::kHeaderSize);
      const larder::RunSearch found =
          larder::searchRun(run, open.runRecordSize, key, open.runStart);
      if (found.place) {
        const size_t at = found.place->record;
        check(at >= open.runStart && at + open.runRecordSize <= open.sortedBytes);
        check(static_cast<uint8_t>(bytes[at + 1]) == larder::kOpSet);
        check(std::string_view(bytes).substr(at + larder::kHeaderSize, key.size()) == key);
      }
    }
  }
  return 0;
}
