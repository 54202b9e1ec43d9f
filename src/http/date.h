// HTTP dates (RFC 1123, GMT), for Date, Last-Modified and the conditional request headers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumodesk::http {

std::string FormatHttpDate(std::chrono::system_clock::time_point t);
// Reads the three forms HTTP/1.1 allows; nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace lumodesk::http
