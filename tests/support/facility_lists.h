// SPDX-License-Identifier: MIT
// The facility's two list queries through its C interface, copied out: the
// code, and the records in the library's order, the list released after. On
// a nonzero code the list was not handed out: it must be null, and is
// neither read nor released.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "facility/kiln_c.h"

template <class Record>
struct FacilityList {
  int code = 0;
  std::vector<Record> records;
};

template <class Record, class Id>
FacilityList<Record> readFacilityList(int (*get)(libward*, Id, Record**, unsigned int*),
                                      Record* (*index)(Record*, int), void (*release)(Record*),
                                      libward* handle, Id id) {
  Record* list = nullptr;
  unsigned int count = 0;
  FacilityList<Record> read;
  read.code = get(handle, id, &list, &count);
  if (read.code != 0) {
    EXPECT_EQ(list, nullptr);
    return read;
  }
  for (unsigned int i = 0; i < count; ++i) {
    read.records.push_back(*index(list, static_cast<int>(i)));
  }
  release(list);
  return read;
}

// kiln_get_limits of container id (4294967295: every container).
inline FacilityList<ward_user_stat> facilityLimits(libward* handle, unsigned int id) {
  return readFacilityList(kiln_get_limits, kiln_index_user_info, kiln_free_user_info, handle, id);
}

// kiln_get_sessions_info of container id (-1: every session).
inline FacilityList<ward_session_info> facilitySessions(libward* handle, int id) {
  return readFacilityList(kiln_get_sessions_info, kiln_index_session_info,
                          kiln_free_session_info, handle, id);
}
