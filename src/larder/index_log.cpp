// SPDX-License-Identifier: MIT
#include "larder/index_log.h"

#include <ctime>

#include "larder/format.h"

namespace larder {

namespace {

// The record's time field: seconds since 1970, never read back.
uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

void IndexLog::open(Mapping map, std::string_view records, const IndexCheck& check,
                    size_t maxKeySize) {
  close();
  map_ = std::move(map);
  records_ = records;
  sortedBytes_ = check.sortedBytes;
  runRecordSize_ = check.runRecordSize;
  maxKeySize_ = maxKeySize;
}

void IndexLog::close() {
  map_ = Mapping();
  records_ = {};
  appended_.clear();
  pending_.clear();
  sortedBytes_ = 0;
  runRecordSize_ = 0;
  walks_ = 0;
  tailed_ = false;
  changes_ = KeyIndex();
  indexed_ = false;
  all_ = KeyIndex();
}

std::optional<ValuePlace> IndexLog::find(std::string_view key) {
  // A log whose records start with a sorted run of equal records, as one
  // written in one go does, is searched by halves in the run (found by the
  // check at open); the records after it are walked. A walk costs about what
  // a few dozen searches do: a command that touches one or two keys walks, one
  // that goes on to touch many (apply-many) puts the records after the run
  // into a table after a few walks. A log without such a run is indexed whole.
  constexpr int kWalks = 8;
  std::lock_guard guard(mu_);
  if (!indexed_ && !tailed_ && ++walks_ > kWalks) {
    if (runRecordSize_ != 0) {
      changes_ = KeyIndex();
      replayChanges(changes_, records_.substr(sortedBytes_), sortedBytes_);
      replayChanges(changes_, appended_, records_.size());
      replayChanges(changes_, pending_, records_.size() + appended_.size());
      tailed_ = true;
    } else {
      indexAll();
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
    return searchRun(records_.substr(0, sortedBytes_), runRecordSize_, key);
  }
  std::optional<ValuePlace> found;
  size_t walkFrom = 0;
  if (runRecordSize_ != 0) {
    walkFrom = sortedBytes_;
    found = searchRun(records_.substr(0, walkFrom), runRecordSize_, key);
  }
  found = findInIndex(records_.substr(walkFrom), key, walkFrom, found);
  found = findInIndex(appended_, key, records_.size(), found);
  return findInIndex(pending_, key, records_.size() + appended_.size(), found);
}

void IndexLog::indexAll() {
  if (!indexed_) {
    all_ = replayIndex(records_, maxKeySize_).index;
    replayMore(all_, appended_, records_.size());
    replayMore(all_, pending_, records_.size() + appended_.size());
    indexed_ = true;
  }
}

// The tables built so far follow every change, so that no find has to
// rebuild them.
void IndexLog::appendSet(std::string_view key, const ValuePlace& place) {
  appendRecord(pending_, kOpSet, place.position, place.length, now(), key);
  if (indexed_) {
    all_.put(key, place);
  }
  if (tailed_) {
    changes_.put(key, place);
  }
}

void IndexLog::appendDelete(std::string_view key) {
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

uint64_t IndexLog::liveBytes() {
  std::lock_guard guard(mu_);
  indexAll();
  return all_.liveBytes(kHeaderSize);
}

}  // namespace larder
