// The three output modes and the result envelope of a listing. A listing is
// printed by printListing: createHeader, every row through a row printer
// (rows.h), then createFooter, all with the same json and human values. Plain
// mode prints each line at once and has no envelope. JSON mode writes the
// envelope as its records come: it opens with the first record, and a listing
// without records is written whole, with "data": null, by createFooter. Table
// mode takes its rows twice, once to measure the columns and once to print the
// lines. Nothing is held per row in any mode, and every step that can fail
// comes before createHeader, so output never stops half-way. Errors are
// printed by printErrorStatus, never as a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "output/json_writer.h"
#include "output/sink.h"
#include "output/text_table.h"

// json wins over human; any human other than 0 is table mode (negative values
// included, which show full numbers as 1 does).
enum class OutputMode { Plain, Table, Json };
[[nodiscard]] OutputMode outputMode(bool json, int64_t human);

// JSON mode once the first record is written.
struct JsonRecords {
  size_t written = 0;
};

// Table mode: the table, and whether its rows are being printed (the second
// time they come) rather than measured.
struct TableRows {
  TextTable table;
  bool printing = false;
};

struct ResponseObject {
  std::string Error;  // "err"
  // "data": nothing yet (null), the records written so far, or the table.
  std::variant<std::monostate, JsonRecords, TableRows> Data;
  std::string line;  // one record or line at a time, its room kept between rows
};

// JSON and table mode: a new envelope, nothing printed (table mode measures
// the header, cut at every tab, as row 0). Plain mode: prints header and "\n"
// and returns nothing.
std::optional<ResponseObject> createHeader(Sink& sink, const std::string& err,
                                           const std::string& header, bool json, int64_t human);

// Ends the output: in JSON mode the end of the envelope (or the whole envelope
// with "data": null when no record was written) followed by "\n"; in table
// mode the empty line after the table (and before it the header lines, if no
// row was printed). Nothing without an envelope.
void createFooter(Sink& sink, bool json, std::optional<ResponseObject>& envelope, int64_t human);

// A whole listing: rows(envelope) calls a row printer for every row, in
// order; it is called twice in table mode, and must give the same rows both
// times.
void printListing(Sink& sink, const std::string& header, bool json, int64_t human,
                  const std::function<void(std::optional<ResponseObject>&)>& rows);

// The message as one plain line, its control characters and backslashes
// escaped (escapeControls), or as the JSON envelope with "data": null.
void printErrorStatus(Sink& sink, const std::string& message, bool json);

// printErrorStatus, then gives status back as the process's exit status (the
// caller returns it from main; nothing below main ends the process).
[[nodiscard]] int printErrorStatusExit(Sink& sink, const std::string& message, bool json,
                                       int status);

// Writes one record of "data", opening the envelope and the list before the
// first. Nothing happens when Data holds a table.
void appendJsonRecord(Sink& sink, ResponseObject& envelope, std::span<const JsonMember> record);

// Measures the row, or prints its line once the table's rows are being
// printed. Nothing happens when Data holds no table.
void addTableRow(Sink& sink, ResponseObject& envelope, std::span<const std::string_view> cells);
