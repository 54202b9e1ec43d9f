// The words of "+ Connect": whether a typed text can name a device at all, and what the user
// reads when nothing answers there. Pure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumodesk::sync {

// How long "+ Connect" waits for a device to answer at the address before it says none did.
inline constexpr std::chrono::milliseconds kConnectCheckLimit{3'000};

// Why the text (trimmed) names no device, or none when it may: an IPv4 address, or a host name
// of letters, digits, "-" and "." that the resolver may know. Blank, blanks or other characters
// inside, a dotted number that is no IPv4 address, or an overlong name are refused with a text
// that says what to enter instead.
std::optional<std::string> RefuseConnectText(std::string_view text);

// A host name the resolver did not turn into an address on this network.
std::string UnknownDeviceNameText(std::string_view name);

// "No device answered at <address>", with ":<port>" when the port is not the usual one.
std::string NoDeviceAnsweredText(std::string_view address, int port);

}  // namespace lumodesk::sync
