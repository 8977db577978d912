// SPDX-License-Identifier: MIT
#include "settings/own_layout.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "settings/coding.h"
#include "settings/record_codec.h"
#include "settings/record_format.h"

namespace {

using coding::Got;

// The writer's own definition message: the first bytes of every value it
// writes (its length is the first byte).
const std::string& ownDefinition() {
  static const std::string definition = [] {
    const std::string stored = ValToBinary(dbEntry{});
    return stored.substr(0, static_cast<uint8_t>(stored[0]) + size_t{1});
  }();
  return definition;
}

// The fields of a value message written against the writer's definition,
// read straight into the entry: field deltas in ascending order up to 00 or
// the end, Id unsigned, the limits signed. False for anything else (a bad
// delta or number, an Id beyond 32 bits), which the general decoder then
// reads again to name the fault.
bool readOwnFields(std::string_view body, dbEntry& entry) {
  constexpr auto kLastField = static_cast<int64_t>(kLimitFields.size());
  int64_t field = -1;
  while (!body.empty()) {
    uint64_t delta = 0;
    if (coding::getUnsigned(body, delta) != Got::Ok ||
        delta > static_cast<uint64_t>(kLastField - field)) {
      return false;
    }
    if (delta == 0) {
      return true;
    }
    field += static_cast<int64_t>(delta);
    if (field == 0) {
      uint64_t id = 0;
      if (coding::getUnsigned(body, id) != Got::Ok || id > UINT32_MAX) {
        return false;
      }
      entry.Id = static_cast<uint32_t>(id);
      continue;
    }
    if (coding::getSigned(body, entry.*kLimitFields[static_cast<size_t>(field) - 1].member) !=
        Got::Ok) {
      return false;
    }
  }
  return true;
}

// Whether bytes starts with prefix, compared eight bytes at a time in line:
// every stored value starts with the same definition of some sixty bytes,
// and a library call per value cost a listing more than the comparison.
bool startsWith(std::string_view bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) {
    return false;
  }
  size_t i = 0;
  for (; i + 8 <= prefix.size(); i += 8) {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, bytes.data() + i, 8);
    std::memcpy(&b, prefix.data() + i, 8);
    if (a != b) {
      return false;
    }
  }
  for (; i < prefix.size(); ++i) {
    if (bytes[i] != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool readOwnLayout(std::string_view stored, dbEntry& entry) {
  const std::string& definition = ownDefinition();
  if (!startsWith(stored, definition)) {
    return false;
  }
  // The value message: u(body length), then s(64) and the fields.
  std::string_view rest = stored.substr(definition.size());
  uint64_t size = 0;
  int64_t id = 0;
  if (coding::getUnsigned(rest, size) != Got::Ok || size > rest.size()) {
    return false;
  }
  std::string_view body = rest.substr(0, size);
  return coding::getSigned(body, id) == Got::Ok && id == record_format::kEntryType &&
         readOwnFields(body, entry);
}
