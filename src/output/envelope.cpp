#include "output/envelope.h"

#include <vector>

#include "output/safe_text.h"

namespace {

// A record is an element of "data", which sits at level 1 of the envelope.
constexpr int kRecordLevel = 2;

std::vector<std::string_view> splitAtTabs(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t', start)) {
    pieces.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// Layout: {"err": string, "data": null or [records]} with two-space levels.
// This is the envelope up to the value of "data".
void appendEnvelopeStart(std::string& out, const std::string& err) {
  out.append("{\n");
  appendJsonIndent(out, 1);
  out.append("\"err\": ");
  appendJsonString(out, err);
  out.append(",\n");
  appendJsonIndent(out, 1);
  out.append("\"data\": ");
}

// Our writer cannot fail, so there is never a replacement envelope to write.
void writeEnvelopeEnd(Sink& sink, ResponseObject& envelope) {
  std::string& text = envelope.line;
  text.clear();
  if (std::holds_alternative<JsonRecords>(envelope.Data)) {
    appendJsonArrayEnd(text, 1);
  } else {
    appendEnvelopeStart(text, envelope.Error);
    text.append("null");
  }
  text.append("\n}\n");
  sink.write(text);
}

void startTableLines(Sink& sink, ResponseObject& envelope) {
  auto* rows = std::get_if<TableRows>(&envelope.Data);
  if (rows == nullptr || rows->printing) {
    return;
  }
  rows->printing = true;
  envelope.line.clear();
  rows->table.appendHeader(envelope.line);
  sink.write(envelope.line);
}

}  // namespace

OutputMode outputMode(bool json, int64_t human) {
  if (json) {
    return OutputMode::Json;
  }
  return human != 0 ? OutputMode::Table : OutputMode::Plain;
}

std::optional<ResponseObject> createHeader(Sink& sink, const std::string& err,
                                           const std::string& header, bool json, int64_t human) {
  switch (outputMode(json, human)) {
    case OutputMode::Json:
      return ResponseObject{err, {}, {}};
    case OutputMode::Table:
      return ResponseObject{err, TableRows{TextTable(splitAtTabs(header))}, {}};
    case OutputMode::Plain:
      break;
  }
  sink.write(header);
  sink.write("\n");
  return std::nullopt;
}

void createFooter(Sink& sink, bool json, std::optional<ResponseObject>& envelope, int64_t human) {
  if (!envelope) {
    return;
  }
  if (json) {
    writeEnvelopeEnd(sink, *envelope);
    return;
  }
  if (outputMode(json, human) == OutputMode::Table &&
      std::holds_alternative<TableRows>(envelope->Data)) {
    startTableLines(sink, *envelope);
    sink.write("\n");
  }
}

void printListing(Sink& sink, const std::string& header, bool json, int64_t human,
                  const std::function<void(std::optional<ResponseObject>&)>& rows) {
  auto envelope = createHeader(sink, "", header, json, human);
  rows(envelope);
  if (envelope && std::holds_alternative<TableRows>(envelope->Data)) {
    startTableLines(sink, *envelope);
    rows(envelope);
  }
  createFooter(sink, json, envelope, human);
}

// A message can carry text from outside (a line of standard input, a path),
// so the plain line shows its control characters escaped: it stays one line
// and cannot steer the terminal. JSON escapes them its own way.
void printErrorStatus(Sink& sink, const std::string& message, bool json) {
  std::optional<ResponseObject> envelope =
      createHeader(sink, message, json ? message : escapeControls(message), json, 0);
  createFooter(sink, json, envelope, 0);
}

int printErrorStatusExit(Sink& sink, const std::string& message, bool json, int status) {
  printErrorStatus(sink, message, json);
  return status;
}

void appendJsonRecord(Sink& sink, ResponseObject& envelope, std::span<const JsonMember> record) {
  std::string& text = envelope.line;
  text.clear();
  if (std::holds_alternative<std::monostate>(envelope.Data)) {
    envelope.Data = JsonRecords{};
    appendEnvelopeStart(text, envelope.Error);
    appendJsonArrayStart(text);
  }
  auto* records = std::get_if<JsonRecords>(&envelope.Data);
  if (records == nullptr) {
    return;
  }
  if (records->written++ > 0) {
    text.append(",\n");
  }
  appendJsonIndent(text, kRecordLevel);
  appendJsonObject(text, record, kRecordLevel);
  sink.write(text);
}

void addTableRow(Sink& sink, ResponseObject& envelope, std::span<const std::string_view> cells) {
  auto* rows = std::get_if<TableRows>(&envelope.Data);
  if (rows == nullptr) {
    return;
  }
  if (!rows->printing) {
    rows->table.measure(cells);
    return;
  }
  envelope.line.clear();
  rows->table.appendLine(envelope.line, cells);
  sink.write(envelope.line);
}
