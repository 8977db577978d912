// SPDX-License-Identifier: MIT
#include "output/envelope.h"

#include "output/json_writer.h"
#include "output/safe_text.h"

OutputMode outputMode(bool json, int64_t human) {
  if (json) {
    return OutputMode::Json;
  }
  if (human == 0) {
    return OutputMode::Plain;
  }
  return human == 2 ? OutputMode::ShortTable : OutputMode::Table;
}

void appendEnvelopeStart(std::string& out, std::string_view err) {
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

// A message can carry text from outside (a line of standard input, a path),
// so the plain line shows its control characters escaped: it stays one line
// and cannot steer the terminal. JSON escapes them its own way.
void printErrorStatus(Sink& sink, const std::string& message, bool json) {
  if (!json) {
    sink.write(escapeControls(message));
    sink.write("\n");
    return;
  }
  ResponseObject envelope{message, {}, {}};
  writeEnvelopeEnd(sink, envelope);
}

int printErrorStatusExit(Sink& sink, const std::string& message, bool json, int status) {
  printErrorStatus(sink, message, json);
  return status;
}
