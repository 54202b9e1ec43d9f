// The name this device goes by on the LAN, when the user has not chosen one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumodesk::sync {

// Used when neither a stored name nor the host name gives one.
inline constexpr std::string_view kFallbackDeviceName = "Linux Desktop";

// The stored name trimmed, when not empty; else the host name, when there is one and it is not
// blank, without one trailing ".local" and after that one trailing ".lan" (box.lan.local gives
// box); else kFallbackDeviceName.
std::string ChooseDeviceName(std::string_view storedName,
                             const std::optional<std::string>& hostName);

// The system's host name; nothing when it cannot be read.
std::optional<std::string> SystemHostName();

}  // namespace lumodesk::sync
