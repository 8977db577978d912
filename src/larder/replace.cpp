#include "larder/replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "larder/format.h"
#include "larder/index_log.h"

namespace larder {

namespace {

void (*stepHook)(int) = nullptr;

void step(int number) {
  if (stepHook != nullptr) {
    stepHook(number);
  }
}

// Appends the values at the end of the data file, durably; gives where the
// first one starts.
Result<uint64_t> appendValues(const std::string& path, const std::string& values, mode_t perm) {
  auto data = File::open(path, O_RDWR | O_CREAT, perm);
  if (!data) {
    return std::unexpected(data.error());
  }
  auto end = data->end();
  if (!end) {
    return std::unexpected(end.error());
  }
  if (auto fits = checkRange(path, *end, values.size()); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto written = data->writeAt(values, *end); !written) {
    return std::unexpected(written.error());
  }
  step(1);
  if (auto synced = data->sync(); !synced) {
    return std::unexpected(synced.error());
  }
  step(2);
  if (auto closed = data->close(); !closed) {
    return std::unexpected(closed.error());
  }
  return *end;
}

// Writes bytes to a new file at path and syncs it. firstStep is reported after
// the write, firstStep + 1 after the sync.
Result<void> writeDurably(const std::string& path, const std::string& bytes, mode_t perm,
                          int firstStep) {
  auto file = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->writeAt(bytes, 0); !written) {
    return written;
  }
  step(firstStep);
  if (auto synced = file->sync(); !synced) {
    return synced;
  }
  step(firstStep + 1);
  return file->close();
}

// Makes the database hold contents, their values stored back to back from
// `base` in the data file: a complete new index is written beside the old one
// and renamed over it. Before the rename every reader sees the old content,
// after it the new. Reports firstStep to firstStep + 3 (index written,
// synced, renamed, directory synced).
Result<void> switchIndex(const std::string& path, const Contents::Layout& contents, uint64_t base,
                         mode_t perm, int firstStep) {
  const std::string indexPath = path + ".idx";
  std::string index;
  index.reserve(contents.items.size() * kHeaderSize + contents.keys.size());
  const auto time = static_cast<uint32_t>(std::time(nullptr));
  uint64_t position = base;
  size_t keyAt = 0;
  for (const Contents::Item& item : contents.items) {
    appendRecord(index, kOpSet, static_cast<uint32_t>(position), item.valueSize, time,
                 contents.keys.substr(keyAt, item.keySize));
    position += item.valueSize;
    keyAt += item.keySize;
  }
  // A leftover temporary file of an earlier crash is simply overwritten.
  const std::string temporary = indexPath + ".tmp";
  if (auto written = writeDurably(temporary, index, perm, firstStep); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), indexPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(systemError("rename", temporary + " " + indexPath, err));
  }
  step(firstStep + 2);
  if (auto synced = syncDir(parentDir(path)); !synced) {
    return synced;
  }
  step(firstStep + 3);
  return {};
}

// After a switch the bytes before the new values are dead. When the new
// values fit there, they are copied to the start of the data file, a second
// index switches to that copy, and the file is cut after it: so the data file
// does not grow with every replacement. Each step leaves a database that holds
// exactly the new content, since the copy is only written over dead bytes and
// only referenced once it is on disk.
Result<void> compactIntoDeadStart(const std::string& path, const Contents::Layout& contents,
                                  uint64_t appendedAt, mode_t perm) {
  const std::string_view values = contents.values;
  if (values.empty() || values.size() > appendedAt) {
    return {};
  }
  auto data = File::open(path, O_RDWR, perm);
  if (!data) {
    return std::unexpected(data.error());
  }
  if (auto written = data->writeAt(values, 0); !written) {
    return written;
  }
  step(7);
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  step(8);
  if (auto switched = switchIndex(path, contents, 0, perm, 9); !switched) {
    return switched;
  }
  if (auto cut = data->truncate(values.size()); !cut) {
    return cut;
  }
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  step(13);
  return data->close();
}

}  // namespace

void setReplaceStepHookForTesting(void (*hook)(int step)) { stepHook = hook; }

void Contents::reserve(size_t items, size_t keyBytes, size_t valueBytes) {
  items_.reserve(items);
  keys_.reserve(keyBytes);
  values_.reserve(valueBytes);
}

void Contents::add(std::string_view key, std::string_view value) {
  items_.push_back({static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value.size())});
  keys_.append(key);
  values_.append(value);
}

Result<void> Replace(const std::string& path, const Contents& contents, const OpenConfig& config) {
  if (isOpen(path)) {
    return fail(format("larder: %s is open", path.c_str()));
  }
  const mode_t perm = config.FilePerm != 0 ? config.FilePerm : 0666;
  const std::string indexPath = path + ".idx";
  for (const Contents::Item& item : contents.items_) {
    if (item.keySize > kMaxKeySize) {
      return fail(format("larder: key of %u bytes is longer than %zu", item.keySize, kMaxKeySize));
    }
  }
  if (auto fits =
          checkRange(indexPath, 0, contents.items_.size() * kHeaderSize + contents.keys_.size());
      !fits) {
    return fits;
  }
  auto first = appendValues(path, contents.values_, perm);
  if (!first) {
    return std::unexpected(first.error());
  }
  const Contents::Layout layout{contents.keys_, contents.values_, contents.items_};
  if (auto switched = switchIndex(path, layout, *first, perm, 3); !switched) {
    return switched;
  }
  return compactIntoDeadStart(path, layout, *first, perm);
}

}  // namespace larder
