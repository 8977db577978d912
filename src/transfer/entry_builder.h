// SPDX-License-Identifier: MIT
// One entry of an import file, built from its members: the rules both import
// readers apply, written once. A member's key names a field (matched without
// regard to case; an unknown key's value is ignored), its value must be an
// integer within the field's bounds, and every entry must have an Id, since
// without one it would silently replace the default container.
//
// The plain reader, which only wants to know whether a member fits, pays for
// nothing else: a fault is noted as a kind and a number, and its text is made
// only when the full reader asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/db_entry.h"

// Which field a key names, without regard to case (-1: none). Under Unicode
// case folding the long s (U+017F) is also an "s".
[[nodiscard]] int fieldOf(std::string_view key);

class EntryBuilder {
 public:
  // Starts a new entry: a member it lacks (the file was written before its
  // limit existed) reads as a stored record without that field does.
  void start() {
    entry_ = absentEntry();
    field_ = -1;
    sawId_ = false;
  }

  // A member's key; gives the field its value is for (-1: none, ignored).
  int key(std::string_view key) {
    field_ = fieldOf(key);
    sawId_ = sawId_ || field_ == 0;
    return field_;
  }
  [[nodiscard]] int field() const { return field_; }

  // The current member's integer value, negative or not with its magnitude:
  // stored when it fits the field, false (the fault noted) when not. No
  // limit is below -1 (not set) or above what the facility holds.
  bool integer(bool negative, uint64_t magnitude) {
    const uint64_t highest = field_ == 0 ? UINT32_MAX
                                         : static_cast<uint64_t>(limit().highest);
    if (negative ? field_ == 0 || magnitude > 1 : magnitude > highest) {
      fault_ = Fault{Fault::OutOfRange, negative, magnitude, {}};
      return false;
    }
    if (field_ == 0) {
      entry_.Id = static_cast<uint32_t>(magnitude);
    } else {
      entry_.*limit().member = negative ? -static_cast<int64_t>(magnitude)
                                        : static_cast<int64_t>(magnitude);
    }
    return true;
  }

  // The current member's value is a number that is no 64-bit integer, as
  // its text; always a fault.
  bool number(std::string_view text);
  // The current member's value is something else than a number (`what`:
  // "a string", "an object"); always a fault.
  bool notNumber(std::string_view what);

  // The end of the entry: false (the fault noted) without an Id.
  bool finish() {
    if (!sawId_) {
      field_ = 0;  // the member the message names
      fault_ = Fault{Fault::Missing, false, 0, {}};
    }
    return sawId_;
  }

  [[nodiscard]] const dbEntry& entry() const { return entry_; }

  // What the last fault was, as "Field: description" ("Cpu: 5000000000 is out
  // of range", "Id: missing").
  [[nodiscard]] std::string fault() const;

 private:
  struct Fault {
    enum Kind { OutOfRange, NotInteger, NotNumber, Missing } kind;
    bool negative;
    uint64_t magnitude;
    std::string text;  // the value's text or kind, for NotInteger and NotNumber
  };

  [[nodiscard]] const LimitField& limit() const {
    return kLimitFields[static_cast<size_t>(field_) - 1];
  }

  dbEntry entry_;
  int field_ = -1;      // the field the last key named
  bool sawId_ = false;  // the entry has an Id member
  Fault fault_{Fault::Missing, false, 0, {}};
};
