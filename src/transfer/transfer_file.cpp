// SPDX-License-Identifier: MIT
// The export file, as written:
//
//   [
//     {
//       "Id": 0,
//       "Cpu": 100,
//       "Pmem": 2147483648,
//       "Smem": 2147483648,
//       "Nproc": 16
//     },
//     {
//       ...
//     }
//   ]
//
// two-space indentation, members in this order, a comma after every member
// and entry but the last, a newline after the closing bracket; "[]\n" when
// there is no entry. The reader accepts any JSON layout (rules in the header).
#include "transfer/transfer_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <functional>
#include <utility>
#include <nlohmann/json.hpp>

#include "larder/file.h"
#include "transfer/atomic_write.h"
#include "transfer/entry_builder.h"
#include "transfer/import_input.h"
#include "transfer/plain_import.h"

namespace {

// The text before each value of an entry, made once from the field names:
// "  {\n    \"Id\": " opens the entry, ",\n    \"Cpu\": " and the like follow.
class ValueLead {
 public:
  constexpr explicit ValueLead(size_t field) {
    append(field == 0 ? "  {\n    \"" : ",\n    \"");
    append(kEntryFieldNames[field]);
    append("\": ");
  }
  [[nodiscard]] constexpr std::string_view view() const { return {text_.data(), size_}; }

 private:
  constexpr void append(std::string_view piece) {
    for (const char c : piece) {
      text_[size_++] = c;
    }
  }
  std::array<char, 24> text_{};
  size_t size_ = 0;
};
constexpr auto kValueLeads = [] {
  return [&]<size_t... F>(std::index_sequence<F...>) {
    return std::array<ValueLead, sizeof...(F)>{ValueLead(F)...};
  }(std::make_index_sequence<kEntryFieldNames.size()>());
}();

template <class Number>
void appendNumber(std::string& out, Number value) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

// The text goes to write in blocks of about 64 KiB, so that no copy of the
// whole file is ever held. Each entry but the first is preceded by the comma
// that ends the one before.
Result<void> writeExportText(const EntrySource& entries, const BlockWriter& write) {
  constexpr size_t kBlock = size_t{1} << 16;
  std::string text = "[\n";
  text.reserve(kBlock + 256);
  bool first = true;
  Result<void> written;
  auto produced = entries([&](const dbEntry& e) {
    if (!first) {
      text += ",\n";
    }
    first = false;
    text += kValueLeads[0].view();
    appendNumber(text, e.Id);
#pragma GCC unroll 8  // straight-line code with each field's place and text known
    for (size_t f = 0; f < kLimitFields.size(); ++f) {
      text += kValueLeads[f + 1].view();
      appendNumber(text, e.*kLimitFields[f].member);
    }
    text += "\n  }";
    if (text.size() >= kBlock) {
      written = write(text);
      text.clear();
    }
    return written.has_value();
  });
  if (!produced || !written) {
    return !produced ? produced : written;
  }
  if (first) {
    return write("[]\n");
  }
  text += "\n]\n";
  return write(text);
}

// Events of the JSON reader, turned into entries. Any event that does not fit
// the shape "array of objects of integers" stops the reader with a message.
class EntryReader {
 public:
  using json = nlohmann::json;
  explicit EntryReader(std::string path) : path_(std::move(path)) {}

  bool null() { return value("null"); }
  bool boolean(bool) { return value("a boolean"); }
  bool number_integer(json::number_integer_t v) {
    // The magnitude of a negative value, also of the lowest.
    const auto bits = static_cast<uint64_t>(v);
    return integer(v < 0, v < 0 ? uint64_t{0} - bits : bits);
  }
  bool number_unsigned(json::number_unsigned_t v) { return integer(false, v); }
  bool number_float(json::number_float_t, const json::string_t& text) {
    if (!inField()) {
      return value("a number");
    }
    return builder_.number(text) || failAt();
  }
  bool string(json::string_t&) { return value("a string"); }
  bool binary(json::binary_t&) { return value("binary data"); }
  bool start_object(std::size_t) {
    if (skipping() || (level_ == Level::InEntry && builder_.field() < 0)) {
      return enterSkipped();
    }
    if (level_ == Level::InArray) {
      builder_.start();
      level_ = Level::InEntry;
      return true;
    }
    return value("an object");
  }
  bool end_object() {
    if (skipping()) {
      --skipDepth_;
      return true;
    }
    if (!builder_.finish()) {
      return failAt();
    }
    entries_.push_back(builder_.entry());
    level_ = Level::InArray;
    return true;
  }
  bool start_array(std::size_t) {
    if (skipping() || (level_ == Level::InEntry && builder_.field() < 0)) {
      return enterSkipped();
    }
    if (level_ == Level::Top) {
      level_ = Level::InArray;
      return true;
    }
    return value("an array");
  }
  bool end_array() {
    if (skipping()) {
      --skipDepth_;
    } else {
      level_ = Level::Done;
    }
    return true;
  }
  bool key(json::string_t& key) {
    if (!skipping()) {
      builder_.key(key);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    std::string_view text = error.what();
    if (const size_t tag = text.find("] "); tag != std::string_view::npos) {
      text.remove_prefix(tag + 2);
    }
    error_ = format("%s: %.*s", path_.c_str(), static_cast<int>(text.size()), text.data());
    return false;
  }

  [[nodiscard]] std::vector<dbEntry>& entries() { return entries_; }
  void expect(size_t entries) { entries_.reserve(entries); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  enum class Level { Top, InArray, InEntry, Done };

  [[nodiscard]] bool skipping() const { return skipDepth_ > 0; }
  // The value at hand is that of a member that names a field.
  [[nodiscard]] bool inField() const {
    return !skipping() && level_ == Level::InEntry && builder_.field() >= 0;
  }

  // Nesting under a key that names no field costs the parser memory for each
  // level, so it is bounded like everything else the reader holds.
  bool enterSkipped() {
    if (++skipDepth_ > kMaxSkippedDepth) {
      error_ = format("%s: entry %zu: nested deeper than %d levels", path_.c_str(),
                      entries_.size() + 1, kMaxSkippedDepth);
      return false;
    }
    return true;
  }

  // A value other than an integer, an object or an array that opens an entry.
  bool value(const char* what) {
    if (skipping() || (level_ == Level::InEntry && builder_.field() < 0)) {
      return true;  // under a key that names no field: ignored
    }
    if (level_ == Level::Top) {
      if (std::string_view(what) == "null") {  // null: no entries
        level_ = Level::Done;
        return true;
      }
      error_ = format("%s: expected an array of entries, found %s", path_.c_str(), what);
      return false;
    }
    if (level_ == Level::InArray) {
      error_ = format("%s: entry %zu: expected an object, found %s", path_.c_str(),
                      entries_.size() + 1, what);
      return false;
    }
    return builder_.notNumber(what) || failAt();
  }

  // The fault the builder noted, in the entry being read.
  bool failAt() {
    error_ = format("%s: entry %zu: %s", path_.c_str(), entries_.size() + 1,
                    builder_.fault().c_str());
    return false;
  }

  // An integer, negative or not with its magnitude.
  bool integer(bool negative, uint64_t magnitude) {
    if (!inField()) {
      return value("a number");
    }
    return builder_.integer(negative, magnitude) || failAt();
  }

  static constexpr int kMaxSkippedDepth = 1000;

  std::string path_;
  Level level_ = Level::Top;
  int skipDepth_ = 0;  // inside a value under a key that names no field
  EntryBuilder builder_;  // the entry being read
  std::vector<dbEntry> entries_;
  std::string error_;
};

// A regular file only: anything else can be read once, by the full reader.
// It is read at positions, not mapped (a file cut short by someone else while
// it was mapped would kill the process instead of failing the import), and
// the descriptor's own position stays at the start for the full reader.
std::optional<std::vector<dbEntry>> readPlain(const larder::File& file,
                                              size_t window = size_t{256} << 10) {
  struct stat st {};
  if (::fstat(file.descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return std::nullopt;
  }
  uint64_t at = 0;
  auto more = [&](char* buffer, size_t room) -> std::optional<size_t> {
    auto got = file.readAt(buffer, room, at);
    if (!got) {
      return std::nullopt;
    }
    at += *got;
    return *got;
  };
  return readPlainImport(more, window,
                         expectedImportEntries(static_cast<uint64_t>(st.st_size)));
}

Result<std::vector<dbEntry>> readFull(ImportInput& input) {
  const std::string& path = input.path();
  EntryReader reader(path);
  reader.expect(expectedImportEntries(input.sizeHint()));
  bool parsed = false;
  try {
    // Not strict: the reader stops after the first value and reads no further.
    parsed = nlohmann::json::sax_parse(input.begin(), ImportInput::end(), &reader,
                                       nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& error) {
    return fail(format("%s: %s", path.c_str(), error.what()));
  }
  if (input.error()) {
    return std::unexpected(*input.error());
  }
  if (!input.sawContent()) {
    return fail("EOF");
  }
  if (!parsed) {
    return fail(reader.error());
  }
  return std::move(reader.entries());
}

}  // namespace

Result<void> dumpDatabaseToTarget(OutputTarget& target, const EntrySource& entries) {
  return target.write([&](const BlockWriter& write) { return writeExportText(entries, write); },
                      [&] { return entries([](const dbEntry&) { return true; }); });
}

Result<std::vector<dbEntry>> resoteDataFromFile(const std::string& path) {
  // Opened once, and waiting for a FIFO's writer: a second open would lose
  // what a fast writer wrote to the first.
  auto file = larder::File::open(path, O_RDONLY, 0);
  if (!file) {
    return passOn(file);
  }
  if (auto plain = readPlain(*file)) {
    return std::move(*plain);
  }
  ImportInput input;
  if (auto opened = input.open(file->descriptor(), path); !opened) {
    return passOn(opened);
  }
  return readFull(input);
}
