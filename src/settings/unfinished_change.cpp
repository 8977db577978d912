// SPDX-License-Identifier: MIT
#include "settings/unfinished_change.h"

#include <fcntl.h>

#include <array>

namespace {

// The layout of the mark: see the header.
constexpr std::string_view kMagic = "WUC1";
constexpr size_t kHeaderSize = 4 + 1 + 4;
constexpr size_t kPriorSize = 4 + 1 + 4 * 8;
constexpr size_t kCheckSize = 8;

void putBig(std::string& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

uint64_t getBig(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

bool knownKind(char kind) {
  return kind == static_cast<char>(ChangeKind::Entries) ||
         kind == static_cast<char>(ChangeKind::Defaults) ||
         kind == static_cast<char>(ChangeKind::All) || kind == static_cast<char>(ChangeKind::Sync);
}

}  // namespace

std::string encodeUnfinished(const UnfinishedChange& change) {
  std::string out(kMagic);
  out.push_back(static_cast<char>(change.kind));
  putBig(out, change.prior.size(), 4);
  for (const PriorEntry& prior : change.prior) {
    putBig(out, prior.id, 4);
    out.push_back(prior.stored ? 1 : 0);
    for (const LimitField& field : kLimitFields) {
      putBig(out, prior.stored ? static_cast<uint64_t>(prior.entry.*field.member) : 0, 8);
    }
  }
  putBig(out, fnv1a(out), 8);
  return out;
}

std::optional<UnfinishedChange> decodeUnfinished(std::string_view bytes) {
  if (bytes.size() < kHeaderSize + kCheckSize || bytes.substr(0, 4) != kMagic ||
      !knownKind(bytes[4])) {
    return std::nullopt;
  }
  const uint64_t count = getBig(bytes, 5, 4);
  if (bytes.size() != kHeaderSize + count * kPriorSize + kCheckSize) {
    return std::nullopt;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - kCheckSize);
  if (getBig(bytes, body.size(), 8) != fnv1a(body)) {
    return std::nullopt;
  }
  UnfinishedChange change{static_cast<ChangeKind>(bytes[4]), {}};
  change.prior.reserve(count);
  for (size_t at = kHeaderSize; at < body.size(); at += kPriorSize) {
    PriorEntry prior;
    prior.id = static_cast<uint32_t>(getBig(bytes, at, 4));
    const auto flag = static_cast<uint8_t>(bytes[at + 4]);
    if (flag > 1) {
      return std::nullopt;
    }
    prior.stored = flag == 1;
    if (prior.stored) {
      prior.entry.Id = prior.id;
      size_t field = at + 5;
      for (const LimitField& limit : kLimitFields) {
        prior.entry.*limit.member = static_cast<int64_t>(getBig(bytes, field, 8));
        field += 8;
      }
    }
    change.prior.push_back(prior);
  }
  return change;
}

Result<ChangeMark> ChangeMark::open(const StatePaths& paths) {
  auto file = larder::File::openOwn(paths.files(), paths.unfinished(),
                                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!file) {
    return passOn(file);
  }
  auto size = file->size();
  if (!size) {
    return passOn(size);
  }
  // A mark made just now is an empty file: its name reaches the disk with
  // the first change marked in it.
  std::string dir = file->created() ? paths.dir : std::string();
  return ChangeMark(paths.files(), std::move(*file), std::move(dir), *size > 0);
}

Result<std::optional<UnfinishedChange>> ChangeMark::read() const {
  auto size = file_.size();
  if (!size) {
    return passOn(size);
  }
  if (*size == 0) {
    return std::optional<UnfinishedChange>();
  }
  // A mark holds a few bytes per container of one change; a file far larger
  // than any is not one, and is not read at all.
  constexpr uint64_t kLargest = uint64_t{64} << 20;
  if (*size > kLargest) {
    return std::optional(UnfinishedChange{ChangeKind::Sync, {}});
  }
  std::string bytes(static_cast<size_t>(*size), '\0');
  auto got = file_.readAt(bytes.data(), bytes.size(), 0);
  if (!got) {
    return passOn(got);
  }
  bytes.resize(*got);
  auto change = decodeUnfinished(bytes);
  return change ? change : std::optional(UnfinishedChange{ChangeKind::Sync, {}});
}

Result<void> ChangeMark::set(const UnfinishedChange& change) {
  const std::string bytes = encodeUnfinished(change);
  if (auto written = file_.writeAt(bytes, 0); !written) {
    return written;
  }
  // A longer mark left by a clear that failed must not trail the new one.
  if (auto cut = file_.truncate(bytes.size()); !cut) {
    return cut;
  }
  if (auto synced = file_.sync(); !synced) {
    return synced;
  }
  if (!dir_.empty()) {
    if (auto named = larder::syncDir(*files_, dir_); !named) {
      return named;
    }
    dir_.clear();
  }
  marked_ = true;
  return {};
}

Result<void> ChangeMark::clear() {
  if (auto cut = file_.truncate(0); !cut) {
    return cut;
  }
  marked_ = false;
  return {};
}
