// SPDX-License-Identifier: MIT
#include "larder/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "larder/format.h"
#include "larder/index_record.h"
#include "larder/replace.h"

namespace larder {

namespace {

// Steps of 6 to 12% in the size of a database, eight per doubling (the three
// bits after the leading one): whether it is worth compacting is looked at
// whenever the files have crossed into another step since the open, so a
// writer that touches one key pays for it once per step of growth. Integer
// arithmetic keeps the math library out of the process, whose loading cost
// every command a tenth of a millisecond.
int sizeStep(uint64_t bytes) {
  if (bytes == 0) {
    return 0;
  }
  const int octave = std::bit_width(bytes) - 1;
  const uint64_t eighths = octave >= 3 ? bytes >> (octave - 3) : bytes << (3 - octave);
  return octave * 8 + static_cast<int>(eighths & 7);
}

}  // namespace

Result<void> checkRange(const std::string& path, uint64_t pos, uint64_t size) {
  if (pos > kMaxFileSize || size > kMaxFileSize - pos) {
    return std::unexpected(systemError("write", path, EFBIG));
  }
  return {};
}

Result<std::shared_ptr<Db>> Db::Open(FileSystem& files, const std::string& path,
                                     const OpenConfig* config) {
  const bool reading = config != nullptr && config->ReadOnly;
  // A reader may share a writer's Db; a writer may not get a reader's.
  auto already = [&](const std::shared_ptr<Db>& db) -> Result<std::shared_ptr<Db>> {
    if (db->readOnly_ && !reading) {
      return fail(format("larder: %s is open for reading only", path.c_str()));
    }
    return db;
  };
  if (auto it = files.databases_.find(path); it != files.databases_.end()) {
    return already(it->second);
  }
  OpenConfig settings = config != nullptr ? *config : OpenConfig{};
  settings.FilePerm = settings.FilePerm != 0 ? settings.FilePerm : 0666;
  settings.DirPerm = settings.DirPerm != 0 ? settings.DirPerm : 0777;
  if (settings.Mode == 2) {
    return fail("larder: store mode 2 is not supported");
  }
  if (settings.SyncSeconds > 0) {
    return fail("larder: background flushing is not supported");
  }
  std::shared_ptr<Db> db(new Db(files, path));
  std::unique_lock loading(db->mu_);
  if (auto loaded = db->load(settings); !loaded) {
    return passOn(loaded);
  }
  files.databases_.emplace(path, db);
  return db;
}

Result<void> Db::load(const OpenConfig& config) {
  readOnly_ = config.ReadOnly;
  maxKeySize_ = config.MaxKeySize != 0 ? config.MaxKeySize : kMaxKeySize;
  filePerm_ = config.FilePerm;
  if (auto opened = openFiles(config); !opened) {
    return opened;
  }
  if (!indexFile_.isOpen()) {
    return {};  // a reader of a database that does not exist yet
  }
  auto size = indexFile_.size();
  if (!size) {
    return passOn(size);
  }
  if (*size >= kMaxFileSize) {  // record positions would not fit 32 bits
    return std::unexpected(systemError("read", indexFile_.path(), EFBIG));
  }
  auto mapped = indexFile_.map(static_cast<size_t>(*size));
  if (!mapped) {
    return passOn(mapped);
  }
  // Only what an open needs is checked here: the records after the sorted
  // run a run record announces (where one interrupted append can have left a
  // torn tail), or every record of a log without one. What was left
  // unchecked is checked by the first find that meets a record the run
  // cannot hold, and by everything that reads every key (IndexLog).
  const std::string_view bytes = mapped->bytes();
  const IndexCheck state = checkIndexTail(bytes, maxKeySize_);
  if (state.damagedAt) {
    return fail(format("damaged index file %s at byte %zu: %s", indexFile_.path().c_str(),
                       *state.damagedAt, state.damage.c_str()),
                ErrorCode::Damaged);
  }
  if (state.wholeBytes < bytes.size() && !readOnly_) {
    // A torn tail: the next record must start on a record boundary. The
    // mapping's bytes past the cut are never looked at again.
    if (auto cut = indexFile_.truncate(state.wholeBytes); !cut) {
      return cut;
    }
  }
  auto dataSize = dataFile_.size();
  if (!dataSize) {
    return passOn(dataSize);
  }
  dataEnd_ = *dataSize;
  indexEnd_ = state.wholeBytes;
  log_.open(std::move(*mapped), bytes.substr(0, state.wholeBytes), state, maxKeySize_,
            indexFile_.path());
  openSizeStep_ = sizeStep(dataEnd_ + indexEnd_);
  return {};
}

// Opens both files. One of them missing while the other holds bytes is damage
// (a lost index would read as an empty database, and every container would
// look unstored); both missing is a database not yet written.
Result<void> Db::openFiles(const OpenConfig& config) {
  const std::string indexPath = name_ + ".idx";
  auto dataThere = exists(files_, name_);
  auto indexThere = exists(files_, indexPath);
  if (!dataThere || !indexThere) {
    return !dataThere ? passOn(dataThere) : passOn(indexThere);
  }
  const int mode = readOnly_ ? O_RDONLY : O_RDWR;
  if (*dataThere != *indexThere) {
    const std::string& present = *dataThere ? name_ : indexPath;
    auto file = File::openOwn(files_, present, O_RDONLY, 0);
    if (!file) {
      return passOn(file);
    }
    auto size = file->size();
    if (!size) {
      return passOn(size);
    }
    if (*size > 0) {
      return fail(format("damaged database %s: %s is missing while %s holds %ju bytes",
                         name_.c_str(), (*dataThere ? indexPath : name_).c_str(),
                         present.c_str(), static_cast<uintmax_t>(*size)));
    }
  }
  if (readOnly_ && !(*dataThere && *indexThere)) {
    return {};
  }
  if (!*dataThere) {
    if (const std::string parent = parentDir(name_); parent != ".") {
      if (auto made = makeDirs(files_, parent, config.DirPerm); !made) {
        return made;
      }
    }
  }
  auto data = File::openOwn(files_, name_, mode | (readOnly_ ? 0 : O_CREAT), config.FilePerm);
  if (!data) {
    return passOn(data);
  }
  auto index = File::openOwn(files_, indexPath, mode | (readOnly_ ? 0 : O_CREAT), config.FilePerm);
  if (!index) {
    return passOn(index);
  }
  if (data->created() || index->created()) {
    // The names must be on disk before any record relies on them: an index
    // found without its data file is damage.
    if (auto synced = syncDir(files_, parentDir(name_)); !synced) {
      return synced;
    }
  }
  dataFile_ = std::move(*data);
  indexFile_ = std::move(*index);
  return {};
}

Result<void> Db::checkOpen() const {
  if (closed_) {
    return fail(format("larder: %s is closed", name_.c_str()));
  }
  return {};
}

Result<void> Db::checkWritable() const {
  if (auto open = checkOpen(); !open) {
    return open;
  }
  if (readOnly_) {
    return fail(format("larder: %s is open for reading only", name_.c_str()));
  }
  return {};
}

Result<void> Db::Set(std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  if (auto writable = checkWritable(); !writable) {
    return writable;
  }
  if (key.size() > maxKeySize_) {
    return fail(format("larder: key of %zu bytes is longer than %zu", key.size(), maxKeySize_));
  }
  const uint64_t recordPos = log_.end();
  if (auto fits = checkRange(dataFile_.path(), dataEnd_, value.size()); !fits) {
    return fits;
  }
  if (auto fits = checkRange(indexFile_.path(), recordPos, kHeaderSize + key.size()); !fits) {
    return fits;
  }
  // Never over the old value: a write torn by a power cut would leave the
  // key with neither. The old bytes stay dead until the next compaction.
  if (auto written = dataFile_.writeAt(value, dataEnd_); !written) {
    return written;
  }
  log_.appendSet(key, ValuePlace{static_cast<uint32_t>(dataEnd_),
                                 static_cast<uint32_t>(value.size()),
                                 static_cast<uint32_t>(recordPos)});
  dataEnd_ += value.size();
  dataDirty_ = true;
  return {};
}

Result<std::string> Db::Get(std::string_view key) {
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return passOn(open);
  }
  auto found = log_.find(key);
  if (!found) {
    return passOn(found);
  }
  const std::optional<ValuePlace>& place = *found;
  if (!place) {
    return fail(kKeyNotFound, ErrorCode::KeyNotFound);
  }
  // A damaged index may claim any length: check it against the data file
  // before allocating, so it reads as "EOF" instead of exhausting memory.
  if (uint64_t{place->position} + place->length > dataEnd_) {
    return fail("EOF");
  }
  std::string value(place->length, '\0');
  auto got = dataFile_.readAt(value.data(), value.size(), place->position);
  if (!got) {
    return passOn(got);
  }
  if (*got < value.size()) {
    return fail("EOF");
  }
  return value;
}

Result<bool> Db::contains(std::string_view key) {
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return passOn(open);
  }
  auto found = log_.find(key);
  if (!found) {
    return passOn(found);
  }
  return found->has_value();
}

Result<void> Db::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  if (auto writable = checkWritable(); !writable) {
    return writable;
  }
  auto found = log_.find(key);
  if (!found) {
    return passOn(found);
  }
  if (!*found) {
    return fail(kKeyNotFound, ErrorCode::KeyNotFound);
  }
  if (auto fits = checkRange(indexFile_.path(), log_.end(), kHeaderSize + key.size()); !fits) {
    return fits;
  }
  log_.appendDelete(key);
  return {};
}

Result<void> Db::forEach(
    const std::function<bool(std::string_view, Result<std::string_view>)>& visit, Pages pages) {
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return open;
  }
  return visitAll(visit, pages);
}

Result<void> Db::visitAll(
    const std::function<bool(std::string_view, Result<std::string_view>)>& visit, Pages pages) {
  std::string_view data;
  {
    std::lock_guard guard(dataMapMu_);
    // The data file only grows under the exclusive lock, so a mapping made
    // under the shared one covers every value for as long as it is held.
    if (dataFile_.isOpen() && dataMap_.bytes().size() < dataEnd_) {
      auto mapped = dataFile_.map(static_cast<size_t>(dataEnd_));
      if (!mapped) {
        return passOn(mapped);
      }
      dataMap_ = std::move(*mapped);
    }
    data = dataMap_.bytes().substr(0, static_cast<size_t>(dataEnd_));
  }
  // Pages::Release: the pages of the values are given back as the walk moves
  // on and at its end (the log does the same with its records). A database
  // written in one go has its values in key order, so the walk moves forward
  // through them.
  constexpr size_t kReleaseStep = size_t{512} << 10;
  constexpr size_t kPrefetchAhead = 4096;
  const bool release = pages == Pages::Release;
  size_t dataReleased = 0;
  // Values past the end of the data file, whatever lengths a damaged index
  // claims, read as "EOF".
  auto walked = log_.forEachLive([&](std::string_view key, uint32_t position, uint32_t length) {
    if (uint64_t{position} + length > data.size()) {
      return visit(key, fail("EOF"));
    }
    // Values lie in file order in a database written in one go: the ones a
    // few pages on are asked for now, so that the walk does not stall at
    // every page it enters.
    if (!data.empty()) {
      __builtin_prefetch(data.data() + std::min<size_t>(position + kPrefetchAhead, data.size() - 1));
    }
    if (release && position >= dataReleased + kReleaseStep) {
      dataMap_.release(dataReleased, position - dataReleased);
      dataReleased = position;
    }
    return visit(key, data.substr(position, length));
  }, pages);
  if (release) {
    dataMap_.release(0, data.size());
  }
  return walked;
}

Result<void> Db::sync() {
  std::unique_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return open;
  }
  return syncLocked();
}

Result<void> Db::syncLocked() {
  if (readOnly_) {
    return {};
  }
  // The values first: a record must never reach the disk before the bytes
  // it points at.
  if (dataDirty_) {
    if (auto synced = dataFile_.sync(); !synced) {
      return synced;
    }
    dataDirty_ = false;
  }
  const std::string_view pending = log_.pending();
  if (pending.empty()) {
    return {};
  }
  // All records in one append: a power cut leaves whole records, each
  // pointing at synced values, and at most a torn start of one more.
  if (auto written = indexFile_.writeAt(pending, indexEnd_); !written) {
    (void)indexFile_.truncate(indexEnd_);  // no record of a failed change may stay
    return written;
  }
  indexEnd_ += pending.size();
  log_.written();
  return indexFile_.sync();
}

// Compaction rewrites the whole database, so it waits until the dead bytes
// outweigh the live ones, and skips small files, where a few dead values cost
// nothing; a database is then rewritten after about as many changes as it
// has keys, which keeps the cost per change constant. It is also due when the
// records that an open walks (those after the announced run, which every find
// walks too, or all of them in an index without a run record, as an earlier
// build wrote it) pass kMaxWalkedBytes and the rewrite would make them one
// announced run (all records of one size): so a command that needs one key
// never walks more than that, whatever the size of the database, and pays for
// a rewrite once in that many records.
bool Db::worthCompacting() {
  constexpr uint64_t kMinDeadBytes = uint64_t{64} << 10;
  constexpr uint64_t kMaxWalkedBytes = uint64_t{256} << 10;
  if (log_.oneRecordSize() && log_.walkedAtOpen() > kMaxWalkedBytes) {
    return true;
  }
  const uint64_t all = dataEnd_ + indexEnd_;
  if (!log_.hasAllKeys() && (all < kMinDeadBytes || sizeStep(all) == openSizeStep_)) {
    return false;
  }
  // A damaged log is never rewritten: the next command that reads it all
  // reports the damage.
  const Result<uint64_t> live = log_.liveBytes();
  return live && all > 2 * *live && all - *live >= kMinDeadBytes;
}

Result<void> Db::compactLocked() {
  // In key order, so that a later walk over every value reads the data file
  // from start to end, and the new index is one sorted run. A value that
  // cannot be read is never dropped: its error ends the compaction.
  return replaceForCompaction(files_, name_, [this](const ContentSink& add) -> Result<void> {
    Result<void> added;
    auto visited = visitAll(
        [&](std::string_view key, Result<std::string_view> value) {
          added = value ? add(key, *value) : passOn(value);
          return added.has_value();
        },
        Pages::Release);
    return visited ? added : visited;
  }, filePerm_);
}

Result<void> Db::Close() {
  std::unique_lock lock(mu_);
  if (closed_) {
    return {};
  }
  auto result = syncLocked();
  if (result && !readOnly_ && dataFile_.isOpen() && worthCompacting()) {
    // Everything is durable already; a failed compaction changes nothing.
    (void)compactLocked();
  }
  // Closed and forgotten whatever happened: a Db left open on the file
  // system after a failed sync would make every later open there reuse it,
  // and replace refuse the path as open.
  for (File* file : {&indexFile_, &dataFile_}) {
    if (auto done = file->close(); !done && result) {
      result = done;
    }
  }
  log_.close();
  dataMap_ = Mapping();
  closed_ = true;
  if (auto it = files_.databases_.find(name_);
      it != files_.databases_.end() && it->second.get() == this) {
    files_.databases_.erase(it);  // the caller's reference keeps this Db alive
  }
  return result;
}

}  // namespace larder
