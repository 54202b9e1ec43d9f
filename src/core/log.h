// The process-wide logger: lines on standard error, each prefixed "YYYY/MM/DD HH:MM:SS " in
// local time. Safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace lumodesk {

void LogLine(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace lumodesk
