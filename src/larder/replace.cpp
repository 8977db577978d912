// SPDX-License-Identifier: MIT
#include "larder/replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "larder/format.h"
#include "larder/index_record.h"

namespace larder {

namespace {

// Bytes gathered before each write: a few dozen writes for 100,000 values.
// Each block is sent on its way to the disk at once, so that the sync after
// the last one waits for little.
constexpr size_t kBlock = size_t{256} << 10;

// Writes block at `at`, sends it on its way to the disk, moves `at` past it
// and empties it; nothing for an empty block.
Result<void> writeBlock(const File& file, std::string& block, uint64_t& at) {
  if (block.empty()) {
    return {};
  }
  if (auto done = file.writeAt(block, at); !done) {
    return done;
  }
  file.startWriteback(at, block.size());
  at += block.size();
  block.clear();
  return {};
}

// What the index records need of the new content once its values are written:
// the keys back to back and, per key, the lengths of key and value.
struct Layout {
  struct Item {
    uint32_t keySize;
    uint32_t valueSize;
  };
  std::string keys;
  std::vector<Item> items;
  uint64_t valueBytes = 0;
  // Whether the records are one sorted run (keys of one size in strictly
  // ascending order), which the new index then announces by a run record;
  // found by findRun once every key is in.
  bool sortedRun = false;
  void findRun() {
    sortedRun = !items.empty();
    const size_t size = sortedRun ? items.front().keySize : 0;
    const std::string_view all(keys);
    for (size_t i = 1; i < items.size() && sortedRun; ++i) {
      sortedRun = items[i].keySize == size &&
                  keyLess(all.substr((i - 1) * size, size), all.substr(i * size, size));
    }
  }
  // The bytes of the index.
  [[nodiscard]] uint64_t indexBytes() const {
    return (sortedRun ? kHeaderSize : 0) + items.size() * kHeaderSize + keys.size();
  }
};

// Appends the values at the end of the data file as contents hands them over,
// durably; gives where the first one starts. On failure the file is cut back
// to its old length, so a full disk is not left fuller by an import that did
// not happen.
Result<uint64_t> appendValues(const FileSystem& files, const std::string& path,
                              const ContentSource& contents, mode_t perm, Layout& layout) {
  auto data = File::openOwn(files, path, O_RDWR | O_CREAT, perm);
  if (!data) {
    return passOn(data);
  }
  auto end = data->size();
  if (!end) {
    return passOn(end);
  }
  std::string block;
  block.reserve(kBlock);
  uint64_t written = *end;
  auto flush = [&]() -> Result<void> {
    if (auto fits = checkRange(path, written, block.size()); !fits) {
      return fits;
    }
    return writeBlock(*data, block, written);
  };
  auto appended = [&]() -> Result<void> {
    auto produced = contents([&](std::string_view key, std::string_view value) -> Result<void> {
      if (key.size() > kMaxKeySize) {
        return fail(format("larder: key of %zu bytes is longer than %zu", key.size(), kMaxKeySize));
      }
      layout.items.push_back(
          {static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value.size())});
      layout.keys.append(key);
      layout.valueBytes += value.size();
      if (block.size() + value.size() > kBlock && !block.empty()) {
        if (auto done = flush(); !done) {
          return done;
        }
      }
      block.append(value);
      return {};
    });
    if (!produced) {
      return produced;
    }
    if (auto done = flush(); !done) {
      return done;
    }
    return data->sync();
  }();
  if (!appended) {
    (void)data->truncate(*end);
    return passOn(appended);
  }
  if (data->created()) {
    if (auto synced = syncDir(files, parentDir(path)); !synced) {
      return passOn(synced);
    }
  }
  if (auto closed = data->close(); !closed) {
    return passOn(closed);
  }
  return *end;
}

// Gives the data file back its length before a failed append.
Result<void> cutBack(const FileSystem& files, const std::string& path, uint64_t length) {
  auto data = File::openOwn(files, path, O_RDWR, 0);
  if (!data) {
    return passOn(data);
  }
  if (auto cut = data->truncate(length); !cut) {
    return cut;
  }
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  return data->close();
}

// Writes the index records of layout, its values stored back to back from
// `base`, to a new file at path, a block at a time, and syncs it. A leftover
// of an earlier crash at path is removed first; the file is then created
// exclusively, so that nothing planted there is written through.
Result<void> writeIndex(const FileSystem& files, const std::string& path, const Layout& layout,
                        uint64_t base, mode_t perm) {
  if (exists(files, path).value_or(true)) {
    if (auto removed = removeFile(files, path); !removed) {
      return removed;
    }
  }
  auto file = File::openOwn(files, path, O_WRONLY | O_CREAT | O_EXCL, perm);
  if (!file) {
    return passOn(file);
  }
  const auto time = static_cast<uint32_t>(std::time(nullptr));
  std::string block;
  block.reserve(kBlock + kHeaderSize + kMaxKeySize);
  uint64_t written = 0;
  uint64_t position = base;
  size_t keyAt = 0;
  if (layout.sortedRun) {
    appendRunRecord(block, static_cast<uint32_t>(layout.items.size()),
                    static_cast<uint32_t>(layout.items.size() * kHeaderSize + layout.keys.size()),
                    time);
  }
  for (const Layout::Item& item : layout.items) {
    appendRecord(block, kOpSet, static_cast<uint32_t>(position), item.valueSize, time,
                 std::string_view(layout.keys).substr(keyAt, item.keySize));
    position += item.valueSize;
    keyAt += item.keySize;
    if (block.size() >= kBlock) {
      if (auto done = writeBlock(*file, block, written); !done) {
        return done;
      }
    }
  }
  if (auto done = writeBlock(*file, block, written); !done) {
    return done;
  }
  if (auto synced = file->sync(); !synced) {
    return synced;
  }
  return file->close();
}

// Makes the database hold the content of layout, its values stored back to
// back from `base` in the data file: a complete new index is written beside
// the old one and renamed over it. Before the rename every reader sees the old
// content, after it the new.
Result<void> switchIndex(const FileSystem& files, const std::string& path, const Layout& layout,
                         uint64_t base, mode_t perm, bool& renamed) {
  const std::string indexPath = path + ".idx";
  const std::string temporary = indexPath + ".tmp";
  auto moved = writeIndex(files, temporary, layout, base, perm);
  if (moved) {
    moved = renameFile(files, temporary, indexPath);
  }
  if (!moved) {
    (void)removeFile(files, temporary);
    return moved;
  }
  renamed = true;
  return syncDir(files, parentDir(path));
}

// Copies length bytes of file from `from` to `to`, a block at a time; the two
// ranges must not overlap.
Result<void> copyWithin(const File& file, uint64_t from, uint64_t to, uint64_t length) {
  std::string block;
  for (uint64_t at = to; at < to + length;) {
    block.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, to + length - at)));
    auto got = file.readAt(block.data(), block.size(), from + (at - to));
    if (!got) {
      return passOn(got);
    }
    if (*got < block.size()) {
      return fail("EOF");
    }
    if (auto written = writeBlock(file, block, at); !written) {
      return written;
    }
  }
  return {};
}

// After a switch the bytes before the new values are dead. When the new
// values fit there, they are copied to the start of the data file, a second
// index switches to that copy, and the file is cut after it: so the data file
// does not grow with every replacement. Each step leaves a database that holds
// exactly the new content, since the copy is only written over dead bytes and
// only referenced once it is on disk.
Result<void> compactIntoDeadStart(const FileSystem& files, const std::string& path,
                                  const Layout& layout, uint64_t appendedAt, mode_t perm) {
  if (layout.valueBytes > appendedAt) {
    return {};
  }
  auto data = File::openOwn(files, path, O_RDWR, perm);
  if (!data) {
    return passOn(data);
  }
  if (layout.valueBytes == 0) {  // the new index refers to nothing: every byte is dead
    if (auto cut = data->truncate(0); !cut) {
      return cut;
    }
    if (auto synced = data->sync(); !synced) {
      return synced;
    }
    return data->close();
  }
  if (auto copied = copyWithin(*data, appendedAt, 0, layout.valueBytes); !copied) {
    return copied;
  }
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  bool renamed = false;
  if (auto switched = switchIndex(files, path, layout, 0, perm, renamed); !switched) {
    return switched;
  }
  if (auto cut = data->truncate(layout.valueBytes); !cut) {
    return cut;
  }
  if (auto synced = data->sync(); !synced) {
    return synced;
  }
  return data->close();
}

}  // namespace

Result<void> replace(const FileSystem& files, const std::string& path,
                     const ContentSource& contents, const OpenConfig& config) {
  if (files.isOpen(path)) {
    return fail(format("larder: %s is open", path.c_str()));
  }
  return replaceForCompaction(files, path, contents, config.FilePerm != 0 ? config.FilePerm : 0666);
}

// Where no database was yet, an empty index is made first, its name durable
// before any value is written: values in a data file without an index read
// as damage, while beside an empty index they are dead bytes of an empty
// database, which is what an interrupted first replacement must leave.
Result<void> ensureIndex(const FileSystem& files, const std::string& path,
                         const std::string& indexPath, mode_t perm) {
  auto there = exists(files, indexPath);
  if (!there || *there) {
    return there ? Result<void>() : passOn(there);
  }
  auto index = File::openOwn(files, indexPath, O_RDWR | O_CREAT, perm);
  if (!index) {
    return passOn(index);
  }
  if (auto closed = index->close(); !closed) {
    return closed;
  }
  return syncDir(files, parentDir(path));
}

Result<void> replaceForCompaction(const FileSystem& files, const std::string& path,
                                  const ContentSource& contents, mode_t perm) {
  const std::string indexPath = path + ".idx";
  if (auto made = ensureIndex(files, path, indexPath, perm); !made) {
    return made;
  }
  Layout layout;
  auto first = appendValues(files, path, contents, perm, layout);
  if (!first) {
    return passOn(first);
  }
  layout.findRun();
  bool renamed = false;
  auto switched = checkRange(indexPath, 0, layout.indexBytes());
  if (switched) {
    switched = switchIndex(files, path, layout, *first, perm, renamed);
  }
  if (!switched) {
    if (!renamed) {  // the old index stands: the appended values are dead
      (void)cutBack(files, path, *first);
    }
    return switched;
  }
  return compactIntoDeadStart(files, path, layout, *first, perm);
}

}  // namespace larder
