// SPDX-License-Identifier: MIT
// The index file's record layout. Written to disk: never change these values.
//
// The index file is a log of key records with no file header and nothing
// between records. Numbers are big-endian.
//
//   offset width field
//   0      1     version     always written as 0; ignored when read
//   1      1     operation   0 set, 1 delete; records of any other value are skipped
//                            (2 is the run record below)
//   2      4     position    offset of the value in the data file (0 in a delete)
//   6      4     length      length of the value in bytes (0 in a delete)
//   10     4     time        seconds since 1970, low 32 bits; never read back
//   14     2     key length  number of key bytes that follow
//   16     n     key
//
// The data file holds the values back to back with no framing; only the index
// knows where a value starts and how long it is.
//
// The run record. An index written in one go (a replace: an import or a
// compaction) whose records are set records of one size with keys in
// strictly ascending order starts with one record of operation 2 and no key
// that says so: its position field holds the number of records of the run
// that follows it, its length field their bytes in all. A reader that does
// not know it skips it, as it skips every record of an unknown operation; a
// reader that knows it finds a key in the run by halves, and the run's end
// without walking the run.
//
//   00 02 <count: 4 bytes> <run bytes: 4 bytes> <time: 4 bytes> 00 00
#pragma once

#include <cstddef>
#include <cstdint>

namespace larder {

inline constexpr size_t kHeaderSize = 16;
inline constexpr uint8_t kVersion = 0;
inline constexpr uint8_t kOpSet = 0;
inline constexpr uint8_t kOpDelete = 1;
inline constexpr uint8_t kOpRun = 2;
inline constexpr size_t kMaxKeySize = 65535;
// Positions and lengths are 32-bit: no value or record may end past this.
inline constexpr uint64_t kMaxFileSize = uint64_t{1} << 32;

}  // namespace larder
