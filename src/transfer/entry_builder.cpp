// SPDX-License-Identifier: MIT
#include "transfer/entry_builder.h"

#include <algorithm>

#include "common/entry_fields.h"
#include "common/error.h"

namespace {

// Matches member keys to field indexes and words the faults an entry can have. The number and
// notNumber methods only record a fault, always returning false, and fault() makes the text on
// request. It names whatever field_ holds at that moment, so it must be called before another key
// or start().
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

int fieldOf(std::string_view key) {
  std::string folded;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // U+017F is these two bytes in UTF-8; both are consumed, so a five-byte "ſmem" folds to "smem"
    // and matches Smem.
    if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
      folded += 's';
      ++i;
    } else {
      folded += lower(static_cast<char>(c));
    }
  }
  for (size_t f = 0; f < kEntryFieldNames.size(); ++f) {
    const std::string_view name = kEntryFieldNames[f];
    // Sizes are compared first because std::equal reads name.size() bytes of folded.
    if (folded.size() == name.size() &&
        std::equal(name.begin(), name.end(), folded.begin(),
                   [](char a, char b) { return lower(a) == b; })) {
      return static_cast<int>(f);
    }
  }
  return -1;
}

bool EntryBuilder::number(std::string_view text) {
  // Integers beyond 64 bits are numbers of this kind too.
  const bool integral = text.find_first_not_of("-0123456789") == std::string_view::npos;
  // "1.5" and "1e3" are NotInteger; twenty nines are OutOfRange, kept as text since magnitude
  // cannot hold them.
  fault_ = Fault{integral ? Fault::OutOfRange : Fault::NotInteger, false, 0, std::string(text)};
  return false;
}

bool EntryBuilder::notNumber(std::string_view what) {
  fault_ = Fault{Fault::NotNumber, false, 0, std::string(what)};
  return false;
}

std::string EntryBuilder::fault() const {
  std::string value = fault_.text;
  // Empty text means integer() noted the fault: negative with magnitude 5 gives "-5".
  if (fault_.kind == Fault::OutOfRange && value.empty()) {
    value = (fault_.negative ? "-" : "") + std::to_string(fault_.magnitude);
  }
  // Needs field_ to be 0 or more; -1 would index out of bounds.
  const std::string_view name = kEntryFieldNames[static_cast<size_t>(field_)];
  const int size = static_cast<int>(name.size());
  switch (fault_.kind) {
    case Fault::OutOfRange:
      return format("%.*s: %s is out of range", size, name.data(), value.c_str());
    case Fault::NotInteger:
      return format("%.*s: %s is not an integer", size, name.data(), value.c_str());
    case Fault::NotNumber:
      return format("%.*s: expected an integer, found %s", size, name.data(), value.c_str());
    case Fault::Missing:
      return format("%.*s: missing", size, name.data());
  }
  return {};
}
