// SPDX-License-Identifier: MIT
// Apart from the rest of test_files, so that a test that does not link the
// engine (the end-to-end ones) can still use the file helpers.
#include <cerrno>

#include "test_files.h"

namespace testfiles {

RefuseFileOp::RefuseFileOp(larder::FileOp op, std::string path)
    : op_(op), path_(std::move(path)), previous_(larder::setFileHooksForTesting(this)) {}

RefuseFileOp::~RefuseFileOp() { larder::setFileHooksForTesting(previous_); }

int RefuseFileOp::before(const larder::FileEvent& event) {
  return event.op == op_ && event.path == path_ ? EIO : 0;
}

}  // namespace testfiles
