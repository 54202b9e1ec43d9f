// The Wi-Fi hotspot, run through NetworkManager's command-line tool nmcli: starting and stopping
// it, generating its SSID and password, finding its address, and opening the desktop's Wi-Fi
// settings. The Manager keeps the resulting HotspotState (manager_hotspot.cpp).
//
// nmcli is always run as a program with one argument per value, never through a shell, so an
// SSID or password that begins with "-" or holds quotes, semicolons or blanks reaches it as one
// argument, unchanged. Every run blocks the calling thread until the tool exits; callers hold no
// lock meanwhile. The tools are looked up on PATH at each call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/records.h"
#include "sync/net/env.h"

namespace lumodesk::sync {

inline constexpr std::string_view kHotspotSSIDPrefix = "Lumodesk-";
inline constexpr std::string_view kHotspotPasswordAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr size_t kHotspotPasswordLength = 10;
inline constexpr std::string_view kHotspotGuidance =
    "Linux Wi-Fi Hotspot is active! Scan Step 1 QR on Android or iPhone to join Wi-Fi, then "
    "transfer at full speed.";
inline constexpr std::string_view kNmcliNotFound =
    "NetworkManager (nmcli) not found. Open your desktop Wi-Fi settings to turn on Hotspot.";

// Four digits, 1000-9999, from the secure random source; "2026" when that fails.
std::string generateHotspotSuffix();
// Ten characters drawn uniformly from kHotspotPasswordAlphabet by the secure random source;
// nullopt when it fails (no weaker source stands in for it).
std::optional<std::string> generateHotspotPassword();

// The hotspot's own address: the first IPv4 address with a mask, on an up, non-loopback
// interface, that lies in 10.42.0.0/24 (NetworkManager's shared connections) or sits on an
// interface named ap* or softap*. Empty when none does.
std::string DetectHotspotIP(const std::vector<InterfaceSnapshot>& system);

// Starts the hotspot with the trimmed SSID and password, generating either when blank. A failed
// password generation is reported in the state's errorMessage, like a failed start.
model::HotspotState startPlatformHotspot(std::string_view ssid, std::string_view password,
                                         const Env& env);
// Asks nmcli for the Wi-Fi device, then starts the hotspot on it. On success: hosting, the
// credentials, the address (DetectHotspotIP, else the best LAN address), the join text and the
// guidance. On failure everything is empty except isWifiConnected (whether a LAN address
// exists) and errorMessage: kNmcliNotFound, or "Could not start Linux hotspot (<run error>):
// <nmcli's output, trimmed>".
model::HotspotState startLinuxHotspot(const std::string& ssid, const std::string& password,
                                      const Env& env);
// "nmcli connection down Hotspot"; its outcome is ignored.
void stopPlatformHotspot();
// Starts the first of "gnome-control-center wifi" and "nm-connection-editor" found on PATH
// without waiting; the error of starting it, or success when neither exists.
Status openHotspotSettings();

}  // namespace lumodesk::sync
