// SPDX-License-Identifier: MIT
// A listing: a header and rows, in the output mode chosen once from the
// command line (outputMode) and handed down. A command does every step that
// can fail first, then prints the listing, saying for each row what it
// holds; how it looks is the business of the mode's row writer:
//   plain  the header line, then each row as a tab-separated line at once;
//   table  the rows measured on a first pass, then the header, its underline
//          and the rows on a second pass, and an empty line after them;
//   JSON   the envelope (ResponseObject) opened with the first record, each
//          record written as it comes, or, when there is none, the whole
//          envelope with "data": null at the end.
// Nothing is held per row in any mode. A new mode is a value of OutputMode
// and a RowWriter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "facility/records.h"
#include "output/envelope.h"
#include "output/limit_text.h"
#include "output/sink.h"

// The header of a listing of limits: "ID" and the limits' titles, separated by tabs.
[[nodiscard]] const std::string& limitsHeader();

// How one output mode writes a listing. The listing calls start, then the
// rows, then (in a mode that takes its rows twice) secondPass and the rows
// again, then end.
class RowWriter {
 public:
  virtual ~RowWriter() = default;
  virtual void start() = 0;
  // True when the rows are to come once more.
  virtual bool secondPass() { return false; }
  virtual void end() = 0;
  // `first` is the id or the name in the first column of the plain line and
  // the table, `name` the "Uname" of the JSON record when the row has one.
  virtual void limitRow(std::string_view first, uint32_t id, std::optional<std::string_view> name,
                        const LimitValues& limits) = 0;
  virtual void sessionRow(const WardSessionInfo& session) = 0;
};

class Listing {
 public:
  // header: the titles of the columns, separated by tabs; it must outlive the
  // listing.
  Listing(Sink& sink, std::string_view header, OutputMode mode);
  ~Listing();

  // Prints the whole listing. rows(*this) adds every row, in order; it is
  // called a second time in table mode and must add the same rows again.
  template <class Rows>
  void print(Rows&& rows) {
    writer_->start();
    rows(*this);
    if (writer_->secondPass()) {
      rows(*this);
    }
    writer_->end();
  }

  // A container's limits by its id: the id, then the limits (limitCells'
  // texts in a table); the JSON record has the keys of kEntryFieldNames.
  void printObject(uint32_t id, const LimitValues& limits);

  // A container's limits by name: the name takes the id's place in the plain
  // line and the table, with its control characters escaped (escapeControls);
  // the JSON record keeps the Id and adds "Uname" = name.
  void printObjectName(std::string_view name, uint32_t id, const LimitValues& limits);

  // A container's limits, by name when `name` is given, else by id.
  void printLimits(std::optional<std::string_view> name, uint32_t id, const LimitValues& limits);

  // A session: WssUid, WssId, WssFlags, WssNproc, WssPid in plain and table
  // mode (unchanged decimals); all six fields, WssRid included, in JSON.
  void printObjectSession(const WardSessionInfo& session);

 private:
  std::unique_ptr<RowWriter> writer_;
};
