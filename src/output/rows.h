// The row printers of the listings and the formatting of limit values. Each
// printer puts one row into the mode given by json and human: a record of the
// envelope's "data" (JSON; nothing without an envelope), five cells of the
// envelope's table (table: measured, or printed on the second pass), or a
// tab-separated line printed at once (plain, followed by "\n" when newline is
// true).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "facility/records.h"
#include "output/envelope.h"
#include "output/sink.h"

// A container's cached limits with the name shown in its first column.
struct NamedWardUserStat {
  std::string Name;
  WardUserStat Stat;
};

// A dbEntry: "Id", "Cpu", "Pmem", "Smem", "Nproc".
void printObject(Sink& sink, uint32_t Id, int64_t Cpu, int64_t Pmem, int64_t Smem, int64_t Nproc,
                 bool json, bool newline, std::optional<ResponseObject>& envelope, int64_t human);

// A dbEntry with its user name: the dbEntry keys, then "Uname" = name; the
// name replaces the id in the plain line and the table, with its control
// characters escaped (escapeControls).
void printObjectName(Sink& sink, std::string_view name, uint32_t Id, int64_t Cpu, int64_t Pmem,
                     int64_t Smem, int64_t Nproc, bool json, bool newline,
                     std::optional<ResponseObject>& envelope, int64_t human);

// The cached limits of one container, as printObject shows them.
void printObjectLimitUsageShort(Sink& sink, const WardUserStat& stat, bool json, bool newline,
                                std::optional<ResponseObject>& envelope, int64_t human);

// The cached limits of one container by name, as printObjectName shows them.
void printObjectLimitUsageNameShort(Sink& sink, const NamedWardUserStat& row, bool json,
                                    bool newline, std::optional<ResponseObject>& envelope,
                                    int64_t human);

// A session: WssUid, WssId, WssFlags, WssNproc, WssPid in plain and table mode
// (unchanged decimals); all six fields, WssRid included, in JSON.
void printObjectSession(Sink& sink, const WardSessionInfo& session, bool json, bool newline,
                        std::optional<ResponseObject>& envelope, int64_t human);

// Table texts of the four limits: decimals; with human 2 a "%" after the cpu
// and prettyByteSize for pmem and smem; any value 0 is "unlimited".
[[nodiscard]] std::array<std::string, 4> formatOutputData(int64_t cpu, int64_t pmem, int64_t smem,
                                                          int64_t nproc, int64_t human);

// A byte count with a binary unit: "%3.1f" of the count scaled by 1024 until it
// is below 1024, then "", "Ki", … "Zi", then "B" (1536 is "1.5KiB").
[[nodiscard]] std::string prettyByteSize(int64_t bytes);
