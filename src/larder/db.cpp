#include "larder/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unordered_map>

#include "larder/format.h"
#include "larder/index_log.h"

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

// Bytes read per pread when every value is wanted: 100,000 values take a few
// dozen reads, and garbage between live values costs little.
constexpr size_t kReadWindow = size_t{256} << 10;

}  // namespace

bool isKeyNotFound(const Error& error) { return error.message == kKeyNotFound; }

Result<void> checkRange(const std::string& path, uint64_t pos, uint64_t size) {
  if (pos > kMaxFileSize || size > kMaxFileSize - pos) {
    return std::unexpected(systemError("write", path, EFBIG));
  }
  return {};
}

Result<std::shared_ptr<Db>> Db::Open(const std::string& path, const OpenConfig* config) {
  Registry& reg = registry();
  {
    std::shared_lock lookup(reg.mu);
    if (auto it = reg.open.find(path); it != reg.open.end()) {
      return it->second;
    }
  }
  std::unique_lock add(reg.mu);
  if (auto it = reg.open.find(path); it != reg.open.end()) {
    return it->second;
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
  struct stat st {};
  if (::stat(name_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return std::unexpected(systemError("stat", name_, errno));
    }
    if (const std::string parent = parentDir(name_); parent != ".") {
      if (auto made = makeDirs(parent, config.DirPerm); !made) {
        return made;
      }
    }
  }
  auto data = File::open(name_, O_RDWR | O_CREAT, config.FilePerm);
  if (!data) {
    return std::unexpected(data.error());
  }
  auto index = File::open(name_ + ".idx", O_RDWR | O_CREAT, config.FilePerm);
  if (!index) {
    return std::unexpected(index.error());
  }
  auto bytes = index->readAll();
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  if (bytes->size() >= kMaxFileSize) {  // record positions would not fit 32 bits
    return std::unexpected(systemError("read", index->path(), EFBIG));
  }
  Replayed state = replayIndex(*bytes);
  if (state.wholeBytes < bytes->size()) {
    // A torn tail: cut it off so that the next record appended starts on a
    // record boundary instead of inside the remains.
    if (auto cut = index->truncate(state.wholeBytes); !cut) {
      return cut;
    }
  }
  fv_ = std::move(*data);
  fk_ = std::move(*index);
  index_ = std::move(state.index);
  return {};
}

Result<void> Db::checkOpen() const {
  if (closed_) {
    return fail(format("larder: %s is closed", name_.c_str()));
  }
  return {};
}

Result<void> Db::Set(std::string_view key, std::string_view value) {
  std::unique_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return open;
  }
  if (key.size() > kMaxKeySize) {
    return fail(format("larder: key of %zu bytes is longer than %zu", key.size(), kMaxKeySize));
  }
  const Cmd* old = index_.find(key);
  Cmd cmd;
  cmd.Size = static_cast<uint32_t>(value.size());
  uint64_t valuePos = 0;
  if (old != nullptr && old->Size >= value.size()) {
    valuePos = old->Seek;
  } else {
    auto end = fv_.end();
    if (!end) {
      return std::unexpected(end.error());
    }
    valuePos = *end;
  }
  if (auto fits = checkRange(fv_.path(), valuePos, value.size()); !fits) {
    return fits;
  }
  uint64_t recordPos = 0;
  if (old != nullptr) {
    recordPos = old->KeySeek;  // same key, same record length
  } else {
    auto end = fk_.end();
    if (!end) {
      return std::unexpected(end.error());
    }
    recordPos = *end;
    if (auto fits = checkRange(fk_.path(), recordPos, kHeaderSize + key.size()); !fits) {
      return fits;
    }
  }
  if (auto written = fv_.writeAt(value, valuePos); !written) {
    return written;
  }
  cmd.Seek = static_cast<uint32_t>(valuePos);
  cmd.KeySeek = static_cast<uint32_t>(recordPos);
  std::string record;
  record.reserve(kHeaderSize + key.size());
  appendRecord(record, kOpSet, cmd.Seek, cmd.Size, now(), key);
  if (auto written = fk_.writeAt(record, recordPos); !written) {
    return written;
  }
  index_.put(key, cmd);
  return {};
}

Result<std::string> Db::Get(std::string_view key) {
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return std::unexpected(open.error());
  }
  const Cmd* cmd = index_.find(key);
  if (cmd == nullptr) {
    return fail(kKeyNotFound);
  }
  // A damaged index may claim any length: check it against the data file
  // before allocating, so it reads as "EOF" instead of exhausting memory.
  auto dataEnd = fv_.end();
  if (!dataEnd) {
    return std::unexpected(dataEnd.error());
  }
  if (uint64_t{cmd->Seek} + cmd->Size > *dataEnd) {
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
  return !closed_ && index_.find(key) != nullptr;
}

Result<void> Db::Delete(std::string_view key) {
  std::unique_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return open;
  }
  if (!index_.erase(key)) {
    return fail(kKeyNotFound);
  }
  auto end = fk_.end();
  if (!end) {
    return std::unexpected(end.error());
  }
  if (auto fits = checkRange(fk_.path(), *end, kHeaderSize + key.size()); !fits) {
    return fits;
  }
  std::string record;
  appendRecord(record, kOpDelete, 0, 0, now(), key);
  return fk_.writeAt(record, *end);
}

void Db::ensureSorted() {
  std::lock_guard guard(sortMu_);
  index_.sort();
}

Result<std::vector<std::string>> Db::Keys(std::optional<std::string_view> from, int64_t limit,
                                          int64_t offset, bool ascending) {
  if (from && from->size() > 1 && from->back() == '*') {
    return fail("larder: key prefix search is not supported");
  }
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return std::unexpected(open.error());
  }
  ensureSorted();
  const auto n = static_cast<int64_t>(index_.size());
  const int64_t x = from ? 1 : 0;
  int64_t f = 0;
  if (!from) {
    f = ascending ? 0 : n - 1;
  } else {
    const size_t i = index_.lowerBound(*from);
    f = i < index_.size() && index_.keyAt(i) == *from ? static_cast<int64_t>(i) : -1;
  }
  int64_t start = 0;
  int64_t end = 0;
  if (ascending) {
    start = f + offset + x;
    end = limit == 0 ? n - x : start + limit - 1;
  } else {
    start = f - offset - x;
    end = limit == 0 ? 0 : start - limit + 1;
  }
  end = std::clamp<int64_t>(end, 0, std::max<int64_t>(n - 1, 0));
  std::vector<std::string> result;
  if (start < 0 || start >= n) {
    return result;
  }
  if (ascending) {
    for (int64_t i = start; i <= end; ++i) {
      result.emplace_back(index_.keyAt(static_cast<size_t>(i)));
    }
  } else {
    for (int64_t i = start; i >= end; --i) {
      result.emplace_back(index_.keyAt(static_cast<size_t>(i)));
    }
  }
  return result;
}

size_t Db::Count() {
  std::shared_lock lock(mu_);
  return index_.size();
}

Result<void> Db::GetAll(const std::function<void(size_t, Result<std::string_view>)>& visit) {
  std::shared_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return open;
  }
  ensureSorted();
  struct Wanted {
    uint32_t seek;
    uint32_t size;
    uint32_t rank;
  };
  std::vector<Wanted> wanted(index_.size());
  for (size_t rank = 0; rank < wanted.size(); ++rank) {
    const Cmd* cmd = index_.find(index_.keyAt(rank));
    wanted[rank] = {cmd->Seek, cmd->Size, static_cast<uint32_t>(rank)};
  }
  // Values in file order, read a window at a time: one pread covers every value
  // that ends within kReadWindow of the window's first value. Keys stored in
  // ascending order have their values in file order already.
  auto bySeek = [](const Wanted& a, const Wanted& b) { return a.seek < b.seek; };
  if (!std::is_sorted(wanted.begin(), wanted.end(), bySeek)) {
    std::sort(wanted.begin(), wanted.end(), bySeek);
  }
  // Reads stop at the end of the data file, whatever lengths a damaged index
  // claims; values past it read as "EOF".
  auto dataEnd = fv_.end();
  if (!dataEnd) {
    return std::unexpected(dataEnd.error());
  }
  std::string buffer;
  for (size_t first = 0; first < wanted.size();) {
    const uint64_t start = wanted[first].seek;
    uint64_t stop = start + wanted[first].size;
    size_t last = first + 1;
    while (last < wanted.size() &&
           uint64_t{wanted[last].seek} + wanted[last].size - start <= kReadWindow) {
      stop = std::max(stop, uint64_t{wanted[last].seek} + wanted[last].size);
      ++last;
    }
    stop = std::min(stop, std::max(start, *dataEnd));
    buffer.resize(static_cast<size_t>(stop - start));
    auto got = fv_.readAt(buffer.data(), buffer.size(), start);
    if (!got) {
      return std::unexpected(got.error());
    }
    for (size_t i = first; i < last; ++i) {
      const uint64_t offset = wanted[i].seek - start;
      if (offset + wanted[i].size > *got) {
        visit(wanted[i].rank, fail("EOF"));
      } else {
        visit(wanted[i].rank, std::string_view(buffer).substr(offset, wanted[i].size));
      }
    }
    first = last;
  }
  return {};
}

Result<void> Db::Sync() {
  std::unique_lock lock(mu_);
  if (auto open = checkOpen(); !open) {
    return open;
  }
  if (auto synced = fv_.sync(); !synced) {
    return synced;
  }
  return fk_.sync();
}

Result<void> Db::Close() {
  std::unique_lock lock(mu_);
  if (closed_) {
    return {};
  }
  for (File* file : {&fk_, &fv_}) {
    if (file->isOpen()) {
      if (auto synced = file->sync(); !synced) {
        return synced;
      }
      if (auto done = file->close(); !done) {
        return done;
      }
    }
  }
  closed_ = true;
  Registry& reg = registry();
  std::unique_lock forget(reg.mu);
  if (auto it = reg.open.find(name_); it != reg.open.end() && it->second.get() == this) {
    reg.open.erase(it);
  }
  return {};
}

bool isOpen(const std::string& path) {
  Registry& reg = registry();
  std::shared_lock lookup(reg.mu);
  return reg.open.contains(path);
}

Result<void> DeleteFile(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  std::shared_ptr<Db> open;
  {
    Registry& reg = registry();
    std::unique_lock lookup(reg.mu);
    if (auto it = reg.open.find(path); it != reg.open.end()) {
      open = it->second;
    }
  }
  if (open) {
    if (auto closed = open->Close(); !closed) {
      return closed;
    }
  }
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(systemError("remove", path, errno));
  }
  const std::string index = path + ".idx";
  if (::unlink(index.c_str()) != 0) {
    return std::unexpected(systemError("remove", index, errno));
  }
  return {};
}

}  // namespace larder
