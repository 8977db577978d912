// SPDX-License-Identifier: MIT
// Engine file systems for tests: every change the engine makes is shown to
// before(), which may refuse it with an errno (0 lets it happen), and once
// made to after(); a disk that refuses one change; and an audit sink that
// keeps its lines. A test hands them to what it runs (Db::Open, StatePaths,
// run's Host) instead of the host's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "larder/file.h"
#include "larder/file_system.h"
#include "limits/audit.h"

namespace testfiles {

enum class FileOp { Create, Write, Truncate, Sync, Rename, Remove, SyncDir };
struct FileEvent {
  FileOp op;
  std::string_view path{};    // the file, or the directory of SyncDir
  std::string_view target{};  // Rename: the new name
  uint64_t position = 0;      // Write: where; Truncate: the new length
  std::string_view bytes{};   // Write: what
};

// The changes are those of the host's file system, watched. before() and
// after() are const as the changes are: a watcher that keeps what it saw
// holds it in mutable members.
class WatchedFileSystem : public larder::FileSystem {
 public:
  virtual int before(const FileEvent& /*event*/) const { return 0; }
  virtual void after(const FileEvent& /*event*/) const {}

  int create(const std::string& path, int flags, mode_t mode, int& fd) const override;
  int writeAt(const larder::File& file, std::string_view bytes, uint64_t pos) const override;
  int truncate(const larder::File& file, uint64_t size) const override;
  int sync(const larder::File& file) const override;
  int rename(const std::string& from, const std::string& to) const override;
  int remove(const std::string& path) const override;
  int syncDir(const std::string& dir, int fd) const override;

 private:
  // before, then the change when allowed, then after when it was made.
  template <class Change>
  int watch(const FileEvent& event, Change change) const;
};

// A disk on which the engine's changes of kind op to path fail with EIO.
class RefuseFileOp : public WatchedFileSystem {
 public:
  RefuseFileOp(FileOp op, std::string path) : op_(op), path_(std::move(path)) {}
  int before(const FileEvent& event) const override;

 private:
  FileOp op_;
  std::string path_;
};

// Keeps the audit lines of the commands a test runs in-process, instead of
// sending them to the log of the machine that runs the test.
class KeptAudit : public AuditSink {
 public:
  void send(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

}  // namespace testfiles
