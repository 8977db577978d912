// SPDX-License-Identifier: MIT
// The general value decoder: reads a stored value (grammar in
// record_codec.cpp) into a dbEntry. It understands the general shape of the encoding, not just the one
// definition the writer produces: a value may carry several definitions, any
// record type id, fields in any order of numbers and fields of other names and
// kinds, which are read and dropped. Every read is bounds-checked against the
// message it belongs to, and nesting is capped, so damaged bytes give an error.
// Values in the writer's own layout take the fast path (own_layout.cpp)
// first; whatever it does not read, a damaged value among them, comes here,
// which names the fault.
#include "settings/record_decoder.h"

#include <array>
#include <map>
#include <vector>

#include "settings/coding.h"
#include "settings/own_layout.h"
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

// Every fault the decoder finds. Out of line and cold: a value that reads
// well builds no message, and the reading steps stay small.
[[gnu::cold, gnu::noinline]] std::unexpected<Error> reject(std::string_view message) {
  std::string text = "stored value: ";
  text.append(message);
  return fail(std::move(text));
}

[[gnu::cold, gnu::noinline]] std::unexpected<Error> rejectRead(Got got) {
  return reject(got == Got::Short ? "unexpected EOF" : "bad number");
}

// A step whose value is not needed, only its failure.
template <class T>
Result<void> discard(Result<T> read) {
  if (!read) {
    return passOn(read);
  }
  return {};
}

Result<uint64_t> readUnsigned(std::string_view& in) {
  uint64_t x = 0;
  if (const Got got = coding::getUnsigned(in, x); got != Got::Ok) {
    return rejectRead(got);
  }
  return x;
}

Result<int64_t> readSigned(std::string_view& in) {
  int64_t v = 0;
  if (const Got got = coding::getSigned(in, v); got != Got::Ok) {
    return rejectRead(got);
  }
  return v;
}

Result<std::string_view> readText(std::string_view& in) {
  std::string_view text;
  if (const Got got = coding::getText(in, text); got != Got::Ok) {
    return rejectRead(got);
  }
  return text;
}

// A type id, into the member of the description it fills.
Result<void> readTypeIdInto(std::string_view& in, int64_t& id) {
  auto read = readSigned(in);
  if (!read) {
    return passOn(read);
  }
  if (*read < -INT32_MAX || *read > INT32_MAX) {
    return reject(format("type id %lld out of range", static_cast<long long>(*read)));
  }
  id = *read;
  return {};
}

// A record: field deltas and values up to the byte 00 or the end of the input.
// field(number) reads the value of that field.
template <class Field>
Result<void> readRecord(std::string_view& in, size_t fieldCount, Field&& field) {
  int64_t previous = -1;
  while (!in.empty()) {
    auto delta = readUnsigned(in);
    if (!delta) {
      return passOn(delta);
    }
    if (*delta == 0) {
      return {};
    }
    if (*delta > static_cast<uint64_t>(static_cast<int64_t>(fieldCount) - 1 - previous)) {
      return reject(format("field delta %llu past the last of %zu fields",
                           static_cast<unsigned long long>(*delta), fieldCount));
    }
    previous += static_cast<int64_t>(*delta);
    if (auto read = field(static_cast<uint64_t>(previous)); !read) {
      return read;
    }
  }
  return {};
}

// The common part: name and type id, compared with nothing.
Result<void> readCommon(std::string_view& in) {
  return readRecord(in, 2, [&](uint64_t f) {
    int64_t id = 0;
    return f == 0 ? discard(readText(in)) : readTypeIdInto(in, id);
  });
}

Result<void> readFieldList(std::string_view& in, std::vector<FieldDef>& fields) {
  auto count = readUnsigned(in);
  if (!count) {
    return passOn(count);
  }
  if (*count > in.size()) {  // every field description takes at least one byte
    return reject("unexpected EOF");
  }
  fields.assign(*count, FieldDef{});
  for (FieldDef& field : fields) {
    auto read = readRecord(in, 2, [&](uint64_t f) -> Result<void> {
      if (f != 0) {
        return readTypeIdInto(in, field.kind);
      }
      auto name = readText(in);
      if (!name) {
        return passOn(name);
      }
      field.name = *name;
      return {};
    });
    if (!read) {
      return read;
    }
  }
  return {};
}

// One field of the type description. Field 0 of each description is the
// common part (name, type id); the others name the element types.
Result<void> readTypeDescription(std::string_view& in, uint64_t which, TypeDef& type) {
  switch (which) {
    case rf::kTypeRecord:
      type.shape = Shape::Record;
      return readRecord(in, 2, [&](uint64_t f) {
        return f == 0 ? readCommon(in) : readFieldList(in, type.fields);
      });
    case rf::kTypeList:
      type.shape = Shape::List;
      return readRecord(in, 2, [&](uint64_t f) {
        return f == 0 ? readCommon(in) : readTypeIdInto(in, type.elem);
      });
    case rf::kTypeArray:
      type.shape = Shape::Array;
      return readRecord(in, 3, [&](uint64_t f) {
        int64_t length = 0;
        return f == 0 ? readCommon(in) : readTypeIdInto(in, f == 1 ? type.elem : length);
      });
    case rf::kTypeMap:
      type.shape = Shape::Map;
      return readRecord(in, 3, [&](uint64_t f) {
        return f == 0 ? readCommon(in) : readTypeIdInto(in, f == 1 ? type.key : type.elem);
      });
    default:  // a type that stores itself as an opaque byte string
      type.shape = Shape::Opaque;
      return readRecord(in, 1, [&](uint64_t) { return readCommon(in); });
  }
}

// Which of the fields each stored field fills (-1: none), with the kinds of
// the matching fields checked before any value is read.
Result<std::vector<int>> matchFields(const TypeDef& type, const RecordFields& fields) {
  if (type.shape != Shape::Record) {
    return reject("not a record");
  }
  std::vector<int> target(type.fields.size(), -1);
  int matched = 0;
  for (size_t i = 0; i < type.fields.size(); ++i) {
    for (size_t j = 0; j < fields.names.size(); ++j) {
      const std::string_view name = fields.names[j];
      if (type.fields[i].name != name) {
        continue;
      }
      const int64_t want = j == 0 ? rf::kUnsigned : rf::kSigned;
      if (type.fields[i].kind != want) {
        return reject(format("field %.*s has kind %lld, not %s", static_cast<int>(name.size()),
                             name.data(), static_cast<long long>(type.fields[i].kind),
                             j == 0 ? "unsigned" : "signed"));
      }
      target[i] = static_cast<int>(j);
      ++matched;
    }
  }
  if (matched == 0) {
    return reject("no field matches dbEntry");
  }
  return target;
}

// Reads values against the definitions the value carries before them.
class Decoder {
 public:
  Decoder(const RecordFields& fields, std::span<int64_t> values)
      : fields_(fields), values_(values) {}
  Result<void> decode(std::string_view stored);

 private:
  Result<void> define(int64_t id, std::string_view body);
  Result<void> readValue(int64_t id, std::string_view body);
  Result<void> readFields(const TypeDef& type, const std::vector<int>& target,
                          std::string_view body);
  Result<void> skip(std::string_view& in, int64_t kind, int depth);

  const RecordFields& fields_;
  std::span<int64_t> values_;
  std::map<int64_t, TypeDef> types_;
};

Result<void> Decoder::define(int64_t id, std::string_view body) {
  if (id < rf::kFirstDefinedType) {
    return reject(format("type id %lld is reserved", static_cast<long long>(id)));
  }
  if (types_.contains(id)) {
    return reject(format("type %lld defined twice", static_cast<long long>(id)));
  }
  TypeDef type;
  int present = 0;
  auto read = readRecord(body, rf::kTypeDescriptionFields, [&](uint64_t which) {
    ++present;
    return readTypeDescription(body, which, type);
  });
  if (!read) {
    return read;
  }
  if (present != 1) {
    return reject(format("bad definition of type %lld", static_cast<long long>(id)));
  }
  if (!body.empty()) {
    return reject(
        format("extra bytes after the definition of type %lld", static_cast<long long>(id)));
  }
  types_.emplace(id, std::move(type));
  return {};
}

Result<void> Decoder::readValue(int64_t id, std::string_view body) {
  const auto found = types_.find(id);
  if (found == types_.end()) {
    return reject(format("value of undefined type %lld", static_cast<long long>(id)));
  }
  auto target = matchFields(found->second, fields_);
  if (!target) {
    return passOn(target);
  }
  // A field the definition holds is 0 until its value says otherwise (the
  // writer leaves 0 out); a limit it does not hold was added after the record
  // was written.
  values_[0] = 0;
  for (size_t i = 1; i < values_.size(); ++i) {
    values_[i] = fields_.whenAbsent[i - 1];
  }
  for (const int slot : *target) {
    if (slot >= 0) {
      values_[static_cast<size_t>(slot)] = 0;
    }
  }
  return readFields(found->second, *target, body);
}

Result<void> Decoder::readFields(const TypeDef& type, const std::vector<int>& target,
                                 std::string_view body) {
  return readRecord(body, type.fields.size(), [&](uint64_t f) -> Result<void> {
    const int slot = target[f];
    if (slot < 0) {
      return skip(body, type.fields[f].kind, 1);
    }
    if (slot > 0) {
      auto limit = readSigned(body);
      if (!limit) {
        return passOn(limit);
      }
      values_[static_cast<size_t>(slot)] = *limit;
      return {};
    }
    auto id = readUnsigned(body);
    if (!id) {
      return passOn(id);
    }
    if (*id > UINT32_MAX) {
      return reject(format("Id %llu out of range", static_cast<unsigned long long>(*id)));
    }
    values_[0] = static_cast<int64_t>(*id);
    return {};
  });
}

// Reads and drops one value of the given kind.
Result<void> Decoder::skip(std::string_view& in, int64_t kind, int depth) {
  if (depth > kMaxDepth) {
    return reject("nested too deeply");
  }
  switch (kind) {
    case rf::kBool:
    case rf::kSigned:
    case rf::kUnsigned:
    case rf::kFloat:
      return discard(readUnsigned(in));
    case rf::kBytes:
    case rf::kText:
      return discard(readText(in));
    case rf::kComplex:
      if (auto real = readUnsigned(in); !real) {
        return passOn(real);
      }
      return discard(readUnsigned(in));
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
      return discard(readText(in));
    case Shape::List:
    case Shape::Array:
    case Shape::Map:
      break;
  }
  auto count = readUnsigned(in);
  if (!count) {
    return passOn(count);
  }
  if (*count > in.size()) {  // every element takes at least one byte
    return reject("unexpected EOF");
  }
  for (uint64_t i = 0; i < *count; ++i) {
    if (type.shape == Shape::Map) {
      if (auto key = skip(in, type.key, depth + 1); !key) {
        return key;
      }
    }
    if (auto element = skip(in, type.elem, depth + 1); !element) {
      return element;
    }
  }
  return {};
}

Result<void> Decoder::decode(std::string_view stored) {
  if (stored.empty()) {
    return fail("EOF");
  }
  // Messages one at a time: definitions until the value.
  std::string_view in = stored;
  while (!in.empty()) {
    auto size = readUnsigned(in);
    if (!size) {
      return passOn(size);
    }
    if (*size > in.size()) {
      return reject("unexpected EOF");
    }
    std::string_view body = in.substr(0, *size);
    in.remove_prefix(*size);
    int64_t id = 0;
    if (auto read = readTypeIdInto(body, id); !read) {
      return passOn(read);
    }
    if (id > 0) {
      return readValue(id, body);
    }
    if (id == 0) {
      return reject("type id 0");
    }
    if (auto defined = define(-id, body); !defined) {
      return passOn(defined);
    }
  }
  return reject("unexpected EOF");  // definitions, but no value
}

}  // namespace

Result<void> decodeFields(std::string_view stored, const RecordFields& fields,
                          std::span<int64_t> values) {
  return Decoder(fields, values).decode(stored);
}

Result<dbEntry> decodeAnyLayout(std::string_view stored) {
  static constexpr RecordFields kFields{kEntryFieldNames, kLimitsWhenAbsent};
  std::array<int64_t, kEntryFieldNames.size()> values{};
  if (auto read = decodeFields(stored, kFields, values); !read) {
    return passOn(read);
  }
  dbEntry entry{static_cast<uint32_t>(values[0])};
  for (size_t i = 0; i < kLimitFields.size(); ++i) {
    entry.*kLimitFields[i].member = values[i + 1];
  }
  return entry;
}

Result<dbEntry> BinaryToVal(std::string_view stored) {
  // The writer's own definition holds every kind: what its value leaves out
  // is 0.
  if (dbEntry entry; readOwnLayout(stored, entry)) {
    return entry;
  }
  return decodeAnyLayout(stored);
}
