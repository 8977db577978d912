// SPDX-License-Identifier: MIT
// The one error value that crosses every unit boundary: an operation returns
// Result<T>, and a failure carries the message the user will see.
#pragma once

#include <expected>
#include <string>
#include <string_view>

// What a caller may tell failures apart by; the message is for people.
// LockHeld: another run holds the lock and the caller would not wait; nothing
// was changed. Damaged: a database file holds what no writer wrote; the
// message names the file and where.
enum class ErrorCode { None, KeyNotFound, LockHeld, Damaged };

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::None;
  int systemErrno = 0;  // the errno of a failed system call (systemError), else 0
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("...")` in functions returning Result<T>.
inline std::unexpected<Error> fail(std::string message, ErrorCode code = ErrorCode::None) {
  return std::unexpected(Error{std::move(message), code});
}

// Hands the failure of a step on to the caller, whatever the step's result
// type: `if (!opened) return passOn(opened);`.
template <class T>
[[nodiscard]] std::unexpected<Error> passOn(Result<T>& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
[[nodiscard]] std::unexpected<Error> passOn(const Result<T>& failed) {
  return std::unexpected(failed.error());
}

// printf-style formatting of messages. The format is always a literal of ours;
// user input only ever travels as an argument.
[[nodiscard]] std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "OP PATH: description" with the system's description of err in lower case,
// for example "open /srv/ward-container/limits.lock: no such file or directory".
[[nodiscard]] Error systemError(std::string_view op, std::string_view path, int err);

// The system's description of err, first letter in lower case ("permission denied").
[[nodiscard]] std::string errnoText(int err);
