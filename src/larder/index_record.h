// SPDX-License-Identifier: MIT
// The index file's key records (layout in format.h): their encoding, the
// check at open, the replay into a table of keys, the search of a sorted run
// and the walk of the live keys in key order. IndexLog (index_log.h) puts
// them together into the lookups of an open database.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "larder/format.h"
#include "larder/key_index.h"

namespace larder {

// Whether key a comes before key b (unsigned bytes, a prefix first). Keys of
// four bytes (container ids) are compared with one load each: the check at
// every open compares each record's key with the one before.
inline bool keyLess(std::string_view a, std::string_view b) {
  if (a.size() == 4 && b.size() == 4) {
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    return std::byteswap(x) < std::byteswap(y);
  }
  return a < b;
}

// Appends one record: header, then the key (at most kMaxKeySize bytes).
void appendRecord(std::string& out, uint8_t op, uint32_t position, uint32_t length, uint32_t time,
                  std::string_view key);

// What the check of an index file found.
struct IndexCheck {
  size_t wholeBytes = 0;  // length of the whole records; the rest is a torn tail
  // Where the records stop making sense, when they do: the offset of the
  // first record that no writer of this database can have written, and why.
  std::optional<size_t> damagedAt;
  std::string damage;
  // Where the sorted run starts: after the run record (format.h) when the
  // log opens with one, else 0.
  size_t runStart = 0;
  // Where the sorted run ends: the longest stretch from runStart of the whole
  // records that holds only set records with keys in strictly ascending order
  // (a database written in one go, by import or compaction, is one such run
  // from start to end), and the size of its records when they are all of one
  // size (so that it can be searched by halves in place), else 0.
  size_t sortedBytes = 0;
  size_t runRecordSize = 0;
  // The size of every whole record but the run record when they are all of
  // one size, else 0: a database of such records, rewritten in one go, is one
  // run of a run record.
  size_t recordSize = 0;
  // Whether every record was checked. False after checkIndexTail took the run
  // on the run record's word: then the run's records were neither walked nor
  // checked, only its first and last.
  bool whole = true;
};

// The state an index file describes, and its check (without the sorted run).
struct IndexReplay {
  KeyIndex index;  // live keys and the place of their values
  IndexCheck check;
};

// Replays the records of an index file in order: a set record makes its key
// hold its value, a delete record removes its key, other records are skipped.
//
// The log has no checksums, so damage is told from a torn tail by what a
// writer can leave: it appends whole records whose keys are at most
// maxKeySize bytes, and a crash in the middle of an append leaves the first
// bytes of one record at the end. A record claiming a longer key, or a tail
// that cannot be the start of a record (a version other than 0, an unknown
// operation), is damage; the replay stops there and names the offset. bytes
// must be shorter than kMaxFileSize, so that every record position fits 32 bits.
[[nodiscard]] IndexReplay replayIndex(std::string_view bytes, size_t maxKeySize = kMaxKeySize);

// Replays more whole records, written after those the index was built from,
// into it; base is the position in the index file of the first of them.
void replayMore(KeyIndex& index, std::string_view records, uint64_t base);

// A table of the changes made after a sorted run (see searchRun) holds, for
// a key whose last record deletes it, a ValuePlace with this record.
inline constexpr uint32_t kGone = UINT32_MAX;

// Replays whole records into such a table of changes: a set record as
// replayMore does, a delete record as kGone.
void replayChanges(KeyIndex& changes, std::string_view records, uint64_t base);

// The replay's checks without building the state, and the sorted run, found
// on the same walk. A run record at the start is passed over; what it says is
// not relied on.
[[nodiscard]] IndexCheck checkIndex(std::string_view bytes, size_t maxKeySize = kMaxKeySize);

// The check of an open that needs no more than a few keys: when the log starts
// with a run record whose run is there (the run's first and last records are
// set records of the size it says, in key order), the run is taken on its word
// and only the records after it are walked and checked, as checkIndex checks
// them; whole is false then. Any other log is checked whole (checkIndex). The
// cost is that of the records written since the log was last written in one
// go, whatever the size of the run.
[[nodiscard]] IndexCheck checkIndexTail(std::string_view bytes, size_t maxKeySize = kMaxKeySize);

// Appends the run record of count records of runBytes bytes in all.
void appendRunRecord(std::string& out, uint32_t count, uint32_t runBytes, uint32_t time);

// What the whole records of bytes say of one key: its live value's place (with
// record counted from `base`), or nothing when they leave it unset.
// `known` is the key's state before the first record.
[[nodiscard]] std::optional<ValuePlace> findInIndex(std::string_view bytes, std::string_view key,
                                             uint64_t base, std::optional<ValuePlace> known);

// What a search of a sorted run found: the place of the key's value (with
// record counted from the search's base), nothing when the run does not hold
// the key; and whether every record the search read was what a sorted run of
// set records of its size holds. A search that meets anything else (a run
// taken on a run record's word and damaged since) found nothing to rely on.
struct RunSearch {
  std::optional<ValuePlace> place;
  bool consistent = true;
};

// Searches by halves a sorted run of records of recordSize bytes each that
// starts at base in the index file.
[[nodiscard]] RunSearch searchRun(std::string_view run, size_t recordSize, std::string_view key,
                                  uint64_t base = 0);

// Calls visit(key, position, length) for every key that the whole records of
// log leave set, once each, in key order (unsigned bytes, a prefix first),
// until visit returns false. log is the records in the order they were
// written, in pieces; the first sortedBytes bytes of log[0] must be a sorted
// run (checkIndex's sortedBytes), after the run record if there is one. The run is walked in place and merged with the records
// after it, which are sorted on their own: a listing of a database with few
// changes since it was last written in one go takes no memory per key.
void visitLive(std::span<const std::string_view> log, size_t sortedBytes,
               const std::function<bool(std::string_view key, uint32_t position,
                                        uint32_t length)>& visit);

}  // namespace larder
