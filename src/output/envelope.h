// SPDX-License-Identifier: MIT
// The output modes, the result envelope of JSON mode and the printing
// of errors. A listing (listing.h) fills the envelope with its records; an
// error is one plain line or the envelope with "data": null, never a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "output/sink.h"

// The output mode, chosen once from --json and --human: json wins over
// human; human 2 is a table with short numbers, any other human but 0 a
// table with full numbers (negative values included).
enum class OutputMode { Plain, Table, ShortTable, Json };
[[nodiscard]] OutputMode outputMode(bool json, int64_t human);

// JSON mode once the first record is written.
struct JsonRecords {
  size_t written = 0;
};

// Error and Data are the envelope's own names, which its JSON text writes as
// "err" and "data"; Error keeps its name although it shadows the type.
struct ResponseObject {
  std::string Error;  // "err"
  // "data": nothing yet (null) or the records written so far.
  std::variant<std::monostate, JsonRecords> Data;
  std::string line;  // one record or line at a time, its room kept between rows
};

// Layout: {"err": string, "data": null or [records]} with two-space levels.
// Appends the envelope up to the value of "data".
void appendEnvelopeStart(std::string& out, std::string_view err);

// Writes the end of the envelope after its records, or, when none was written,
// the whole envelope with "data": null; then "\n".
void writeEnvelopeEnd(Sink& sink, ResponseObject& envelope);

// The message as one plain line, its control characters and backslashes
// escaped (escapeControls), or as the JSON envelope with "data": null.
void printErrorStatus(Sink& sink, const std::string& message, bool json);

// printErrorStatus, then gives status back as the process's exit status (the
// caller returns it from main; nothing below main ends the process).
[[nodiscard]] int printErrorStatusExit(Sink& sink, const std::string& message, bool json,
                                       int status);
