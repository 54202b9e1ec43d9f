/*
 * Finds, writes and reads the settings JSON file. EncodeSettings and DecodeSettings convert a
 * PersistentConfig to and from text, and both pass trusted devices through trustedOnly. Each save*
 * function loads the whole record, changes one part and writes it all back through SaveSettings,
 * so two saves running at once can lose one change unless the caller orders them.
 */
#include "sync/manager/settings.h"

#include <cstdlib>

#include "core/dirs.h"
#include "core/file_write.h"
#include "core/json.h"
#include "core/path.h"
#include "core/read_file.h"
#include "core/text.h"
#include "sync/manager/limits.h"

namespace lumodesk::sync {

namespace {
// Far above any real settings file; a larger file is not ours and reads as empty.
constexpr size_t kMaxSettingsBytes = 1 << 20;
// The file mode applies to a new settings file; the folder mode applies to folders that have to be
// made.
constexpr mode_t kSettingsFileMode = 0600;
constexpr mode_t kSettingsDirMode = 0755;
// Only whole, trusted entries, at most kMaxTrustedDevices of them.
PinnedPeers trustedOnly(const PinnedPeers& read) {
  PinnedPeers kept;
  for (const PinnedPeer& peer : read.List()) {
    if (!peer.trusted) continue;
    if (kept.List().size() >= kMaxTrustedDevices) break;
    if (kept.Remember(peer.fingerprint, peer.name, peer.firstSeen)) {
      kept.SetTrusted(peer.fingerprint, true);
    }
  }
  return kept;
}

}  // namespace

std::string SettingsPath(std::string_view xdgConfigHome, std::string_view home) {
  const std::string configDir = UserConfigDir(xdgConfigHome, home);
  // Without a configuration folder there is no path, which makes load and save do nothing.
  if (configDir.empty()) return {};
  return JoinPath(JoinPath(configDir, "lumodesk"), "config.json");
}

std::string SettingsPathFromEnvironment() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An unset variable is passed on as an empty string, leaving the choice of folder to
  // UserConfigDir.
  return SettingsPath(xdg ? xdg : "", home ? home : "");
}

std::string EncodeSettings(const PersistentConfig& config) {
  Json object = Json::object();
  object["deviceName"] = config.deviceName;
  // Optional keys are written only when not empty, while deviceName is always written, keeping the
  // key order fixed.
  if (!config.hotspotSsid.empty()) object["hotspotSsid"] = config.hotspotSsid;
  if (!config.hotspotPassword.empty()) object["hotspotPassword"] = config.hotspotPassword;
  const PinnedPeers trusted = trustedOnly(config.trustedDevices);
  if (!trusted.List().empty()) object["trustedDevices"] = EncodePinnedPeers(trusted);
  return EncodeJson(object, 2);
}

PersistentConfig DecodeSettings(std::string_view text) {
  const JsonBody body(text);
  // Text that is not valid JSON gives the default, all-empty record.
  if (!body.ok()) return {};
  PersistentConfig config{
      body.String("deviceName"), body.String("hotspotSsid"), body.String("hotspotPassword"), {}};
  if (const Json* trusted = body.Find("trustedDevices")) {
    config.trustedDevices = trustedOnly(DecodePinnedPeers(*trusted));
  }
  return config;
}

PersistentConfig LoadSettings(const std::string& path) {
  if (path.empty()) return {};
  // The size cap makes an oversized file read as a failure, which, like any read error, gives the
  // empty record.
  auto file = ReadWholeFile(path, kMaxSettingsBytes);
  return file ? DecodeSettings(file->text) : PersistentConfig{};
}

Status SaveSettings(const std::string& path, const PersistentConfig& config) {
  // An empty path counts as success and writes nothing.
  if (path.empty()) return {};
  // The folder is made first so that ReplaceFile has somewhere to put its temporary file; a
  // failure there is returned as it is.
  if (auto made = MakeDirAll(DirName(path), kSettingsDirMode); !made) return made;
  return ReplaceFile(path, EncodeSettings(config), kSettingsFileMode);
}

Status saveDeviceName(const std::string& path, std::string_view name) {
  // Loads the stored record first, so the hotspot fields and trusted devices are written back
  // unchanged.
  PersistentConfig config = LoadSettings(path);
  config.deviceName = std::string(name);
  return SaveSettings(path, config);
}

Status saveHotspotCredentials(const std::string& path, std::string_view ssid,
                              std::string_view password) {
  PersistentConfig config = LoadSettings(path);
  // Values are trimmed before they are stored, so blank input clears the stored SSID or password.
  config.hotspotSsid = std::string(TrimSpace(ssid));
  config.hotspotPassword = std::string(TrimSpace(password));
  return SaveSettings(path, config);
}

Status saveTrustedDevices(const std::string& path, const PinnedPeers& devices) {
  PersistentConfig config = LoadSettings(path);
  // The list is filtered again by EncodeSettings, so untrusted entries or entries past the cap are
  // not saved.
  config.trustedDevices = devices;
  return SaveSettings(path, config);
}

}  // namespace lumodesk::sync
