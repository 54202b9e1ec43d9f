// Error values shared by every module: operations return Result<T> or Status and never throw
// across a module boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace lumodesk {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The platform's text for errno in the form the whole program uses: "op path: reason", the reason
// as strerror gives it with its first letter lower-cased ("stat /x: no such file or directory").
std::string SysErrorText(std::string_view op, std::string_view path, int err);
inline std::unexpected<Error> SysFail(std::string_view op, std::string_view path, int err) {
  return Fail(SysErrorText(op, path, err));
}
// The reason alone, lower-cased like above.
std::string ErrnoText(int err);

}  // namespace lumodesk
