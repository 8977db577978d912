// SPDX-License-Identifier: MIT
#include "limits/rules.h"

namespace {

constexpr int64_t kUnset = -1;

// One field of the entry to store; the same rule holds for all four limits.
int64_t resolveField(bool isDefaultContainer, int64_t option, int64_t stored, int64_t deflt,
                     bool forceSave) {
  const int64_t o = option != kUnset ? option : stored;
  if (isDefaultContainer) {
    // The default container's own entry never keeps -1 after a set or apply.
    return o != kUnset ? o : deflt;
  }
  if (o != kUnset) {
    // A value equal to the default is stored as -1, so that the container
    // follows later changes of the default container.
    return o == deflt ? kUnset : o;
  }
  // force-save pins the default's current value for a field neither given nor stored.
  return forceSave ? deflt : kUnset;
}

}  // namespace

dbEntry opts2dbEntryDefault(int64_t id, int64_t cpu, int64_t nproc, int64_t pmem, int64_t smem,
                            bool forceSave, const dbEntry& defaults, const dbEntry& stored) {
  const bool isDefault = id == 0;
  dbEntry entry;
  entry.Id = static_cast<uint32_t>(id);
  entry.Cpu = resolveField(isDefault, cpu, stored.Cpu, defaults.Cpu, forceSave);
  entry.Pmem = resolveField(isDefault, pmem, stored.Pmem, defaults.Pmem, forceSave);
  entry.Smem = resolveField(isDefault, smem, stored.Smem, defaults.Smem, forceSave);
  entry.Nproc = resolveField(isDefault, nproc, stored.Nproc, defaults.Nproc, forceSave);
  return entry;
}

LibWardSettings opts2LibWardSettingsDefault(const dbEntry& entry, const dbEntry& defaults) {
  const dbEntry inForce = withDefaults(entry, defaults);
  LibWardSettings settings;
  // The facility's cpu and nproc fields are 32 bits wide: larger stored values
  // are applied as their low 32 bits.
  settings.WardCpu = static_cast<int32_t>(inForce.Cpu);
  settings.WardMemoryPhy = inForce.Pmem;
  settings.WardSwap = inForce.Smem;
  settings.WardNproc = static_cast<int32_t>(inForce.Nproc);
  return settings;
}

LibWardSettings dbEntry2LibWardSettingsDefault(const dbEntry& stored, const dbEntry& defaults) {
  return opts2LibWardSettingsDefault(stored, defaults);
}
