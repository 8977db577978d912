// SPDX-License-Identifier: MIT
// Lookups in the system user database (files, directory services, whatever
// the host configures) between login names and numeric user ids.
#pragma once

#include <cstdint>
#include <string>

// The uid of the login name, or -1 when there is none or the lookup fails.
[[nodiscard]] int64_t getSystemUserId(const std::string& name);

// The login name of uid, or "" when there is none or the lookup fails.
[[nodiscard]] std::string getSystemUserName(int64_t uid);
