#include "settings/settings_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

#include "larder/db.h"
#include "larder/replace.h"
#include "settings/record_codec.h"

namespace {

// Created files: owner read and write only. The directory permission is used
// only if the parent directory were missing, which the lock file rules out.
const larder::OpenConfig kOpenConfig{0600, 0644, 0, 1};

Result<larder::Db*> engineOf(SettingsDb& db) {
  if (db.engine() == nullptr) {
    return fail("settings database is not open");
  }
  return db.engine();
}

Result<dbEntry> getEntry(larder::Db& engine, uint32_t id) {
  auto stored = engine.Get(KeyToBinary(id));
  if (!stored) {
    return std::unexpected(stored.error());
  }
  return BinaryToVal(*stored);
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

Result<SettingsDb> larderDBOpen(const std::string& path) {
  auto db = larder::Db::Open(path, &kOpenConfig);
  if (!db) {
    return std::unexpected(db.error());
  }
  return SettingsDb(std::move(*db));
}

void ContDbClose(SettingsDb& db) {
  if (db.db_) {
    (void)db.db_->Close();
    db.db_.reset();
  }
}

Result<std::vector<dbEntry>> larderDBIterate(SettingsDb& db) {
  auto engine = engineOf(db);
  if (!engine) {
    return std::unexpected(engine.error());
  }
  auto keys = (*engine)->Keys(std::nullopt, 0, 0, true);
  if (!keys) {
    return std::unexpected(keys.error());
  }
  // Values arrive in file order; the error reported is that of the first
  // failing key in key order, as a walk in key order would meet it.
  std::vector<dbEntry> entries(keys->size());
  size_t firstBad = keys->size();
  Error bad;
  auto read = (*engine)->GetMany(*keys, [&](size_t i, Result<std::string_view> value) {
    if (i > firstBad) {
      return;
    }
    auto entry = value ? BinaryToVal(*value) : std::unexpected(value.error());
    if (entry) {
      entries[i] = *entry;
    } else {
      firstBad = i;
      bad = std::move(entry.error());
    }
  });
  if (!read) {
    return std::unexpected(read.error());
  }
  if (firstBad < keys->size()) {
    return std::unexpected(std::move(bad));
  }
  return entries;
}

Result<dbEntry> ContDBGetDefault(SettingsDb& db) {
  auto engine = engineOf(db);
  if (!engine) {
    return std::unexpected(engine.error());
  }
  if (!(*engine)->Has(KeyToBinary(uint32_t{0}))) {
    if (auto stored = ContDBAddEntry(db, kBuiltinDefault); !stored) {
      return std::unexpected(stored.error());
    }
    return kBuiltinDefault;
  }
  auto entry = getEntry(**engine, 0);
  if (!entry) {
    return entry;
  }
  // Only the returned values are filled in; the stored entry keeps its -1s.
  for (auto [field, builtin] : {std::pair{&entry->Cpu, kBuiltinDefault.Cpu},
                                {&entry->Pmem, kBuiltinDefault.Pmem},
                                {&entry->Smem, kBuiltinDefault.Smem},
                                {&entry->Nproc, kBuiltinDefault.Nproc}}) {
    if (*field == -1) {
      *field = builtin;
    }
  }
  return entry;
}

Result<void> ContDBAddEntry(SettingsDb& db, const dbEntry& entry) {
  auto engine = engineOf(db);
  if (!engine) {
    return std::unexpected(engine.error());
  }
  return (*engine)->Set(KeyToBinary(entry.Id), ValToBinary(entry));
}

Result<dbEntry> ContDBGetOrEmpty(SettingsDb& db, uint32_t id) {
  auto engine = engineOf(db);
  if (!engine) {
    return std::unexpected(engine.error());
  }
  if (!(*engine)->Has(KeyToBinary(id))) {
    return dbEntry{0, -1, -1, -1, -1};  // Id 0, not the id asked for
  }
  return getEntry(**engine, id);
}

Result<std::vector<dbEntry>> DBGetList(const StatePaths& paths) {
  auto db = larderDBOpen(paths.db());
  if (!db) {
    return std::unexpected(db.error());
  }
  return larderDBIterate(*db);  // closed by the guard either way
}

Result<void> DBDelEntry(const StatePaths& paths, uint32_t id) {
  auto db = larderDBOpen(paths.db());
  if (!db) {
    return std::unexpected(db.error());
  }
  return db->engine()->Delete(KeyToBinary(id));
}

Result<void> DBDeletDatabase(const StatePaths& paths) {
  struct stat st {};
  if (::stat(paths.db().c_str(), &st) != 0 && errno == ENOENT) {
    return {};
  }
  return larder::DeleteFile(paths.db());
}

Result<void> replaceDatabase(const StatePaths& paths, std::span<const dbEntry> entries) {
  // One record per Id, at the place of its first entry, holding its last.
  std::vector<larder::KeyValue> items;
  items.reserve(entries.size());
  std::unordered_map<uint32_t, size_t> slot;
  slot.reserve(entries.size());
  for (const dbEntry& entry : entries) {
    auto [it, fresh] = slot.try_emplace(entry.Id, items.size());
    if (fresh) {
      items.push_back({KeyToBinary(entry.Id), ValToBinary(entry)});
    } else {
      items[it->second].value = ValToBinary(entry);
    }
  }
  return larder::Replace(paths.db(), items, kOpenConfig);
}
