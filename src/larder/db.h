// SPDX-License-Identifier: MIT
// The larder engine: a key-value store of byte strings in two files, a data
// file of values back to back (the path) and an index file of key records (the
// path followed by ".idx"); layouts in format.h. Opening checks what a
// command that needs a few keys depends on and refuses an index that is
// damaged there rather than torn; the rest is checked before anything reads
// it (IndexLog says what is checked when). Both files
// only ever grow by appends: a change appends its value at once and its index
// record when the change is made durable (sync or Close), after the values it
// points at are on disk, so that a power cut at any moment leaves every key
// with its old or its new value. Dead bytes are given back by rewriting the
// database through replace when they outweigh the live ones. A database
// opens on a file system (file_system.h), which makes its changes and keeps
// it open until Close: one Db per path there, so that a second Open of an
// open path gives the same Db rather than a second writer of the same files,
// and replace refuses a path that is open. A Db may be shared by threads
// (the file system it opened on may not); between processes the caller must
// keep writers apart (the settings lock file does).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "larder/file.h"
#include "larder/format.h"
#include "larder/index_log.h"

namespace larder {

// The message of a Get or Delete of a key that is not stored; its error has
// the code ErrorCode::KeyNotFound.
inline constexpr const char* kKeyNotFound = "Error: key not found";

struct OpenConfig {
  mode_t FilePerm = 0;  // for created files; 0: 0666
  mode_t DirPerm = 0;   // for created parent directories; 0: 0777
  int SyncSeconds = 0;  // background flushing; not supported, must be 0 or less
  int Mode = 0;         // store mode; 2 (memory-first) is not supported
  // A reader opens the files read-only and never creates, cuts or writes
  // anything; missing files read as an empty database.
  bool ReadOnly = false;
  // The longest key the database's writers use (0: kMaxKeySize). The index
  // replay calls a record that claims a longer key damage, not a torn tail.
  size_t MaxKeySize = 0;
};

class Db {
 public:
  // Opens path on files, which must outlive the Db, creating both files (and
  // the parent directories) when missing, or gives the Db already open there
  // on the very same path string. A torn index tail, the remains of a writer
  // that died mid-record, is cut off the file by a writer and ignored by a
  // reader. Damage fails the open with the file
  // and the byte offset, and changes nothing: records that no writer can
  // have written, or one of the two files missing while the other holds data.
  // The open checks the records after the sorted run a run record announces,
  // or every record of an index without one; damage elsewhere fails the Get,
  // Delete or forEach that depends on it, with the same message.
  [[nodiscard]] static Result<std::shared_ptr<Db>> Open(FileSystem& files,
                                                        const std::string& path,
                                                        const OpenConfig* config = nullptr);

  // Appends the value to the data file and queues a set record for the index;
  // the key holds the new value at once for this Db, and on disk once sync or
  // Close has run. Positions stay below 4 GiB: a write past that fails and
  // changes nothing in memory.
  [[nodiscard]] Result<void> Set(std::string_view key, std::string_view value);
  // The stored bytes; kKeyNotFound, or "EOF" for a value past the end of the data file.
  [[nodiscard]] Result<std::string> Get(std::string_view key);
  // Whether the key is stored, without reading its value: a command checks
  // the records its change depends on before it changes anything else.
  [[nodiscard]] Result<bool> contains(std::string_view key);
  // Queues a delete record; kKeyNotFound (and nothing written) when not stored.
  [[nodiscard]] Result<void> Delete(std::string_view key);
  // Every stored key with its value, in key order (unsigned bytes, a prefix
  // first), until visit returns false. value is the stored bytes, or "EOF"
  // for a value past the end of the data file; the bytes are those of a
  // mapping of the data file and stay valid during the call only. Nothing is
  // held per key unless many keys were changed since the database was last
  // written in one go (IndexLog::forEachLive). visit must not change this Db.
  [[nodiscard]] Result<void> forEach(
      const std::function<bool(std::string_view key, Result<std::string_view> value)>& visit,
      Pages pages = Pages::Keep);
  // Makes every change so far durable: the data file is synced, then the
  // queued records are appended to the index in one write and it is synced.
  // A writer calls it before it reports success; a failure is the system's
  // error, and a record that could not be written is not left in the file.
  [[nodiscard]] Result<void> sync();
  // Syncs as above, gives dead bytes back when they outweigh the live ones
  // (a failure there leaves the database as it was, for the next writer to
  // try again), closes both files and forgets the Db, also when the sync
  // failed: the result is the first error. No use afterwards; the next Open
  // of the path reads both files afresh.
  [[nodiscard]] Result<void> Close();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool readOnly() const { return readOnly_; }

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() = default;

 private:
  Db(FileSystem& files, std::string name) : files_(files), name_(std::move(name)) {}
  [[nodiscard]] Result<void> load(const OpenConfig& config);
  [[nodiscard]] Result<void> openFiles(const OpenConfig& config);
  [[nodiscard]] Result<void> checkOpen() const;
  [[nodiscard]] Result<void> checkWritable() const;
  [[nodiscard]] Result<void> syncLocked();
  [[nodiscard]] bool worthCompacting();
  [[nodiscard]] Result<void> visitAll(
      const std::function<bool(std::string_view, Result<std::string_view>)>& visit, Pages pages);
  [[nodiscard]] Result<void> compactLocked();

  FileSystem& files_;
  std::string name_;
  std::shared_mutex mu_;
  File indexFile_;  // not open for a reader of missing files
  File dataFile_;   // likewise
  IndexLog log_;    // the index file's records, and those not yet written to it
  // The data file, as far as a visit of every value needed it; readers map
  // it under the shared lock.
  std::mutex dataMapMu_;
  Mapping dataMap_;
  int openSizeStep_ = 0;  // sizeStep() of both files at open
  bool closed_ = false;
  bool readOnly_ = false;
  size_t maxKeySize_ = kMaxKeySize;
  mode_t filePerm_ = 0666;
  uint64_t dataEnd_ = 0;   // where the next value goes
  uint64_t indexEnd_ = 0;  // the end of the index file's whole records
  bool dataDirty_ = false;  // values written since the data file was last synced
};

// Checks that a write of size bytes at pos ends within the 32-bit range of
// positions; the error names the file, like any write error.
[[nodiscard]] Result<void> checkRange(const std::string& path, uint64_t pos, uint64_t size);

}  // namespace larder
