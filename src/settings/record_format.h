// SPDX-License-Identifier: MIT
// Type ids of the stored record encoding. Written to disk: never change them.
#pragma once

#include <cstdint>

namespace record_format {

// Fixed kinds (ids below 64). A record definition names each field's kind.
inline constexpr int32_t kBool = 1;
inline constexpr int32_t kSigned = 2;
inline constexpr int32_t kUnsigned = 3;
inline constexpr int32_t kFloat = 4;
inline constexpr int32_t kBytes = 5;
inline constexpr int32_t kText = 6;
inline constexpr int32_t kComplex = 7;
inline constexpr int32_t kInterface = 8;

// Ids from here up are defined by type-definition messages.
inline constexpr int32_t kFirstDefinedType = 64;
// The id the writer gives the dbEntry record.
inline constexpr int32_t kEntryType = 64;

// Fields of a type description; exactly one is present.
inline constexpr uint64_t kTypeArray = 0;
inline constexpr uint64_t kTypeList = 1;
inline constexpr uint64_t kTypeRecord = 2;
inline constexpr uint64_t kTypeMap = 3;
inline constexpr uint64_t kTypeDescriptionFields = 7;  // 4 to 6: opaque byte strings

}  // namespace record_format
