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
// first one starts. On failure the file is cut back to its old length, so a
// full disk is not left fuller by an import that did not happen.
Result<uint64_t> appendValues(const std::string& path, const std::string& values, mode_t perm) {
  auto data = File::openOwn(path, O_RDWR | O_CREAT, perm);
  if (!data) {
    return std::unexpected(data.error());
  }
  auto end = data->size();
  if (!end) {
    return std::unexpected(end.error());
  }
  if (auto fits = checkRange(path, *end, values.size()); !fits) {
    return std::unexpected(fits.error());
  }
  auto appended = [&]() -> Result<void> {
    if (auto written = data->writeAt(values, *end); !written) {
      return written;
    }
    step(1);
    if (auto synced = data->sync(); !synced) {
      return synced;
    }
    step(2);
    return {};
  }();
  if (!appended) {
    (void)data->truncate(*end);
    return std::unexpected(appended.error());
  }
  if (data->created()) {
    if (auto synced = syncDir(parentDir(path)); !synced) {
      return std::unexpected(synced.error());
    }
  }
  if (auto closed = data->close(); !closed) {
    return std::unexpected(closed.error());
  }
  return *end;
}

// Gives the data file back its length before a failed append.
Result<void> cutBack(const std::string& path, uint64_t length) {
  auto data = File::openOwn(path, O_RDWR, 0);
  if (!data) {
    return std::unexpected(data.error());
  }
  if (auto cut = data->truncate(length); !cut) {
    return cut;
  }
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  return data->close();
}

// Writes bytes to a new file at path and syncs it. A leftover of an earlier
// crash at path is removed first; the file is then created exclusively, so
// that nothing planted there is written through. firstStep is reported after
// the write, firstStep + 1 after the sync.
Result<void> writeDurably(const std::string& path, const std::string& bytes, mode_t perm,
                          int firstStep) {
  if (exists(path).value_or(true)) {
    if (auto removed = removeFile(path); !removed) {
      return removed;
    }
  }
  auto file = File::openOwn(path, O_WRONLY | O_CREAT | O_EXCL, perm);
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
                         mode_t perm, int firstStep, bool& renamed) {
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
  const std::string temporary = indexPath + ".tmp";
  auto moved = writeDurably(temporary, index, perm, firstStep);
  if (moved) {
    moved = renameFile(temporary, indexPath);
  }
  if (!moved) {
    (void)removeFile(temporary);
    return moved;
  }
  renamed = true;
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
  if (values.size() > appendedAt) {
    return {};
  }
  auto data = File::openOwn(path, O_RDWR, perm);
  if (!data) {
    return std::unexpected(data.error());
  }
  if (values.empty()) {  // the new index refers to nothing: every byte is dead
    if (auto cut = data->truncate(0); !cut) {
      return cut;
    }
    if (auto synced = data->sync(); !synced) {
      return synced;
    }
    return data->close();
  }
  if (auto written = data->writeAt(values, 0); !written) {
    return written;
  }
  step(7);
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  step(8);
  bool renamed = false;
  if (auto switched = switchIndex(path, contents, 0, perm, 9, renamed); !switched) {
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

Result<void> replace(const std::string& path, const Contents& contents, const OpenConfig& config) {
  if (isOpen(path)) {
    return fail(format("larder: %s is open", path.c_str()));
  }
  return rewrite(path, contents, config.FilePerm != 0 ? config.FilePerm : 0666);
}

Result<void> rewrite(const std::string& path, const Contents& contents, mode_t perm) {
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
  bool renamed = false;
  if (auto switched = switchIndex(path, layout, *first, perm, 3, renamed); !switched) {
    if (!renamed) {  // the old index stands: the appended values are dead
      (void)cutBack(path, *first);
    }
    return switched;
  }
  return compactIntoDeadStart(path, layout, *first, perm);
}

}  // namespace larder
