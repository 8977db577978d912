// SPDX-License-Identifier: MIT
#include "output/listing.h"

#include <array>
#include <vector>

#include "common/entry_fields.h"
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

}  // namespace

LimitValues limitsOf(const WardUserStat& stat) {
  const LibWardSettings& l = stat.WusLimits;
  return {l.WardCpu, l.WardMemoryPhy, l.WardSwap, l.WardNproc};
}

Listing::Listing(Sink& sink, std::string_view header, bool json, int64_t human)
    : sink_(sink), header_(header), mode_(outputMode(json, human)), human_(human) {}

// Plain mode prints its header at once; a table measures it as row 0, cut at
// every tab; JSON has no header.
void Listing::createHeader() {
  switch (mode_) {
    case OutputMode::Plain:
      sink_.write(header_);
      sink_.write("\n");
      return;
    case OutputMode::Table:
      envelope_.Data = TableRows{TextTable(splitAtTabs(header_)), false};
      return;
    case OutputMode::Json:
      return;
  }
}

bool Listing::startSecondPass() {
  auto* rows = std::get_if<TableRows>(&envelope_.Data);
  if (rows == nullptr) {
    return false;
  }
  rows->printing = true;
  envelope_.line.clear();
  rows->table.appendHeader(envelope_.line);
  sink_.write(envelope_.line);
  return true;
}

void Listing::createFooter() {
  switch (mode_) {
    case OutputMode::Plain:
      return;
    case OutputMode::Table:
      sink_.write("\n");
      return;
    case OutputMode::Json:
      writeEnvelopeEnd(sink_, envelope_);
      return;
  }
}

// Opens the envelope and its list before the first record.
// Ends with the record's indentation.
std::string& Listing::startJsonRecord() {
  std::string& text = envelope_.line;
  text.clear();
  if (std::holds_alternative<std::monostate>(envelope_.Data)) {
    envelope_.Data = JsonRecords{};
    appendEnvelopeStart(text, envelope_.Error);
    appendJsonArrayStart(text);
  }
  if (std::get<JsonRecords>(envelope_.Data).written++ > 0) {
    text.append(",\n");
  }
  appendJsonIndent(text, kRecordLevel);
  return text;
}

void Listing::jsonRecord(std::span<const JsonMember> record) {
  std::string& text = startJsonRecord();
  appendJsonObject(text, record, kRecordLevel);
  sink_.write(text);
}

namespace {

// The text before each member of a limits record, made once with the
// writer's own functions: "{\n" and the first member's indentation and key,
// then ",\n" and the next one's, the user name last. appendJsonObject would
// give the same bytes; a listing of 100,000 records spent a fifth of its time
// there working them out again for every record.
const std::array<std::string, 6>& limitLeads() {
  static const std::array<std::string, 6> leads = [] {
    std::array<std::string, 6> made;
    for (size_t i = 0; i < made.size(); ++i) {
      made[i] = i == 0 ? "{\n" : ",\n";
      appendJsonIndent(made[i], kRecordLevel + 1);
      appendJsonString(made[i], i < kEntryFieldNames.size() ? kEntryFieldNames[i] : "Uname");
      made[i] += ": ";
    }
    return made;
  }();
  return leads;
}

}  // namespace

void Listing::jsonLimitRecord(uint32_t id, const LimitValues& limits,
                              std::optional<std::string_view> name) {
  const std::array<std::string, 6>& leads = limitLeads();
  std::string& text = startJsonRecord();
  text += leads[0];
  text += decimalCell(id).view();
  for (size_t i = 0; i < limits.size(); ++i) {
    text += leads[i + 1];
    text += decimalCell(limits[i]).view();
  }
  if (name) {
    text += leads[5];
    appendJsonString(text, *name);
  }
  text += '\n';
  appendJsonIndent(text, kRecordLevel);
  text += '}';
  sink_.write(text);
}

// Measures the row on the first pass, prints its line on the second; nothing
// before the table exists (a row added outside print).
void Listing::tableRow(std::span<const std::string_view> cells) {
  auto* rows = std::get_if<TableRows>(&envelope_.Data);
  if (rows == nullptr) {
    return;
  }
  if (!rows->printing) {
    rows->table.measure(cells);
    return;
  }
  envelope_.line.clear();
  rows->table.appendLine(envelope_.line, cells);
  sink_.write(envelope_.line);
}

// first (written unchanged), then each number after a tab, then "\n". Four
// 64-bit numbers with their signs, tabs and the newline fit in 128 bytes.
template <class Int>
void Listing::plainLine(std::string_view first, std::span<const Int> numbers) {
  ShortText<128> rest;
  for (const Int value : numbers) {
    rest.append('\t');
    rest.decimal(value);
  }
  rest.append('\n');
  sink_.write(first);
  sink_.write(rest.view());
}

void Listing::printObject(uint32_t id, const LimitValues& limits) {
  limitRow(decimalCell(id).view(), id, std::nullopt, limits);
}

void Listing::printObjectName(std::string_view name, uint32_t id, const LimitValues& limits) {
  limitRow(name, id, name, limits);
}

// `first` is the id or the name in the first column of the plain line and the
// table, `name` the "Uname" of the JSON record when the row has one.
void Listing::limitRow(std::string_view first, uint32_t id, std::optional<std::string_view> name,
                       const LimitValues& limits) {
  std::string escaped;
  switch (mode_) {
    case OutputMode::Json:
      jsonLimitRecord(id, limits, name);
      return;
    case OutputMode::Table: {
      const std::array<Cell, 4> texts = limitCells(limits, human_);
      const std::string_view cells[] = {shownText(first, escaped), texts[0].view(),
                                        texts[1].view(), texts[2].view(), texts[3].view()};
      tableRow(cells);
      return;
    }
    case OutputMode::Plain:
      plainLine<int64_t>(shownText(first, escaped), limits);
      return;
  }
}

void Listing::printObjectSession(const WardSessionInfo& s) {
  switch (mode_) {
    case OutputMode::Json: {
      const JsonMember record[] = {{"WssUid", s.WssUid},     {"WssRid", s.WssRid},
                                   {"WssId", s.WssId},       {"WssFlags", s.WssFlags},
                                   {"WssNproc", s.WssNproc}, {"WssPid", s.WssPid}};
      jsonRecord(record);
      return;
    }
    case OutputMode::Table: {
      const Cell texts[] = {decimalCell(s.WssUid), decimalCell(s.WssId), decimalCell(s.WssFlags),
                            decimalCell(s.WssNproc), decimalCell(s.WssPid)};
      const std::string_view cells[] = {texts[0].view(), texts[1].view(), texts[2].view(),
                                        texts[3].view(), texts[4].view()};
      tableRow(cells);
      return;
    }
    case OutputMode::Plain: {
      const uint64_t numbers[] = {s.WssId, s.WssFlags, s.WssNproc, s.WssPid};
      plainLine<uint64_t>(decimalCell(s.WssUid).view(), numbers);
      return;
    }
  }
}
