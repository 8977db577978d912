#include "output/envelope.h"

#include <vector>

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
    sink.write(renderEnvelopeJson(*envelope));
    return;
  }
  const auto* table = std::get_if<TextTable>(&envelope->Data);
  if (outputMode(json, human) == OutputMode::Table && table != nullptr) {
    sink.write(table->render());
    sink.write("\n");
  }
}

void printErrorStatus(Sink& sink, const std::string& message, bool json) {
  std::optional<ResponseObject> envelope = createHeader(sink, message, message, json, 0);
  createFooter(sink, json, envelope, 0);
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

// Layout: {"err": string, "data": null or [records]} with two-space levels.
// A list exists only once a record was appended, so an empty listing shows
// null. Our writer cannot fail, so there is no replacement envelope to write.
std::string renderEnvelopeJson(const ResponseObject& envelope) {
  const auto* list = std::get_if<JsonRecordList>(&envelope.Data);
  std::string out;
  out.reserve(64 + envelope.Error.size() + (list != nullptr ? list->items.size() : 0));
  out.append("{\n");
  appendJsonIndent(out, 1);
  out.append("\"err\": ");
  appendJsonString(out, envelope.Error);
  out.append(",\n");
  appendJsonIndent(out, 1);
  out.append("\"data\": ");
  if (list != nullptr) {
    appendJsonArray(out, list->items, 1);
  } else {
    out.append("null");
  }
  out.append("\n}\n");
  return out;
}
