// SPDX-License-Identifier: MIT
#include "settings/settings_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include "larder/db.h"
#include "larder/file.h"
#include "larder/replace.h"
#include "settings/record_codec.h"
#include "settings/record_decoder.h"

namespace {

// Created files: owner read and write only. The directory permission is used
// only if the parent directory were missing, which the lock file rules out.
// Keys are container ids of 4 bytes: an index record claiming a longer key is
// damage.
const larder::OpenConfig kOpenConfig{
    .FilePerm = 0600, .DirPerm = 0644, .SyncSeconds = 0, .Mode = 1, .ReadOnly = false,
    .MaxKeySize = 4};

Result<larder::Db*> engineOf(SettingsDb& db) {
  if (db.engine() == nullptr) {
    return fail("settings database is not open");
  }
  return db.engine();
}

// A stored value that cannot be read, or that holds another container than
// its key names (an index record pointing at the wrong value), is damage: the
// message names the file and the container, and nothing is taken from it.
Result<dbEntry> decodeEntry(const larder::Db& engine, uint32_t id,
                            const Result<std::string_view>& stored) {
  auto entry = stored ? BinaryToVal(*stored) : passOn(stored);
  if (!entry) {
    return fail(format("damaged database %s: value of container %" PRIu32 ": %s",
                       engine.name().c_str(), id, entry.error().message.c_str()));
  }
  if (entry->Id != id) {
    return fail(format("damaged database %s: value of container %" PRIu32
                       " holds container %" PRIu32,
                       engine.name().c_str(), id, entry->Id));
  }
  return entry;
}

// The container a key names: its 4 big-endian bytes.
Result<uint32_t> keyId(const larder::Db& engine, std::string_view key) {
  if (key.size() != 4) {
    return fail(format("damaged database %s: key of %zu bytes", engine.name().c_str(),
                       key.size()));
  }
  uint32_t id = 0;
  for (const char byte : key) {
    id = id << 8 | static_cast<unsigned char>(byte);
  }
  return id;
}

Result<dbEntry> getEntry(larder::Db& engine, uint32_t id) {
  auto stored = engine.Get(KeyToBinary(id));
  // The index's own damage names the index file already.
  if (!stored && (stored.error().code == ErrorCode::KeyNotFound ||
                  stored.error().code == ErrorCode::Damaged)) {
    return passOn(stored);
  }
  return decodeEntry(engine, id,
                     stored ? Result<std::string_view>(*stored) : passOn(stored));
}

}  // namespace

SettingsDb::SettingsDb(std::shared_ptr<larder::Db> db) : db_(std::move(db)) {}
SettingsDb::SettingsDb(SettingsDb&& other) noexcept = default;
SettingsDb& SettingsDb::operator=(SettingsDb&& other) noexcept {
  if (this != &other) {
    ContDbClose(*this);
    db_ = std::move(other.db_);
  }
  return *this;
}
SettingsDb::~SettingsDb() { ContDbClose(*this); }

Result<SettingsDb> larderDBOpen(const StatePaths& paths) {
  auto db = larder::Db::Open(paths.files(), paths.db(), &kOpenConfig);
  if (!db) {
    return passOn(db);
  }
  return SettingsDb(std::move(*db));
}

Result<SettingsDb> larderDBOpenForReading(const StatePaths& paths) {
  const larder::FileSystem& files = paths.files();
  // A failed look is taken as "there": the reader's open then reports it.
  auto there = [&files](const std::string& file) {
    return larder::exists(files, file).value_or(true);
  };
  if (!there(paths.db()) && !there(paths.index()) &&
      larder::accessible(files, larder::parentDir(paths.db()), W_OK)) {
    // No database yet: the first run creates it, reader or writer.
    return larderDBOpen(paths);
  }
  larder::OpenConfig config = kOpenConfig;
  config.ReadOnly = true;
  auto db = larder::Db::Open(paths.files(), paths.db(), &config);
  if (!db) {
    return passOn(db);
  }
  return SettingsDb(std::move(*db));
}

void ContDbClose(SettingsDb& db) {
  if (db.db_) {
    (void)db.db_->Close();
    db.db_.reset();
  }
}

Result<void> ContDBCommit(SettingsDb& db) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  return (*engine)->sync();
}

Result<void> ContDBForEach(SettingsDb& db, const std::function<bool(const dbEntry&)>& visit,
                           WalkPages pages) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  Result<void> bad;
  auto walked = (*engine)->forEach([&](std::string_view key, Result<std::string_view> value) {
    auto id = keyId(**engine, key);
    auto entry = id ? decodeEntry(**engine, *id, value) : passOn(id);
    if (!entry) {
      bad = passOn(entry);
      return false;
    }
    return visit(*entry);
  }, pages == WalkPages::Release ? larder::Pages::Release : larder::Pages::Keep);
  return walked ? bad : walked;
}

Result<size_t> ContDBCheckAll(SettingsDb& db, WalkPages pages) {
  size_t count = 0;
  auto walked = ContDBForEach(
      db,
      [&count](const dbEntry&) {
        ++count;
        return true;
      },
      pages);
  if (!walked) {
    return passOn(walked);
  }
  return count;
}

Result<dbEntry> ContDBGetDefault(SettingsDb& db) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  // One lookup, not a look for the key and then its value: each walks the
  // index of a database not yet indexed.
  auto entry = getEntry(**engine, 0);
  if (!entry && entry.error().code == ErrorCode::KeyNotFound) {
    if ((*engine)->readOnly()) {
      return kBuiltinDefault;
    }
    if (auto stored = ContDBAddEntry(db, kBuiltinDefault); !stored) {
      return passOn(stored);
    }
    return kBuiltinDefault;
  }
  if (!entry) {
    return entry;
  }
  // Only the returned values are filled in; the stored entry keeps its -1s.
  return withDefaults(*entry, kBuiltinDefault);
}

Result<void> ContDBAddEntry(SettingsDb& db, const dbEntry& entry) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  return (*engine)->Set(KeyToBinary(entry.Id), ValToBinary(entry));
}

Result<dbEntry> ContDBGetOrEmpty(SettingsDb& db, uint32_t id) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  auto entry = getEntry(**engine, id);
  if (!entry && entry.error().code == ErrorCode::KeyNotFound) {
    return unsetEntry();  // Id 0, not the id asked for
  }
  return entry;
}

Result<bool> ContDBHasEntry(SettingsDb& db, uint32_t id) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  return (*engine)->contains(KeyToBinary(id));
}

Result<void> ContDBDelEntry(SettingsDb& db, uint32_t id) {
  auto engine = engineOf(db);
  if (!engine) {
    return passOn(engine);
  }
  return (*engine)->Delete(KeyToBinary(id));
}

Result<void> replaceDatabase(const StatePaths& paths, std::span<const dbEntry> entries) {
  // One record per Id, at the place of its first entry, holding its last. A
  // file that lists each Id once in ascending order (an export does) is stored
  // as it stands; any other is grouped by Id (a stable sort keeps file order
  // within an Id), and the groups are put back in the order of their first
  // entries.
  const bool ascending =
      std::adjacent_find(entries.begin(), entries.end(), [](const dbEntry& a, const dbEntry& b) {
        return a.Id >= b.Id;
      }) == entries.end();
  std::vector<std::pair<uint32_t, uint32_t>> kept;  // first and last entry of each Id
  if (!ascending) {
    std::vector<uint32_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = static_cast<uint32_t>(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return entries[a].Id < entries[b].Id; });
    for (size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || entries[order[i]].Id != entries[order[i - 1]].Id) {
        kept.emplace_back(order[i], order[i]);
      } else {
        kept.back().second = order[i];
      }
    }
    std::sort(kept.begin(), kept.end());
  }
  return larder::replace(
      paths.files(), paths.db(),
      [&](const larder::ContentSink& add) -> Result<void> {
        auto store = [&add](const dbEntry& entry) {
          return add(KeyToBinary(entry.Id), ValToBinary(entry));
        };
        for (size_t i = 0; i < (ascending ? entries.size() : kept.size()); ++i) {
          if (auto added = store(entries[ascending ? i : kept[i].second]); !added) {
            return added;
          }
        }
        return {};
      },
      kOpenConfig);
}
