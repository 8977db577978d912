#include "larder/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <ctime>
#include <unordered_map>

#include "larder/format.h"
#include "larder/index_log.h"
#include "larder/replace.h"

namespace larder {

namespace {

// The open databases of this process, by path string (compared exactly).
struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Db>> open;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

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

Result<std::shared_ptr<Db>> Db::Open(const std::string& path, const OpenConfig* config) {
  Registry& reg = registry();
  const bool reading = config != nullptr && config->ReadOnly;
  // A reader may share a writer's Db; a writer may not get a reader's.
  auto already = [&](const std::shared_ptr<Db>& db) -> Result<std::shared_ptr<Db>> {
    if (db->readOnly_ && !reading) {
      return fail(format("larder: %s is open for reading only", path.c_str()));
    }
    return db;
  };
  {
    std::shared_lock lookup(reg.mu);
    if (auto it = reg.open.find(path); it != reg.open.end()) {
      return already(it->second);
    }
  }
  std::unique_lock add(reg.mu);
  if (auto it = reg.open.find(path); it != reg.open.end()) {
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
  std::shared_ptr<Db> db(new Db(path));
  std::unique_lock loading(db->mu_);
  if (auto loaded = db->load(settings); !loaded) {
    return std::unexpected(loaded.error());
  }
  reg.open.emplace(path, db);
  return db;
}

Result<void> Db::load(const OpenConfig& config) {
  readOnly_ = config.ReadOnly;
  maxKeySize_ = config.MaxKeySize != 0 ? config.MaxKeySize : kMaxKeySize;
  filePerm_ = config.FilePerm;
  if (auto opened = openFiles(config); !opened) {
    return opened;
  }
  if (!fk_.isOpen()) {
    return {};  // a reader of a database that does not exist yet
  }
  auto size = fk_.size();
  if (!size) {
    return std::unexpected(size.error());
  }
  if (*size >= kMaxFileSize) {  // record positions would not fit 32 bits
    return std::unexpected(systemError("read", fk_.path(), EFBIG));
  }
  auto mapped = fk_.map(static_cast<size_t>(*size));
  if (!mapped) {
    return std::unexpected(mapped.error());
  }
  const std::string_view bytes = mapped->bytes();
  Replayed state = checkIndex(bytes, maxKeySize_);
  if (state.damagedAt) {
    return fail(format("damaged index file %s at byte %zu: %s", fk_.path().c_str(),
                       *state.damagedAt, state.damage.c_str()));
  }
  if (state.wholeBytes < bytes.size() && !readOnly_) {
    // A torn tail: the next record must start on a record boundary. The
    // mapping's bytes past the cut are never looked at again.
    if (auto cut = fk_.truncate(state.wholeBytes); !cut) {
      return cut;
    }
  }
  auto dataSize = fv_.size();
  if (!dataSize) {
    return std::unexpected(dataSize.error());
  }
  dataEnd_ = *dataSize;
  indexEnd_ = state.wholeBytes;
  indexMap_ = std::move(*mapped);
  opened_ = indexMap_.bytes().substr(0, state.wholeBytes);
  sortedBytes_ = state.sortedBytes;
  runRecordSize_ = state.runRecordSize;
  openSizeStep_ = sizeStep(dataEnd_ + indexEnd_);
  return {};
}

// Opens both files. One of them missing while the other holds bytes is damage
// (a lost index would read as an empty database, and every container would
// look unstored); both missing is a database not yet written.
Result<void> Db::openFiles(const OpenConfig& config) {
  const std::string indexPath = name_ + ".idx";
  auto dataThere = exists(name_);
  auto indexThere = exists(indexPath);
  if (!dataThere || !indexThere) {
    return std::unexpected(!dataThere ? dataThere.error() : indexThere.error());
  }
  const int mode = readOnly_ ? O_RDONLY : O_RDWR;
  if (*dataThere != *indexThere) {
    const std::string& present = *dataThere ? name_ : indexPath;
    auto file = File::openOwn(present, O_RDONLY, 0);
    if (!file) {
      return std::unexpected(file.error());
    }
    auto size = file->size();
    if (!size) {
      return std::unexpected(size.error());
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
      if (auto made = makeDirs(parent, config.DirPerm); !made) {
        return made;
      }
    }
  }
  auto data = File::openOwn(name_, mode | (readOnly_ ? 0 : O_CREAT), config.FilePerm);
  if (!data) {
    return std::unexpected(data.error());
  }
  auto index = File::openOwn(indexPath, mode | (readOnly_ ? 0 : O_CREAT), config.FilePerm);
  if (!index) {
    return std::unexpected(index.error());
  }
  if (data->created() || index->created()) {
    // The names must be on disk before any record relies on them: an index
    // found without its data file is damage.
    if (auto synced = syncDir(parentDir(name_)); !synced) {
      return synced;
    }
  }
  fv_ = std::move(*data);
  fk_ = std::move(*index);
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
  const uint64_t recordPos = indexEnd_ + pending_.size();
  if (auto fits = checkRange(fv_.path(), dataEnd_, value.size()); !fits) {
    return fits;
  }
  if (auto fits = checkRange(fk_.path(), recordPos, kHeaderSize + key.size()); !fits) {
    return fits;
  }
  // Never over the old value: a write torn by a power cut would leave the
  // key with neither. The old bytes stay dead until the next compaction.
  if (auto written = fv_.writeAt(value, dataEnd_); !written) {
    return written;
  }
  const Cmd cmd{static_cast<uint32_t>(dataEnd_), static_cast<uint32_t>(value.size()),
                static_cast<uint32_t>(recordPos)};
  dataEnd_ += value.size();
  dataDirty_ = true;
  appendRecord(pending_, kOpSet, cmd.Seek, cmd.Size, now(), key);
  if (indexed_) {
    index_.put(key, cmd);
  }
  if (tailed_) {
    changes_.put(key, cmd);
  }
  return {};
}

Result<std::string> Db::Get(std::string_view key) {
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return std::unexpected(open.error());
  }
  const std::optional<Cmd> cmd = lookup(key);
  if (!cmd) {
    return fail(kKeyNotFound, ErrorCode::KeyNotFound);
  }
  // A damaged index may claim any length: check it against the data file
  // before allocating, so it reads as "EOF" instead of exhausting memory.
  if (uint64_t{cmd->Seek} + cmd->Size > dataEnd_) {
    return fail("EOF");
  }
  std::string value(cmd->Size, '\0');
  auto got = fv_.readAt(value.data(), value.size(), cmd->Seek);
  if (!got) {
    return std::unexpected(got.error());
  }
  if (*got < value.size()) {
    return fail("EOF");
  }
  return value;
}

bool Db::Has(std::string_view key) {
  std::shared_lock lock(mu_);
  return !closed_ && lookup(key).has_value();
}

Result<void> Db::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  if (auto writable = checkWritable(); !writable) {
    return writable;
  }
  if (!lookup(key)) {
    return fail(kKeyNotFound, ErrorCode::KeyNotFound);
  }
  if (auto fits = checkRange(fk_.path(), indexEnd_ + pending_.size(), kHeaderSize + key.size());
      !fits) {
    return fits;
  }
  if (indexed_) {
    index_.erase(key);
  }
  if (tailed_) {
    changes_.put(key, Cmd{0, 0, kGone});
  }
  appendRecord(pending_, kOpDelete, 0, 0, now(), key);
  return {};
}

std::optional<Cmd> Db::lookup(std::string_view key) {
  // A database whose records start with a sorted run of equal records, as
  // one written in one go does, is searched by halves in the run (found by the
  // check at open); the records after it are walked. A walk costs about what
  // a few dozen searches do: a command that touches one or two keys walks, one
  // that goes on to touch many (apply-many) puts the records after the run
  // into a table after a few walks. A database without such a run is indexed
  // whole.
  constexpr int kWalks = 8;
  std::lock_guard guard(lazyMu_);  // readers share the lock, not the tables
  if (!indexed_ && !tailed_ && ++walks_ > kWalks) {
    if (runRecordSize_ != 0) {
      changes_ = KeyIndex();
      replayChanges(changes_, opened_.substr(sortedBytes_), sortedBytes_);
      replayChanges(changes_, appended_, opened_.size());
      replayChanges(changes_, pending_, indexEnd_);
      tailed_ = true;
    } else {
      buildIndex();
    }
  }
  if (indexed_) {
    const Cmd* cmd = index_.find(key);
    return cmd != nullptr ? std::optional<Cmd>(*cmd) : std::nullopt;
  }
  if (tailed_) {
    if (const Cmd* cmd = changes_.find(key); cmd != nullptr) {
      return cmd->KeySeek != kGone ? std::optional<Cmd>(*cmd) : std::nullopt;
    }
    return searchRun(opened_.substr(0, sortedBytes_), runRecordSize_, key);
  }
  std::optional<Cmd> found;
  size_t walkFrom = 0;
  if (runRecordSize_ != 0) {
    walkFrom = sortedBytes_;
    found = searchRun(opened_.substr(0, walkFrom), runRecordSize_, key);
  }
  found = findInIndex(opened_.substr(walkFrom), key, walkFrom, found);
  found = findInIndex(appended_, key, opened_.size(), found);
  return findInIndex(pending_, key, indexEnd_, found);
}

void Db::ensureIndexed() {
  std::lock_guard guard(lazyMu_);
  buildIndex();
}

void Db::buildIndex() {
  if (!indexed_) {
    index_ = replayIndex(opened_, maxKeySize_).index;
    replayMore(index_, appended_, opened_.size());
    replayMore(index_, pending_, indexEnd_);
    indexed_ = true;
  }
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
    std::lock_guard guard(lazyMu_);
    // The data file only grows under the exclusive lock, so a mapping made
    // under the shared one covers every value for as long as it is held.
    if (fv_.isOpen() && dataMap_.bytes().size() < dataEnd_) {
      auto mapped = fv_.map(static_cast<size_t>(dataEnd_));
      if (!mapped) {
        return std::unexpected(mapped.error());
      }
      dataMap_ = std::move(*mapped);
    }
    data = dataMap_.bytes().substr(0, static_cast<size_t>(dataEnd_));
  }
  // Pages::Release: the pages of the index and the values are given back as
  // the walk moves on and at its end. A database written in one go has its
  // records and values in key order, so the walk moves forward through both.
  constexpr size_t kReleaseStep = size_t{512} << 10;
  constexpr size_t kPrefetchAhead = 4096;
  const bool release = pages == Pages::Release;
  size_t dataReleased = 0;
  size_t indexReleased = 0;
  // Values past the end of the data file, whatever lengths a damaged index
  // claims, read as "EOF".
  const std::string_view log[] = {opened_, appended_, pending_};
  visitLive(log, sortedBytes_, [&](std::string_view key, uint32_t position, uint32_t length) {
    if (release && key.data() >= opened_.data() && key.data() < opened_.data() + opened_.size()) {
      const auto record = static_cast<size_t>(key.data() - opened_.data()) - kHeaderSize;
      if (record >= indexReleased + kReleaseStep) {
        indexMap_.release(indexReleased, record - indexReleased);
        indexReleased = record;
      }
    }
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
  });
  if (release) {
    dataMap_.release(0, data.size());
    indexMap_.release(0, opened_.size());
  }
  return {};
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
    if (auto synced = fv_.sync(); !synced) {
      return synced;
    }
    dataDirty_ = false;
  }
  if (pending_.empty()) {
    return {};
  }
  // All records in one append: a power cut leaves whole records, each
  // pointing at synced values, and at most a torn start of one more.
  if (auto written = fk_.writeAt(pending_, indexEnd_); !written) {
    (void)fk_.truncate(indexEnd_);  // no record of a failed change may stay
    return written;
  }
  indexEnd_ += pending_.size();
  appended_ += pending_;  // the log must stay that of the file
  pending_.clear();
  return fk_.sync();
}

// Compaction rewrites the whole database, so it waits until the dead bytes
// outweigh the live ones, and skips small files, where a few dead values cost
// nothing; a database is then rewritten after about as many changes as it
// has keys, which keeps the cost per change constant.
bool Db::worthCompacting() {
  constexpr uint64_t kMinDeadBytes = uint64_t{64} << 10;
  const uint64_t all = dataEnd_ + indexEnd_;
  if (!indexed_ && (all < kMinDeadBytes || sizeStep(all) == openSizeStep_)) {
    return false;
  }
  ensureIndexed();
  const uint64_t live = index_.liveBytes(kHeaderSize);
  return all > 2 * live && all - live >= kMinDeadBytes;
}

Result<void> Db::compactLocked() {
  // In key order, so that a later walk over every value reads the data file
  // from start to end, and the new index is one sorted run. A value that
  // cannot be read is never dropped: its error ends the compaction.
  return rewrite(name_, [this](const ContentSink& add) -> Result<void> {
    Result<void> added;
    auto visited = visitAll(
        [&](std::string_view key, Result<std::string_view> value) {
          added = value ? add(key, *value) : std::unexpected(value.error());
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
  if (result && !readOnly_ && fv_.isOpen() && worthCompacting()) {
    // Everything is durable already; a failed compaction changes nothing.
    (void)compactLocked();
  }
  // Closed and forgotten whatever happened: a Db left registered after a
  // failed sync would make every later open in this process reuse it, and
  // replace refuse the path as open.
  for (File* file : {&fk_, &fv_}) {
    if (auto done = file->close(); !done && result) {
      result = done;
    }
  }
  indexMap_ = Mapping();
  dataMap_ = Mapping();
  opened_ = {};
  closed_ = true;
  Registry& reg = registry();
  std::unique_lock forget(reg.mu);
  if (auto it = reg.open.find(name_); it != reg.open.end() && it->second.get() == this) {
    reg.open.erase(it);
  }
  return result;
}

bool isOpen(const std::string& path) {
  Registry& reg = registry();
  std::shared_lock lookup(reg.mu);
  return reg.open.contains(path);
}

}  // namespace larder
