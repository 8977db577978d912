// SPDX-License-Identifier: MIT
// The names of the fields of a container's stored settings, in their fixed
// order: the id, then the four limits; a name's place is also the number of
// its field in the stored record. They name the fields of the stored record's
// definition, the members of the export file and the keys of a listing's JSON
// records, so every folder that writes or reads one of those takes them from
// here.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 5> kEntryFieldNames{"Id", "Cpu", "Pmem", "Smem",
                                                                  "Nproc"};
