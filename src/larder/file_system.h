// SPDX-License-Identifier: MIT
// The file system as the engine reaches it, handed to a database when it
// opens (Db::Open) and to everything else that works on the engine's files.
// Every change the engine makes to a file or a directory is one call of a
// virtual operation here, so that a test can record it (power loss), refuse
// it (a disk that fails a sync) or stop the process at it; reads, lookups and
// mappings go straight to the system. An object also holds what one run of
// the engine keeps while it works: the directories anchored to a descriptor
// (dir_anchor.h), through which the paths in them are resolved, and the
// databases open on it (db.h: one Db per path).
//
// The entry point makes one and hands it down; a test makes its own. It must
// outlive every File, DirAnchor and Db made through it. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace larder {

class Db;
class File;

// Where a path is resolved: a directory descriptor (AT_FDCWD for the working
// directory) and a name relative to it.
struct At {
  int dirfd;
  std::string name;
};

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem();

  // The changes. Each gives 0 or the errno it failed with; the caller names
  // the operation and the path in its message. The defaults make them on the
  // host, paths resolved through the anchors.
  //
  // Creates path exclusively (flags with O_CREAT | O_EXCL); fd receives the
  // open descriptor.
  virtual int create(const std::string& path, int flags, mode_t mode, int& fd) const;
  // Writes all of bytes at pos.
  virtual int writeAt(const File& file, std::string_view bytes, uint64_t pos) const;
  virtual int truncate(const File& file, uint64_t size) const;
  virtual int sync(const File& file) const;
  virtual int rename(const std::string& from, const std::string& to) const;
  virtual int remove(const std::string& path) const;
  // Flushes the entries of directory dir (a create or rename in it), open
  // as fd, to disk.
  virtual int syncDir(const std::string& dir, int fd) const;

  // Where path is resolved: through the descriptor of the anchored directory
  // it lies directly in, or as it stands.
  [[nodiscard]] At at(const std::string& path) const;
  // The descriptor dir itself is anchored to, or -1.
  [[nodiscard]] int anchored(const std::string& dir) const;
  // Whether a Db is open on path (compared as a string).
  [[nodiscard]] bool isOpen(const std::string& path) const { return databases_.contains(path); }

 private:
  friend class DirAnchor;  // adds and drops anchors
  friend class Db;         // adds and forgets its own entry
  struct Anchor {
    std::string dir;
    int fd;
  };
  std::vector<Anchor> anchors_;
  std::unordered_map<std::string, std::shared_ptr<Db>> databases_;
};

// The file system of files outside the engine's own (an export or an import
// file): nothing is anchored in it and no database opens on it, so it holds
// nothing, and nobody watches its changes.
[[nodiscard]] const FileSystem& plainFileSystem();

}  // namespace larder
