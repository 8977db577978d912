// SPDX-License-Identifier: MIT
#include "larder/index_log.h"

#include <algorithm>
#include <ctime>

#include "larder/format.h"

namespace larder {

namespace {

// The record's time field: seconds since 1970, never read back.
uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

void IndexLog::open(Mapping map, std::string_view records, const IndexCheck& check,
                    size_t maxKeySize, std::string path) {
  close();
  map_ = std::move(map);
  records_ = records;
  runStart_ = check.runStart;
  sortedBytes_ = check.sortedBytes;
  runRecordSize_ = check.runRecordSize;
  recordSize_ = check.recordSize;
  whole_ = check.whole;
  maxKeySize_ = maxKeySize;
  path_ = std::move(path);
}

void IndexLog::close() {
  map_ = Mapping();
  records_ = {};
  appended_.clear();
  pending_.clear();
  runStart_ = 0;
  sortedBytes_ = 0;
  runRecordSize_ = 0;
  recordSize_ = 0;
  whole_ = true;
  damage_.reset();
  walks_ = 0;
  tailed_ = false;
  changes_ = KeyIndex();
  indexed_ = false;
  all_ = KeyIndex();
}

// The run was taken on the run record's word: the check of every record must
// also find that run there, set records of its size in key order, for the
// finds made so far to have been right.
Result<void> IndexLog::checkWholeLocked() {
  if (damage_) {
    return std::unexpected(*damage_);
  }
  if (whole_) {
    return {};
  }
  const IndexCheck check = checkIndex(records_, maxKeySize_);
  std::optional<size_t> at = check.damagedAt;
  std::string why = check.damage;
  if (!at && check.wholeBytes != records_.size()) {
    at = check.wholeBytes;
    why = "the records do not end where those after the announced run end";
  }
  if (!at && (check.runStart != runStart_ || check.sortedBytes < sortedBytes_ ||
              (check.runRecordSize != runRecordSize_ &&
               checkIndex(records_.substr(0, sortedBytes_), maxKeySize_).runRecordSize !=
                   runRecordSize_))) {
    at = std::min(check.sortedBytes, sortedBytes_);
    why = "the run of sorted records that the first record announces ends early";
  }
  if (at) {
    damage_ = fail(format("damaged index file %s at byte %zu: %s", path_.c_str(), *at,
                          why.c_str()),
                   ErrorCode::Damaged)
                  .error();
    return std::unexpected(*damage_);
  }
  whole_ = true;
  return {};
}

Result<std::optional<ValuePlace>> IndexLog::find(std::string_view key) {
  // A log whose records start with a sorted run of equal records, as one
  // written in one go does, is searched by halves in the run (announced by
  // its run record, or found by the check at open); the records after it are
  // walked. A walk costs about what a few dozen searches do: a command that
  // touches one or two keys walks, one that goes on to touch many
  // (apply-many) puts the records after the run into a table after a few
  // walks. A log without such a run is indexed whole.
  constexpr int kWalks = 8;
  std::lock_guard guard(mu_);
  if (damage_) {
    return std::unexpected(*damage_);
  }
  if (!indexed_ && !tailed_ && ++walks_ > kWalks) {
    if (runRecordSize_ != 0) {
      changes_ = KeyIndex();
      replayChanges(changes_, records_.substr(sortedBytes_), sortedBytes_);
      replayChanges(changes_, appended_, records_.size());
      replayChanges(changes_, pending_, records_.size() + appended_.size());
      tailed_ = true;
    } else if (auto indexed = indexAll(); !indexed) {
      return passOn(indexed);
    }
  }
  if (indexed_) {
    const ValuePlace* place = all_.find(key);
    return place != nullptr ? std::optional<ValuePlace>(*place) : std::nullopt;
  }
  if (tailed_) {
    if (const ValuePlace* place = changes_.find(key); place != nullptr) {
      return place->record != kGone ? std::optional<ValuePlace>(*place) : std::nullopt;
    }
    return searchRunChecked(key);
  }
  std::optional<ValuePlace> found;
  size_t walkFrom = 0;
  if (runRecordSize_ != 0) {
    auto inRun = searchRunChecked(key);
    if (!inRun) {
      return inRun;
    }
    found = *inRun;
    walkFrom = sortedBytes_;
  }
  found = findInIndex(records_.substr(walkFrom), key, walkFrom, found);
  found = findInIndex(appended_, key, records_.size(), found);
  return findInIndex(pending_, key, records_.size() + appended_.size(), found);
}

// A search that meets a record the run cannot hold checks every record: the
// damage is then reported, or the run was not what its record said and the
// check found another, which is searched instead.
Result<std::optional<ValuePlace>> IndexLog::searchRunChecked(std::string_view key) {
  const auto search = [&] {
    return searchRun(records_.substr(runStart_, sortedBytes_ - runStart_), runRecordSize_, key,
                     runStart_);
  };
  RunSearch found = search();
  if (!found.consistent) {
    if (auto checked = checkWholeLocked(); !checked) {
      return passOn(checked);
    }
    found = search();
    if (!found.consistent) {
      return fail(format("damaged index file %s: the sorted run does not search",
                         path_.c_str()),
                  ErrorCode::Damaged);
    }
  }
  return found.place;
}

Result<void> IndexLog::indexAll() {
  if (auto checked = checkWholeLocked(); !checked) {
    return checked;
  }
  if (!indexed_) {
    all_ = replayIndex(records_, maxKeySize_).index;
    replayMore(all_, appended_, records_.size());
    replayMore(all_, pending_, records_.size() + appended_.size());
    indexed_ = true;
  }
  return {};
}

void IndexLog::noteRecord(size_t size) {
  if (records_.empty() && appended_.empty() && pending_.empty() && recordSize_ == 0 &&
      whole_) {
    recordSize_ = size;  // the first record of an empty log
  } else if (size != recordSize_) {
    recordSize_ = 0;
  }
}

// The tables built so far follow every change, so that no find has to
// rebuild them.
void IndexLog::appendSet(std::string_view key, const ValuePlace& place) {
  noteRecord(kHeaderSize + key.size());
  appendRecord(pending_, kOpSet, place.position, place.length, now(), key);
  if (indexed_) {
    all_.put(key, place);
  }
  if (tailed_) {
    changes_.put(key, place);
  }
}

void IndexLog::appendDelete(std::string_view key) {
  noteRecord(kHeaderSize + key.size());
  if (indexed_) {
    all_.erase(key);
  }
  if (tailed_) {
    changes_.put(key, ValuePlace{0, 0, kGone});
  }
  appendRecord(pending_, kOpDelete, 0, 0, now(), key);
}

void IndexLog::written() {
  appended_ += pending_;  // the log must stay that of the file
  pending_.clear();
}

Result<uint64_t> IndexLog::liveBytes() {
  std::lock_guard guard(mu_);
  if (auto indexed = indexAll(); !indexed) {
    return passOn(indexed);
  }
  return all_.liveBytes(kHeaderSize);
}

}  // namespace larder
