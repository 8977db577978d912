// SPDX-License-Identifier: MIT
#include "output/listing.h"

#include <array>
#include <span>
#include <vector>

#include "common/entry_fields.h"
#include "output/json_writer.h"
#include "output/safe_text.h"
#include "output/text_table.h"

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

// Plain mode: the header at once, each row as a line of tab-separated numbers.
class PlainRows final : public RowWriter {
 public:
  PlainRows(Sink& sink, std::string_view header) : sink_(sink), header_(header) {}

  void start() override {
    sink_.write(header_);
    sink_.write("\n");
  }
  void end() override {}
  void limitRow(std::string_view first, uint32_t, std::optional<std::string_view>,
                const LimitValues& limits) override {
    std::string escaped;
    line<int64_t>(shownText(first, escaped), limits);
  }
  void sessionRow(const WardSessionInfo& s) override {
    const uint64_t numbers[] = {s.WssId, s.WssFlags, s.WssNproc, s.WssPid};
    line<uint64_t>(decimalCell(s.WssUid).view(), numbers);
  }

 private:
  // first (written unchanged), then each number after a tab, then "\n": a
  // sign and 19 digits and a tab per number, and the newline.
  template <class Int>
  void line(std::string_view first, std::span<const Int> numbers) {
    ShortText<21 * (kLimitCount + 1) + 1> rest;
    for (const Int value : numbers) {
      rest.append('\t');
      rest.decimal(value);
    }
    rest.append('\n');
    sink_.write(first);
    sink_.write(rest.view());
  }

  Sink& sink_;
  std::string_view header_;
};

// Table mode: the header measured as row 0, cut at every tab; each row
// measured on the first pass and printed on the second.
class TableRows final : public RowWriter {
 public:
  TableRows(Sink& sink, std::string_view header, bool shortNumbers)
      : sink_(sink), table_(splitAtTabs(header)), shortNumbers_(shortNumbers) {}

  void start() override {}
  bool secondPass() override {
    printing_ = true;
    line_.clear();
    table_.appendHeader(line_);
    sink_.write(line_);
    return true;
  }
  void end() override { sink_.write("\n"); }
  void limitRow(std::string_view first, uint32_t, std::optional<std::string_view>,
                const LimitValues& limits) override {
    std::string escaped;
    const std::array<Cell, kLimitCount> texts = limitCells(limits, shortNumbers_);
    std::array<std::string_view, 1 + kLimitCount> cells;
    cells[0] = shownText(first, escaped);
    for (size_t i = 0; i < kLimitCount; ++i) {
      cells[i + 1] = texts[i].view();
    }
    row(cells);
  }
  void sessionRow(const WardSessionInfo& s) override {
    const Cell texts[] = {decimalCell(s.WssUid), decimalCell(s.WssId), decimalCell(s.WssFlags),
                          decimalCell(s.WssNproc), decimalCell(s.WssPid)};
    const std::string_view cells[] = {texts[0].view(), texts[1].view(), texts[2].view(),
                                      texts[3].view(), texts[4].view()};
    row(cells);
  }

 private:
  void row(std::span<const std::string_view> cells) {
    if (!printing_) {
      table_.measure(cells);
      return;
    }
    line_.clear();
    table_.appendLine(line_, cells);
    sink_.write(line_);
  }

  Sink& sink_;
  TextTable table_;
  bool shortNumbers_;
  bool printing_ = false;  // the second pass: rows are printed, no longer measured
  std::string line_;       // one line at a time, its room kept between rows
};

// The text before each member of a limits record, made once with the
// writer's own functions: "{\n" and the first member's indentation and key,
// then ",\n" and the next one's, the user name last. appendJsonObject would
// give the same bytes; a listing of 100,000 records spent a fifth of its time
// there working them out again for every record.
using LimitLeads = std::array<std::string, kEntryFieldNames.size() + 1>;
const LimitLeads& limitLeads() {
  static const LimitLeads leads = [] {
    LimitLeads made;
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

// JSON mode: the envelope opened with the first record.
class JsonRows final : public RowWriter {
 public:
  explicit JsonRows(Sink& sink) : sink_(sink) {}

  void start() override {}
  void end() override { writeEnvelopeEnd(sink_, envelope_); }
  void limitRow(std::string_view, uint32_t id, std::optional<std::string_view> name,
                const LimitValues& limits) override {
    const LimitLeads& leads = limitLeads();
    std::string& text = startRecord();
    text += leads[0];
    text += decimalCell(id).view();
    for (size_t i = 0; i < limits.size(); ++i) {
      text += leads[i + 1];
      text += decimalCell(limits[i]).view();
    }
    if (name) {
      text += leads.back();
      appendJsonString(text, *name);
    }
    text += '\n';
    appendJsonIndent(text, kRecordLevel);
    text += '}';
    sink_.write(text);
  }
  void sessionRow(const WardSessionInfo& s) override {
    const JsonMember record[] = {{"WssUid", s.WssUid},     {"WssRid", s.WssRid},
                                 {"WssId", s.WssId},       {"WssFlags", s.WssFlags},
                                 {"WssNproc", s.WssNproc}, {"WssPid", s.WssPid}};
    std::string& text = startRecord();
    appendJsonObject(text, record, kRecordLevel);
    sink_.write(text);
  }

 private:
  // The line of the next record with what comes before its object: the
  // envelope's start and its list before the first record, the separator
  // before the others. Ends with the record's indentation.
  std::string& startRecord() {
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

  Sink& sink_;
  ResponseObject envelope_;
};

std::unique_ptr<RowWriter> rowWriter(Sink& sink, std::string_view header, OutputMode mode) {
  switch (mode) {
    case OutputMode::Plain: return std::make_unique<PlainRows>(sink, header);
    case OutputMode::Table: return std::make_unique<TableRows>(sink, header, false);
    case OutputMode::ShortTable: return std::make_unique<TableRows>(sink, header, true);
    case OutputMode::Json: return std::make_unique<JsonRows>(sink);
  }
  return std::make_unique<PlainRows>(sink, header);  // unreachable: every mode is a case
}

}  // namespace

const std::string& limitsHeader() {
  static const std::string header = [] {
    std::string made = "ID";
    for (const LimitKind& kind : kLimitKinds) {
      made += '\t';
      made += kind.title;
    }
    return made;
  }();
  return header;
}

Listing::Listing(Sink& sink, std::string_view header, OutputMode mode)
    : writer_(rowWriter(sink, header, mode)) {}

Listing::~Listing() = default;

void Listing::printObject(uint32_t id, const LimitValues& limits) {
  writer_->limitRow(decimalCell(id).view(), id, std::nullopt, limits);
}

void Listing::printObjectName(std::string_view name, uint32_t id, const LimitValues& limits) {
  writer_->limitRow(name, id, name, limits);
}

void Listing::printLimits(std::optional<std::string_view> name, uint32_t id,
                          const LimitValues& limits) {
  if (name) {
    printObjectName(*name, id, limits);
  } else {
    printObject(id, limits);
  }
}

void Listing::printObjectSession(const WardSessionInfo& session) {
  writer_->sessionRow(session);
}
