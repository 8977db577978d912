// SPDX-License-Identifier: MIT
#include "limits/rules.h"

#include <algorithm>
#include <type_traits>

namespace {

constexpr int64_t kUnset = -1;

// One field of the entry to store; the same rule holds for every limit.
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

// Each limit's field in the facility's settings, in the order of kLimitKinds.
struct FacilityField {
  int64_t (*get)(const LibWardSettings&);
  void (*set)(LibWardSettings&, int64_t);
};

// The facility's cpu and nproc fields are 32 bits wide: larger stored values
// are applied as their low 32 bits, and read back widened with their sign.
template <auto Member>
constexpr FacilityField facilityField() {
  using Field = std::remove_reference_t<decltype(std::declval<LibWardSettings&>().*Member)>;
  return {[](const LibWardSettings& s) -> int64_t { return s.*Member; },
          [](LibWardSettings& s, int64_t value) { s.*Member = static_cast<Field>(value); }};
}

constexpr std::array<FacilityField, kLimitCount> kFacilityFields{
    facilityField<&LibWardSettings::WardCpu>(),
    facilityField<&LibWardSettings::WardMemoryPhy>(),
    facilityField<&LibWardSettings::WardSwap>(),
    facilityField<&LibWardSettings::WardNproc>(),
};
static_assert(std::ranges::none_of(kFacilityFields,
                                   [](const FacilityField& f) { return f.get == nullptr; }),
              "every limit has its field in the facility's settings");

}  // namespace

dbEntry resolveEntry(int64_t id, const LimitValues& options, bool forceSave,
                     const dbEntry& defaults, const dbEntry& stored) {
  const bool isDefault = id == 0;
  dbEntry entry;
  entry.Id = static_cast<uint32_t>(id);
  for (size_t i = 0; i < kLimitCount; ++i) {
    const auto member = kLimitFields[i].member;
    entry.*member =
        resolveField(isDefault, options[i], stored.*member, defaults.*member, forceSave);
  }
  return entry;
}

LibWardSettings opts2LibWardSettingsDefault(const dbEntry& entry, const dbEntry& defaults) {
  const LimitValues inForce = limitValues(withDefaults(entry, defaults));
  LibWardSettings settings;
  for (size_t i = 0; i < kLimitCount; ++i) {
    kFacilityFields[i].set(settings, inForce[i]);
  }
  return settings;
}

LibWardSettings dbEntry2LibWardSettingsDefault(const dbEntry& stored, const dbEntry& defaults) {
  return opts2LibWardSettingsDefault(stored, defaults);
}

LimitValues limitsOf(const WardUserStat& stat) {
  LimitValues values{};
  for (size_t i = 0; i < kLimitCount; ++i) {
    values[i] = kFacilityFields[i].get(stat.WusLimits);
  }
  return values;
}
