// SPDX-License-Identifier: MIT
// Stored keys and values.
//
// Key of a container: the id as 4 bytes big-endian (1000 -> 00 00 03 E8).
//
// Stored value of a dbEntry (numbers u, s and texts t as in coding.h):
//
//   value      := message(definition) message(entry)
//   message    := u(body length) body
//   definition := s(-64) type-description          (always the same 64 bytes)
//   entry      := s(64) record-of-fields
//   record     := { u(field number - previous field number) field-value } 00
//                 (previous starts at -1; a field holding 0 is not written)
//
// The type description is itself a record with seven fields, of which only
// field 2, the record description, is written here:
//
//   type-description   := 03 record-description 00
//   record-description := 01 common 01 u(5) field-description x5 00
//   common             := 01 t("dbEntry") 01 s(64) 00
//   field-description  := 01 t(name) 01 s(kind) 00     kind: 3 unsigned, 2 signed
//
// The entry record holds Id (field 0) as u, then Cpu, Pmem, Smem, Nproc
// (fields 1 to 4) as s. The built-in default entry is stored as the 64
// definition bytes followed by
//   16 FF 80 02 FF C8 01 FB 01 00 00 00 00 01 FB 01 00 00 00 00 01 20 00.
#include "settings/record_codec.h"

#include "settings/coding.h"
#include "settings/record_format.h"

namespace {

using coding::putSigned;
using coding::putText;
using coding::putUnsigned;

std::string message(const std::string& body) {
  std::string out;
  putUnsigned(out, body.size());
  out += body;
  return out;
}

void putFieldDescription(std::string& body, std::string_view name, int32_t kind) {
  putUnsigned(body, 1);
  putText(body, name);
  putUnsigned(body, 1);
  putSigned(body, kind);
  body.push_back('\0');
}

std::string entryDefinition() {
  std::string body;
  putSigned(body, -record_format::kEntryType);
  putUnsigned(body, record_format::kTypeRecord + 1);  // type description: field 2
  putUnsigned(body, 1);                               // record description: common part
  putUnsigned(body, 1);                               // common: name
  putText(body, "dbEntry");
  putUnsigned(body, 1);  // common: type id
  putSigned(body, record_format::kEntryType);
  body.push_back('\0');  // end of common part
  putUnsigned(body, 1);  // record description: field list
  putUnsigned(body, 1 + kLimitFields.size());
  putFieldDescription(body, kEntryFieldNames[0], record_format::kUnsigned);
  for (const LimitField& field : kLimitFields) {
    putFieldDescription(body, field.name, record_format::kSigned);
  }
  body.push_back('\0');  // end of record description
  body.push_back('\0');  // end of type description
  return message(body);
}

}  // namespace

std::string KeyToBinary(uint32_t id) {
  return std::string{static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                     static_cast<char>(id >> 8), static_cast<char>(id)};
}

std::string ValToBinary(const dbEntry& entry) {
  static const std::string definition = entryDefinition();
  std::string body;
  putSigned(body, record_format::kEntryType);
  int64_t previous = -1;
  auto field = [&](int64_t number) {
    putUnsigned(body, static_cast<uint64_t>(number - previous));
    previous = number;
  };
  if (entry.Id != 0) {
    field(0);
    putUnsigned(body, entry.Id);
  }
  for (size_t i = 0; i < kLimitFields.size(); ++i) {
    const int64_t limit = entry.*kLimitFields[i].member;
    if (limit != 0) {
      field(static_cast<int64_t>(i) + 1);
      putSigned(body, limit);
    }
  }
  body.push_back('\0');
  std::string out;
  out.reserve(definition.size() + body.size() + 1);
  out = definition;
  putUnsigned(out, body.size());
  out += body;
  return out;
}

