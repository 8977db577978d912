// Encoding and replay of the index file's key records (layout in format.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "larder/key_index.h"

namespace larder {

// Appends one record: header, then the key (at most kMaxKeySize bytes).
void appendRecord(std::string& out, uint8_t op, uint32_t position, uint32_t length, uint32_t time,
                  std::string_view key);

// The state an index file describes.
struct Replayed {
  KeyIndex index;         // live keys and the place of their values
  size_t wholeBytes = 0;  // length of the whole records; the rest is a torn tail
};

// Replays the records of an index file in order: a set record makes its key
// hold its value, a delete record removes its key, other records are skipped.
// A record cut short by the end of the bytes ends the replay. bytes must be
// shorter than kMaxFileSize, so that every record position fits 32 bits.
[[nodiscard]] Replayed replayIndex(std::string_view bytes);

}  // namespace larder
