// SPDX-License-Identifier: MIT
// A listing: a header and rows, in the output mode fixed when the listing is
// made (outputMode). A command does every step that can fail first, then
// prints the listing, saying for each row what it holds; how it looks is the
// listing's business:
//   plain  the header line, then each row as a tab-separated line at once;
//   table  the rows measured on a first pass, then the header, its underline
//          and the rows on a second pass, and an empty line after them;
//   JSON   the envelope (ResponseObject) opened with the first record, each
//          record written as it comes, or, when there is none, the whole
//          envelope with "data": null at the end.
// Nothing is held per row in any mode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "facility/records.h"
#include "output/envelope.h"
#include "output/json_writer.h"
#include "output/limit_text.h"
#include "output/sink.h"

// The limits a facility record holds, its 32-bit cpu and nproc widened with
// their sign.
[[nodiscard]] LimitValues limitsOf(const WardUserStat& stat);

class Listing {
 public:
  // header: the titles of the columns, separated by tabs; it must outlive the
  // listing. Any human other than 2 shows full numbers in a table.
  Listing(Sink& sink, std::string_view header, bool json, int64_t human);

  // Prints the whole listing. rows(*this) adds every row, in order; it is
  // called a second time in table mode and must add the same rows again.
  template <class Rows>
  void print(Rows&& rows) {
    createHeader();
    rows(*this);
    if (startSecondPass()) {
      rows(*this);
    }
    createFooter();
  }

  // A container's limits by its id: the id, then the four limits (the texts
  // of formatOutputData in a table); the JSON record has the keys Id, Cpu,
  // Pmem, Smem, Nproc.
  void printObject(uint32_t id, const LimitValues& limits);

  // A container's limits by name: the name takes the id's place in the plain
  // line and the table, with its control characters escaped (escapeControls);
  // the JSON record keeps the Id and adds "Uname" = name.
  void printObjectName(std::string_view name, uint32_t id, const LimitValues& limits);

  // A session: WssUid, WssId, WssFlags, WssNproc, WssPid in plain and table
  // mode (unchanged decimals); all six fields, WssRid included, in JSON.
  void printObjectSession(const WardSessionInfo& session);

 private:
  void createHeader();
  // Table mode: prints the header lines, so that the rows that come again
  // are printed. False in the other modes, which take their rows once.
  bool startSecondPass();
  void createFooter();

  void limitRow(std::string_view first, uint32_t id, std::optional<std::string_view> name,
                const LimitValues& limits);
  void jsonRecord(std::span<const JsonMember> record);
  // The line of the next record with what comes before its object: the
  // envelope's start before the first record, the separator before the others.
  [[nodiscard]] std::string& startJsonRecord();
  // A limits record, the same bytes as jsonRecord gives it, from member leads
  // made once.
  void jsonLimitRecord(uint32_t id, const LimitValues& limits,
                       std::optional<std::string_view> name);
  void tableRow(std::span<const std::string_view> cells);
  template <class Int>
  void plainLine(std::string_view first, std::span<const Int> numbers);

  Sink& sink_;
  std::string_view header_;
  OutputMode mode_;
  int64_t human_;
  ResponseObject envelope_;
};
