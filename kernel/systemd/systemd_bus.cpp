// SPDX-License-Identifier: MIT
#include "systemd_bus.h"

#include <cstring>

namespace kf::sd {

namespace {

// A D-Bus address value: bytes other than these are written %XX.
std::string escaped(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("-_/.", c) != nullptr) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Bus::~Bus() { sd_bus_flush_close_unref(bus_); }

int Bus::connect(const std::string& path, bool busClient) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) {
    return r;
  }
  const std::string address = "unix:path=" + escaped(path);
  if ((r = sd_bus_set_address(bus, address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus, busClient)) < 0 || (r = sd_bus_start(bus)) < 0) {
    sd_bus_unref(bus);
    return r;
  }
  sd_bus_unref(bus_);
  bus_ = bus;
  return 0;
}

std::string Error::text(int r) const {
  if (sd_bus_error_is_set(&e) && e.message != nullptr) {
    return e.message;
  }
  return std::strerror(r < 0 ? -r : r);
}

}  // namespace kf::sd
