// SPDX-License-Identifier: MIT
// A small owner of sd-bus objects for the systemd back end: a connection,
// a message and an error, each released when its holder goes.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace kf::sd {

class Bus {
 public:
  Bus() = default;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();
  // Connects to the socket at path: a message bus when busClient is set,
  // else a peer (PID 1's private socket). 0 or a negative errno.
  int connect(const std::string& path, bool busClient);
  sd_bus* get() const { return bus_; }
  bool open() const { return bus_ != nullptr; }

 private:
  sd_bus* bus_ = nullptr;
};

struct Message {
  sd_bus_message* m = nullptr;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { sd_bus_message_unref(m); }
};

struct Error {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { sd_bus_error_free(&e); }
  bool is(const char* name) const { return sd_bus_error_has_name(&e, name) != 0; }
  // systemd's message, or the errno's text when the call failed before it.
  std::string text(int r) const;
};

inline constexpr const char* kSystemd = "org.freedesktop.systemd1";
inline constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
inline constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
inline constexpr const char* kLogin = "org.freedesktop.login1";
inline constexpr const char* kNoSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";
inline constexpr const char* kUnitExists = "org.freedesktop.systemd1.UnitExists";

}  // namespace kf::sd
