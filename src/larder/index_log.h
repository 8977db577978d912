// SPDX-License-Identifier: MIT
// The index file of an open database as one log of key records in three
// pieces: those found at open (a mapping of the file, never copied), those
// written since, and those not yet written. It answers where a key's value
// lives and walks the live keys in key order; how it finds a key (a walk of
// the log, a search by halves in a sorted run, a table of the later changes or
// of every key) is its own choice, made from the lookups so far.
//
// What it checks: a log opened on checkIndexTail's word for its sorted run
// has had only the records after the run checked. A find reads those and the
// few records of the run its search by halves meets, and checks each; when
// one is not what the run record promised, the whole log is checked before
// the find answers. Everything that reads every key (forEachLive, liveBytes)
// checks the whole log first. A damaged log fails each of them with the
// offset of the damage, so that nothing is ever taken from it.
//
// find, forEachLive and liveBytes may be called by several threads at once;
// everything else needs the caller's exclusive lock (the Db's).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "larder/format.h"
#include "larder/index_record.h"
#include "larder/key_index.h"
#include "larder/mapping.h"

namespace larder {

// Whether a walk over every value keeps the pages of the two files it touched
// mapped in the process (the next walk over them costs no page faults) or
// gives them back to the page cache as it moves on (a walk that runs beside a
// large allocation of its caller, which should not find the whole database
// counted in the process's memory as well).
enum class Pages { Keep, Release };

class IndexLog {
 public:
  // Starts the log of the index file at path (named in messages) whose whole
  // records are records, as check (checkIndex or checkIndexTail, which found
  // no damage) found them; map, when not empty, holds the bytes records
  // points into. A log not opened is empty.
  void open(Mapping map, std::string_view records, const IndexCheck& check, size_t maxKeySize,
            std::string path = {});
  // Forgets everything and unmaps the file.
  void close();

  // Where key's value lives, or nothing when it is not stored; the damage
  // of a record it depends on fails it.
  [[nodiscard]] Result<std::optional<ValuePlace>> find(std::string_view key);
  // Queues a set record of key (its value at place) or a delete record.
  void appendSet(std::string_view key, const ValuePlace& place);
  void appendDelete(std::string_view key);
  // Where the next queued record will lie in the index file.
  [[nodiscard]] uint64_t end() const { return records_.size() + appended_.size() + pending_.size(); }
  // The queued records, and their being written at the end of the file.
  [[nodiscard]] std::string_view pending() const { return pending_; }
  void written();
  // Calls visit(key, position, length) for every live key in key order, with
  // the place of its value, until it returns false. With Pages::Release the
  // mapped records are given back as the walk moves past them; the key bytes
  // stay valid during the call only. The whole log is checked first.
  template <class Visit>
  [[nodiscard]] Result<void> forEachLive(Visit&& visit, Pages pages);
  // Whether every key is in a table already, so that liveBytes costs no replay.
  [[nodiscard]] bool hasAllKeys() const { return indexed_; }
  // The bytes the live keys take in the two files (KeyIndex::liveBytes).
  [[nodiscard]] Result<uint64_t> liveBytes();
  // The bytes of records, those not yet written included, that the next open
  // will walk: those after the run that a run record announces, or all of
  // them when none does.
  [[nodiscard]] uint64_t walkedAtOpen() const {
    return end() - (runStart_ != 0 ? sortedBytes_ : 0);
  }
  // Whether every record, written or queued, has one size (checkIndex's
  // recordSize): rewritten in one go, such a log is one sorted run.
  [[nodiscard]] bool oneRecordSize() const { return recordSize_ != 0; }

 private:
  // Checks every record not checked yet; damage fails it, now and at every
  // later call. Under mu_.
  [[nodiscard]] Result<void> checkWholeLocked();
  [[nodiscard]] Result<void> indexAll();          // under mu_
  [[nodiscard]] Result<std::optional<ValuePlace>> searchRunChecked(std::string_view key);
  void noteRecord(size_t size);

  Mapping map_;
  std::string_view records_;  // the whole records found at open
  std::string appended_;      // those written since
  std::string pending_;       // those not yet written
  size_t maxKeySize_ = kMaxKeySize;
  std::string path_;
  // The sorted run of records_ (found at open): where it starts and ends,
  // and the size of its records when they are all of one size, else 0.
  size_t runStart_ = 0;
  size_t sortedBytes_ = 0;
  size_t runRecordSize_ = 0;
  size_t recordSize_ = 0;  // of every record, or 0 (IndexCheck::recordSize)
  bool whole_ = true;      // every record of records_ has been checked
  std::optional<Error> damage_;  // what the check of every record found
  // What finds build on demand; readers share the Db's lock, not these.
  std::mutex mu_;
  int walks_ = 0;          // finds answered by a walk of the log
  bool tailed_ = false;    // changes_ holds the records after the sorted run
  KeyIndex changes_;
  bool indexed_ = false;   // all_ holds every live key
  KeyIndex all_;
};

// Inline, so that the visit of every key costs no call through a function
// object beyond visitLive's own.
template <class Visit>
Result<void> IndexLog::forEachLive(Visit&& visit, Pages pages) {
  {
    std::lock_guard guard(mu_);
    if (auto checked = checkWholeLocked(); !checked) {
      return checked;
    }
  }
  // Pages::Release: the mapped records are given back as the walk moves on
  // and at its end. A log written in one go is in key order, so the walk
  // moves forward through it.
  constexpr size_t kReleaseStep = size_t{512} << 10;
  const bool release = pages == Pages::Release;
  size_t released = 0;
  const std::string_view log[] = {records_, appended_, pending_};
  visitLive(log, sortedBytes_, [&](std::string_view key, uint32_t position, uint32_t length) {
    if (release && key.data() >= records_.data() &&
        key.data() < records_.data() + records_.size()) {
      const auto record = static_cast<size_t>(key.data() - records_.data()) - kHeaderSize;
      if (record >= released + kReleaseStep) {
        map_.release(released, record - released);
        released = record;
      }
    }
    return visit(key, position, length);
  });
  if (release) {
    map_.release(0, records_.size());
  }
  return {};
}

}  // namespace larder
