// The value decoder: reads a stored value (grammar in record_codec.cpp) into a
// dbEntry. It understands the general shape of the encoding, not just the one
// definition the writer produces: a value may carry several definitions, any
// record type id, fields in any order of numbers and fields of other names and
// kinds, which are read and dropped. Every read is bounds-checked against the
// message it belongs to, and nesting is capped, so damaged bytes give an error.
#include <array>
#include <map>
#include <vector>

#include "settings/coding.h"
#include "settings/record_codec.h"
#include "settings/record_format.h"

namespace {

namespace rf = record_format;
using coding::Got;

constexpr int kMaxDepth = 64;  // nested records or lists inside a skipped field

struct FieldDef {
  std::string_view name;
  int64_t kind = 0;
};

enum class Shape { Record, List, Array, Map, Opaque };

struct TypeDef {
  Shape shape = Shape::Opaque;
  std::vector<FieldDef> fields;  // Record
  int64_t key = 0;               // Map
  int64_t elem = 0;              // List, Array, Map
};

class Decoder {
 public:
  Result<dbEntry> decode(std::string_view stored);

 private:
  bool reject(std::string message) {
    error_ = "stored value: " + message;
    return false;
  }
  bool check(Got got) {
    if (got == Got::Ok) {
      return true;
    }
    return reject(got == Got::Short ? "unexpected EOF" : "bad number");
  }
  bool readUnsigned(std::string_view& in, uint64_t& x) { return check(coding::getUnsigned(in, x)); }
  bool readText(std::string_view& in, std::string_view& t) { return check(coding::getText(in, t)); }
  bool readTypeId(std::string_view& in, int64_t& id);
  template <class Field>
  bool readRecord(std::string_view& in, size_t fieldCount, Field&& field);

  bool define(int64_t id, std::string_view body);
  bool readTypeDescription(std::string_view& in, uint64_t which, TypeDef& type);
  bool readCommon(std::string_view& in);
  bool readFieldList(std::string_view& in, std::vector<FieldDef>& fields);
  bool readValue(int64_t id, std::string_view body, dbEntry& entry);
  bool matchFields(const TypeDef& type, std::vector<int>& target);
  bool readFields(const TypeDef& type, const std::vector<int>& target, std::string_view body,
                  dbEntry& entry);
  bool skip(std::string_view& in, int64_t kind, int depth);

  std::map<int64_t, TypeDef> types_;
  std::string error_;
};

bool Decoder::readTypeId(std::string_view& in, int64_t& id) {
  if (!check(coding::getSigned(in, id))) {
    return false;
  }
  if (id < -INT32_MAX || id > INT32_MAX) {
    return reject(format("type id %lld out of range", static_cast<long long>(id)));
  }
  return true;
}

// A record: field deltas and values up to the byte 00 or the end of the input.
// field(number) reads the value of that field.
template <class Field>
bool Decoder::readRecord(std::string_view& in, size_t fieldCount, Field&& field) {
  int64_t previous = -1;
  while (!in.empty()) {
    uint64_t delta = 0;
    if (!readUnsigned(in, delta)) {
      return false;
    }
    if (delta == 0) {
      return true;
    }
    if (delta > static_cast<uint64_t>(static_cast<int64_t>(fieldCount) - 1 - previous)) {
      return reject(format("field delta %llu past the last of %zu fields",
                         static_cast<unsigned long long>(delta), fieldCount));
    }
    previous += static_cast<int64_t>(delta);
    if (!field(static_cast<uint64_t>(previous))) {
      return false;
    }
  }
  return true;
}

bool Decoder::define(int64_t id, std::string_view body) {
  if (id < rf::kFirstDefinedType) {
    return reject(format("type id %lld is reserved", static_cast<long long>(id)));
  }
  if (types_.contains(id)) {
    return reject(format("type %lld defined twice", static_cast<long long>(id)));
  }
  TypeDef type;
  int present = 0;
  const bool read = readRecord(body, rf::kTypeDescriptionFields, [&](uint64_t which) {
    ++present;
    return readTypeDescription(body, which, type);
  });
  if (!read) {
    return false;
  }
  if (present != 1) {
    return reject(format("bad definition of type %lld", static_cast<long long>(id)));
  }
  if (!body.empty()) {
    return reject(
        format("extra bytes after the definition of type %lld", static_cast<long long>(id)));
  }
  types_.emplace(id, std::move(type));
  return true;
}

// One field of the type description. Field 0 of each description is the
// common part (name, type id); the others name the element types.
bool Decoder::readTypeDescription(std::string_view& in, uint64_t which, TypeDef& type) {
  auto typeIdInto = [&](int64_t& target) { return readTypeId(in, target); };
  switch (which) {
    case rf::kTypeRecord:
      type.shape = Shape::Record;
      return readRecord(in, 2, [&](uint64_t f) {
        return f == 0 ? readCommon(in) : readFieldList(in, type.fields);
      });
    case rf::kTypeList:
      type.shape = Shape::List;
      return readRecord(
          in, 2, [&](uint64_t f) { return f == 0 ? readCommon(in) : typeIdInto(type.elem); });
    case rf::kTypeArray:
      type.shape = Shape::Array;
      return readRecord(in, 3, [&](uint64_t f) {
        int64_t length = 0;
        return f == 0 ? readCommon(in) : typeIdInto(f == 1 ? type.elem : length);
      });
    case rf::kTypeMap:
      type.shape = Shape::Map;
      return readRecord(in, 3, [&](uint64_t f) {
        return f == 0 ? readCommon(in) : typeIdInto(f == 1 ? type.key : type.elem);
      });
    default:  // a type that stores itself as an opaque byte string
      type.shape = Shape::Opaque;
      return readRecord(in, 1, [&](uint64_t) { return readCommon(in); });
  }
}

// The common part: name and type id, compared with nothing.
bool Decoder::readCommon(std::string_view& in) {
  return readRecord(in, 2, [&](uint64_t f) {
    std::string_view name;
    int64_t id = 0;
    return f == 0 ? readText(in, name) : readTypeId(in, id);
  });
}

bool Decoder::readFieldList(std::string_view& in, std::vector<FieldDef>& fields) {
  uint64_t count = 0;
  if (!readUnsigned(in, count)) {
    return false;
  }
  if (count > in.size()) {  // every field description takes at least one byte
    return reject("unexpected EOF");
  }
  fields.assign(count, FieldDef{});
  for (FieldDef& field : fields) {
    const bool read = readRecord(in, 2, [&](uint64_t f) {
      return f == 0 ? readText(in, field.name) : readTypeId(in, field.kind);
    });
    if (!read) {
      return false;
    }
  }
  return true;
}

bool Decoder::readValue(int64_t id, std::string_view body, dbEntry& entry) {
  const auto found = types_.find(id);
  if (found == types_.end()) {
    return reject(format("value of undefined type %lld", static_cast<long long>(id)));
  }
  std::vector<int> target;
  return matchFields(found->second, target) && readFields(found->second, target, body, entry);
}

// Which dbEntry field each stored field fills (-1: none), with the kinds of
// the matching fields checked before any value is read.
bool Decoder::matchFields(const TypeDef& type, std::vector<int>& target) {
  if (type.shape != Shape::Record) {
    return reject("not a record");
  }
  target.assign(type.fields.size(), -1);
  int matched = 0;
  for (size_t i = 0; i < type.fields.size(); ++i) {
    for (size_t j = 0; j < kEntryFieldNames.size(); ++j) {
      if (type.fields[i].name != kEntryFieldNames[j]) {
        continue;
      }
      const int64_t want = j == 0 ? rf::kUnsigned : rf::kSigned;
      if (type.fields[i].kind != want) {
        return reject(format("field %s has kind %lld, not %s", kEntryFieldNames[j].data(),
                           static_cast<long long>(type.fields[i].kind),
                           j == 0 ? "unsigned" : "signed"));
      }
      target[i] = static_cast<int>(j);
      ++matched;
    }
  }
  if (matched == 0) {
    return reject("no field matches dbEntry");
  }
  return true;
}

bool Decoder::readFields(const TypeDef& type, const std::vector<int>& target, std::string_view body,
                         dbEntry& entry) {
  return readRecord(body, type.fields.size(), [&](uint64_t f) {
    const int slot = target[f];
    if (slot < 0) {
      return skip(body, type.fields[f].kind, 1);
    }
    uint64_t bits = 0;
    if (slot == 0) {
      if (!readUnsigned(body, bits)) {
        return false;
      }
      if (bits > UINT32_MAX) {
        return reject(format("Id %llu out of range", static_cast<unsigned long long>(bits)));
      }
      entry.Id = static_cast<uint32_t>(bits);
      return true;
    }
    int64_t& limit = entry.*kLimitFields[static_cast<size_t>(slot) - 1].member;
    return check(coding::getSigned(body, limit));
  });
}

// Reads and drops one value of the given kind.
bool Decoder::skip(std::string_view& in, int64_t kind, int depth) {
  if (depth > kMaxDepth) {
    return reject("nested too deeply");
  }
  uint64_t number = 0;
  std::string_view bytes;
  switch (kind) {
    case rf::kBool:
    case rf::kSigned:
    case rf::kUnsigned:
    case rf::kFloat:
      return readUnsigned(in, number);
    case rf::kBytes:
    case rf::kText:
      return readText(in, bytes);
    case rf::kComplex:
      return readUnsigned(in, number) && readUnsigned(in, number);
    case rf::kInterface:
      return reject("fields of interface kind are not supported");
    default:
      break;
  }
  if (kind < rf::kFirstDefinedType) {
    return reject(format("unknown field kind %lld", static_cast<long long>(kind)));
  }
  const auto found = types_.find(kind);
  if (found == types_.end()) {
    return reject(format("field of undefined type %lld", static_cast<long long>(kind)));
  }
  const TypeDef& type = found->second;
  switch (type.shape) {
    case Shape::Record:
      return readRecord(in, type.fields.size(),
                        [&](uint64_t f) { return skip(in, type.fields[f].kind, depth + 1); });
    case Shape::Opaque:
      return readText(in, bytes);
    case Shape::List:
    case Shape::Array:
    case Shape::Map:
      break;
  }
  if (!readUnsigned(in, number)) {
    return false;
  }
  if (number > in.size()) {  // every element takes at least one byte
    return reject("unexpected EOF");
  }
  for (uint64_t i = 0; i < number; ++i) {
    if (type.shape == Shape::Map && !skip(in, type.key, depth + 1)) {
      return false;
    }
    if (!skip(in, type.elem, depth + 1)) {
      return false;
    }
  }
  return true;
}

// Nearly every stored value begins with the writer's own definition of
// dbEntry; its value message is then read against that definition, known in
// advance, which is what the general path below would arrive at.
struct Canonical {
  std::string definition;
  TypeDef type;
  std::vector<int> target;
};

const Canonical& canonical() {
  static const Canonical known = [] {
    Canonical c;
    const std::string stored = ValToBinary(dbEntry{});
    c.definition = stored.substr(0, static_cast<uint8_t>(stored[0]) + size_t{1});
    c.type.shape = Shape::Record;
    for (size_t j = 0; j < kEntryFieldNames.size(); ++j) {
      c.type.fields.push_back({kEntryFieldNames[j], j == 0 ? rf::kUnsigned : rf::kSigned});
      c.target.push_back(static_cast<int>(j));
    }
    return c;
  }();
  return known;
}

// The fields of a value message written against the writer's definition,
// read straight into the entry: field deltas in ascending order up to 00 or
// the end, Id unsigned, the limits signed. False for anything else (a bad
// delta or number, an Id beyond 32 bits), which the general reader then
// reads again to name the fault; it reads valid bytes to the same entry.
bool readKnownFields(std::string_view body, dbEntry& entry) {
  constexpr int64_t kLastField = 4;
  int64_t field = -1;
  while (!body.empty()) {
    uint64_t delta = 0;
    if (coding::getUnsigned(body, delta) != Got::Ok ||
        delta > static_cast<uint64_t>(kLastField - field)) {
      return false;
    }
    if (delta == 0) {
      return true;
    }
    field += static_cast<int64_t>(delta);
    if (field == 0) {
      uint64_t id = 0;
      if (coding::getUnsigned(body, id) != Got::Ok || id > UINT32_MAX) {
        return false;
      }
      entry.Id = static_cast<uint32_t>(id);
      continue;
    }
    if (coding::getSigned(body, entry.*kLimitFields[static_cast<size_t>(field) - 1].member) !=
        Got::Ok) {
      return false;
    }
  }
  return true;
}

Result<dbEntry> Decoder::decode(std::string_view stored) {
  if (stored.empty()) {
    return ::fail("EOF");
  }
  std::string_view in = stored;
  dbEntry entry;
  const Canonical& known = canonical();
  if (in.starts_with(known.definition)) {
    std::string_view rest = in.substr(known.definition.size());
    uint64_t size = 0;
    int64_t id = 0;
    if (coding::getUnsigned(rest, size) == Got::Ok && size <= rest.size()) {
      std::string_view body = rest.substr(0, size);
      if (coding::getSigned(body, id) == Got::Ok && id == rf::kEntryType) {
        if (readKnownFields(body, entry)) {
          return entry;
        }
        entry = dbEntry{};
        if (!readFields(known.type, known.target, body, entry)) {
          return ::fail(error_);
        }
        return entry;
      }
    }
  }
  // Messages one at a time: definitions until the value.
  const bool read = [&] {
    while (!in.empty()) {
      uint64_t size = 0;
      if (!readUnsigned(in, size)) {
        return false;
      }
      if (size > in.size()) {
        return reject("unexpected EOF");
      }
      std::string_view body = in.substr(0, size);
      in.remove_prefix(size);
      int64_t id = 0;
      if (!readTypeId(body, id)) {
        return false;
      }
      if (id > 0) {
        return readValue(id, body, entry);
      }
      if (id == 0) {
        return reject("type id 0");
      }
      if (!define(-id, body)) {
        return false;
      }
    }
    return reject("unexpected EOF");  // definitions, but no value
  }();
  if (!read) {
    return ::fail(error_);
  }
  return entry;
}

}  // namespace

Result<dbEntry> BinaryToVal(std::string_view stored) { return Decoder().decode(stored); }
