// The settings file of Wi-Fi Drop: the device name, the hotspot credentials and the devices
// trusted by key, kept across runs
// in <configuration folder>/lumodesk/config.json. The configuration folder is XDG_CONFIG_HOME
// when that holds an absolute path, else .config in the home folder; with neither there is no
// settings file, loading gives empty values and saving does nothing.
//
// Format: one JSON object, keys in this order, two-space indentation, no trailing newline:
//   {
//     "deviceName": "studio",         always written, also when empty
//     "hotspotSsid": "Lumodesk-1234", only when not empty
//     "hotspotPassword": "secret",    only when not empty
//     "trustedDevices": [             only when not empty; at most kMaxTrustedDevices
//       {"fingerprint": "<64 hex>", "name": "studio", "firstSeen": <ms trusted>, "trusted": true}
//     ]
//   }
// Unknown keys, missing keys and members that are not strings are ignored; a file that is
// missing, unreadable or not valid JSON reads as all empty. A trusted device entry that is not
// whole (no fingerprint, a damaged one, "trusted" anything but true) or repeats an earlier
// fingerprint is skipped, so a damaged file never trusts anyone; entries past
// kMaxTrustedDevices are not read.
//
// Each save loads the file, changes its part and writes the whole record back through a
// temporary file renamed over the old one, so a full disk or a crash leaves the old settings
// whole. A new file gets mode 0600 (an existing one keeps its mode); missing folders are made
// with 0755. The functions keep no state; the caller serialises saves.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/identity/pinned_peers.h"

namespace lumodesk::sync {

struct PersistentConfig {
  std::string deviceName;
  std::string hotspotSsid;
  std::string hotspotPassword;
  // Devices the user ticked "Trust this device" for, by key; every entry is trusted.
  PinnedPeers trustedDevices;
};

// The settings file's path for the given XDG_CONFIG_HOME and HOME values; empty when there is
// none.
std::string SettingsPath(std::string_view xdgConfigHome, std::string_view home);
// The same for this process's environment.
std::string SettingsPathFromEnvironment();

std::string EncodeSettings(const PersistentConfig& config);
PersistentConfig DecodeSettings(std::string_view text);

// The stored record; all empty when path is empty or the file cannot be read or parsed.
PersistentConfig LoadSettings(const std::string& path);
// Writes the whole record. Success without effect when path is empty.
Status SaveSettings(const std::string& path, const PersistentConfig& config);

// Replaces the stored device name, keeping the stored SSID and password.
Status saveDeviceName(const std::string& path, std::string_view name);
// Replaces the stored SSID and password, each trimmed, keeping the stored device name.
Status saveHotspotCredentials(const std::string& path, std::string_view ssid,
                              std::string_view password);
// Replaces the stored trusted devices, keeping the rest.
Status saveTrustedDevices(const std::string& path, const PinnedPeers& devices);

}  // namespace lumodesk::sync
