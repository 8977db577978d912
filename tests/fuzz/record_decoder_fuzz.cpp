// SPDX-License-Identifier: MIT
// Any bytes given to the value decoder give an entry or an error, never a
// crash or a read past the input; an entry read back re-encodes to a value
// that decodes to the same entry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/record_codec.h"
#include "settings/record_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so any read past them is reported.
  auto* copy = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  std::copy(data, data + size, copy);
  auto entry = BinaryToVal(std::string_view(copy, size));
  std::free(copy);
  if (entry) {
    auto again = BinaryToVal(ValToBinary(*entry));
    if (!again || !(*again == *entry)) {
      std::abort();
    }
  }
  return 0;
}
