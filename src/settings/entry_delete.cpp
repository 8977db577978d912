/*
 * Deletes a container's record by turning its id into the stored key first.
 */
#include "settings/entry_delete.h"

#include "larder/db.h"
#include "settings/record_codec.h"

Result<void> ContDBDelEntry(SettingsDb& db, uint32_t id) {
  if (db.engine() == nullptr) {
    return fail("settings database is not open");
  }
  return db.engine()->Delete(KeyToBinary(id));
}
