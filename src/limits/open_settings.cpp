#include "limits/open_settings.h"

Result<OpenSettings> openSettings(const StatePaths& paths, LockKind kind, bool nowait) {
  auto lock = DbLock::take(paths, kind, nowait);
  if (!lock) {
    return std::unexpected(lock.error());
  }
  // Readers never write: they take what is stored, or the built-in defaults.
  auto db = kind == LockKind::Shared ? larderDBOpenForReading(paths.db()) : larderDBOpen(paths.db());
  if (!db) {
    return std::unexpected(db.error());
  }
  auto defaults = ContDBGetDefault(*db);
  if (!defaults) {
    return std::unexpected(defaults.error());
  }
  return OpenSettings{std::move(*lock), std::move(*db), *defaults};
}
