// SPDX-License-Identifier: MIT
// What the process sets up before it runs a command: the state of the
// descriptors and signals it was started with is not the tool's to trust.
#pragma once

// Opens /dev/null (read-only) on each of descriptors 0, 1 and 2 that is
// closed, so that no file the tool opens later (the database, the lock file)
// takes one of those numbers and receives what is meant for standard output;
// writes there still fail, as on the closed descriptor. Ignores
// SIGPIPE (a reader that went away is an ordinary write error, EPIPE) and
// SIGXFSZ (a write past the file size limit fails with EFBIG and takes the
// ordinary error path instead of killing the process part-way).
void prepareProcess();
