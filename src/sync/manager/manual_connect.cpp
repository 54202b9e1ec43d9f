/*
 * Checks the text typed into "+ Connect" and builds the messages shown when it cannot name a
 * device or nothing answers there. RefuseConnectText trims the text, tests its characters and
 * shape as a host name, and sends a pure dotted number through isIPv4. The other two functions
 * only format messages, and UnknownDeviceNameText shares the closing example sentence with the
 * refusals.
 */
#include "sync/manager/manual_connect.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {

namespace {

constexpr const char* kExample = "Enter the device's IP address, such as 192.168.1.42.";

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four parts of 0 to 255, without leading zeros (which some readers take for octal).
bool isIPv4(std::string_view s) {
  int parts = 0;
  for (;;) {
    const size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

std::optional<std::string> RefuseConnectText(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return fmt::format("Type an address first. {}", kExample);
  const bool nameChars = std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  });
  const bool dottedNumber = std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  const bool nameShape = text.size() <= 253 && text.front() != '.' && text.back() != '.' &&
                         text.front() != '-' && text.find("..") == std::string_view::npos;
  if (!nameChars || !nameShape || (dottedNumber && !isIPv4(text))) {
    return fmt::format("\u201c{}\u201d is not a device address. {}", text, kExample);
  }
  return std::nullopt;
}

std::string UnknownDeviceNameText(std::string_view name) {
  return fmt::format("No device named {} was found on this network. {}", TrimSpace(name), kExample);
}

std::string NoDeviceAnsweredText(std::string_view address, int port) {
  if (port == kDefaultPeerPort) return fmt::format("No device answered at {}", address);
  return fmt::format("No device answered at {}:{}", address, port);
}

}  // namespace lumodesk::sync
