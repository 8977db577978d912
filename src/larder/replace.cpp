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

Result<void> writeDurably(const std::string& path, const std::string& bytes, mode_t perm) {
  auto file = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!file) {
    return std::unexpected(file.error());
  }
  if (auto written = file->writeAt(bytes, 0); !written) {
    return written;
  }
  step(3);
  if (auto synced = file->sync(); !synced) {
    return synced;
  }
  step(4);
  return file->close();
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
  std::string index;
  index.reserve(contents.items_.size() * kHeaderSize + contents.keys_.size());
  const auto time = static_cast<uint32_t>(std::time(nullptr));
  uint64_t position = *first;
  size_t keyAt = 0;
  for (const Contents::Item& item : contents.items_) {
    appendRecord(index, kOpSet, static_cast<uint32_t>(position), item.valueSize, time,
                 std::string_view(contents.keys_).substr(keyAt, item.keySize));
    position += item.valueSize;
    keyAt += item.keySize;
  }
  // The old index stays in force until the rename; a leftover temporary file
  // of an earlier crash is simply overwritten.
  const std::string temporary = indexPath + ".tmp";
  if (auto written = writeDurably(temporary, index, perm); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), indexPath.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(systemError("rename", temporary + " " + indexPath, err));
  }
  step(5);
  if (auto synced = syncDir(parentDir(path)); !synced) {
    return synced;
  }
  step(6);
  return {};
}

}  // namespace larder
