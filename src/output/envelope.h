// The three output modes and the result envelope of a listing. A listing calls
// createHeader once, a row printer per row (rows.h), then createFooter once with
// the same json and human values. JSON and table mode collect everything in the
// envelope and print it in createFooter; plain mode prints as it goes and has
// no envelope. Errors are printed by printErrorStatus, never as a table.
#pragma once

#include <cstdint>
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

// The records of "data", rendered as they are appended (see appendJsonRecord).
struct JsonRecordList {
  std::string items;
};

struct ResponseObject {
  std::string Error;  // "err"
  // "data": nothing yet (null), the JSON records, or the text table.
  std::variant<std::monostate, JsonRecordList, TextTable> Data;
};

// JSON and table mode: a new envelope, nothing printed (table mode adds the
// header, cut at every tab, as row 0). Plain mode: prints header and "\n" and
// returns nothing.
std::optional<ResponseObject> createHeader(Sink& sink, const std::string& err,
                                           const std::string& header, bool json, int64_t human);

// Prints the envelope: as JSON followed by "\n" when json is set, else the
// rendered table followed by an empty line in table mode. Nothing without one.
void createFooter(Sink& sink, bool json, std::optional<ResponseObject>& envelope, int64_t human);

// The message as one plain line, its control characters and backslashes
// escaped (escapeControls), or as the JSON envelope with "data": null.
void printErrorStatus(Sink& sink, const std::string& message, bool json);

// printErrorStatus, then gives status back as the process's exit status (the
// caller returns it from main; nothing below main ends the process).
[[nodiscard]] int printErrorStatusExit(Sink& sink, const std::string& message, bool json,
                                       int status);

// Appends one record to "data", turning an empty Data into a list first.
// Nothing happens when Data holds a table.
void appendJsonRecord(ResponseObject& envelope, std::span<const JsonMember> record);

// Adds one row to the table; nothing happens when Data holds no table.
void addTableRow(ResponseObject& envelope, std::span<const std::string_view> cells);
