// Removing one container's stored entry from a database the caller has open,
// so that the caller can make the removal durable before it reports success.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "settings/settings_db.h"

// Removes the entry of container id ("Error: key not found", and nothing
// written, when there is none). The caller holds the exclusive lock.
[[nodiscard]] Result<void> ContDBDelEntry(SettingsDb& db, uint32_t id);
