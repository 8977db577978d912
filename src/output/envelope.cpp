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
// A list exists only once a record was appended, so an empty listing shows
// null. Our writer cannot fail, so there is no replacement envelope to write.
// The records go to the sink as they were collected, without another copy.
void writeEnvelopeJson(Sink& sink, const ResponseObject& envelope) {
  const auto* list = std::get_if<JsonRecordList>(&envelope.Data);
  std::string text = "{\n";
  appendJsonIndent(text, 1);
  text.append("\"err\": ");
  appendJsonString(text, envelope.Error);
  text.append(",\n");
  appendJsonIndent(text, 1);
  text.append("\"data\": ");
  if (list == nullptr) {
    text.append("null");
  } else if (list->items.empty()) {
    text.append("[]");
  } else {
    appendJsonArrayStart(text);
    sink.write(text);
    sink.write(list->items);
    text.clear();
    appendJsonArrayEnd(text, 1);
  }
  text.append("\n}\n");
  sink.write(text);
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
      return ResponseObject{err, {}};
    case OutputMode::Table: {
      TextTable table;
      table.addRow(splitAtTabs(header));
      return ResponseObject{err, std::move(table)};
    }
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
    writeEnvelopeJson(sink, *envelope);
    return;
  }
  const auto* table = std::get_if<TextTable>(&envelope->Data);
  if (outputMode(json, human) == OutputMode::Table && table != nullptr) {
    // In pieces of a few thousand lines: the sink passes each on, and no copy
    // of the whole rendered table is ever held.
    constexpr size_t kRowsPerPiece = 2048;
    std::string piece;
    for (size_t row = 0; row < table->rowCount(); row += kRowsPerPiece) {
      piece.clear();
      table->appendRows(piece, row, row + kRowsPerPiece);
      sink.write(piece);
    }
    sink.write("\n");
  }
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

void appendJsonRecord(ResponseObject& envelope, std::span<const JsonMember> record) {
  if (std::holds_alternative<std::monostate>(envelope.Data)) {
    envelope.Data = JsonRecordList{};
  }
  auto* list = std::get_if<JsonRecordList>(&envelope.Data);
  if (list == nullptr) {
    return;
  }
  if (!list->items.empty()) {
    list->items.append(",\n");
  }
  appendJsonIndent(list->items, kRecordLevel);
  appendJsonObject(list->items, record, kRecordLevel);
}

void addTableRow(ResponseObject& envelope, std::span<const std::string_view> cells) {
  if (auto* table = std::get_if<TextTable>(&envelope.Data)) {
    table->addRow(cells);
  }
}
