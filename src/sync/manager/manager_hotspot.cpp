// The Manager's hotspot and QR operations.
#include <fmt/format.h>

#include "core/text.h"
#include "sync/manager/hotspot.h"
#include "sync/manager/manager.h"
#include "sync/manager/qr.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

model::HotspotState Manager::StartHotspot(std::string_view ssid, std::string_view password) {
  std::string storedSsid, storedPassword;
  {
    std::unique_lock lock(mu_);
    storedSsid = std::string(TrimSpace(hotspotState_.ssid));
    storedPassword = std::string(TrimSpace(hotspotState_.password));
    hotspotState_.isStarting = true;
    hotspotState_.errorMessage.clear();
  }
  notify();

  const std::string givenSsid(TrimSpace(ssid));
  const std::string givenPassword(TrimSpace(password));
  const std::string chosenSsid = givenSsid.empty() ? storedSsid : givenSsid;
  std::string chosenPassword = givenPassword;
  // A given password always wins. An empty one reuses the stored password only when the SSID is
  // unchanged. Example: with "Home"/"abc" stored, ("", "") and ("Home", "") start "Home" with
  // "abc", but ("Cafe", "") starts "Cafe" with an empty password.
  if (chosenPassword.empty() && chosenSsid == storedSsid) chosenPassword = storedPassword;

  model::HotspotState result = startPlatformHotspot(chosenSsid, chosenPassword, env_.env);
  // A failed start keeps what the user chose (or had stored), never what was generated for it.
  if (result.ssid.empty() && !chosenSsid.empty()) {
    result.ssid = chosenSsid;
    result.password = chosenPassword;
    result.qrCodePayload = BuildWifiQRPayload(chosenSsid, chosenPassword);
  }
  // The save takes settingsMu_ with mu_ released, keeping the rule that mu_ is never held during a
  // settings write. Nothing is saved when neither the result nor the user has an SSID.
  if (!result.ssid.empty()) {
    std::lock_guard saving(settingsMu_);
    (void)saveHotspotCredentials(settingsPath_, result.ssid, result.password);
  }
  {
    std::unique_lock lock(mu_);
    // Replacing the whole state also clears isStarting and any stale fields from the run before.
    hotspotState_ = result;
  }
  notify();
  return result;
}

model::HotspotState Manager::UpdateHotspotCredentials(std::string_view ssid,
                                                      std::string_view password) {
  const std::string newSsid(TrimSpace(ssid));
  const std::string newPassword(TrimSpace(password));
  // The interfaces are queried before mu_ is taken. An empty address leaves the previous hotspot
  // address and interface flags untouched.
  std::string ip = DetectHotspotIP(env_.env.Interfaces());
  model::HotspotState copy;
  {
    std::unique_lock lock(mu_);
    hotspotState_.ssid = newSsid;
    hotspotState_.password = newPassword;
    hotspotState_.qrCodePayload = BuildWifiQRPayload(newSsid, newPassword);
    if (!ip.empty()) {
      hotspotState_.hotspotIp = std::move(ip);
      hotspotState_.isInterfaceUp = true;
      hotspotState_.needsManualToggle = false;
    }
    copy = hotspotState_;
  }
  {
    std::lock_guard saving(settingsMu_);
    (void)saveHotspotCredentials(settingsPath_, newSsid, newPassword);
  }
  notify();
  return copy;
}

void Manager::StopHotspot() {
  stopPlatformHotspot();
  const bool lan = HasActiveWifiOrLan(env_.env.Interfaces());
  {
    std::unique_lock lock(mu_);
    // Only the credentials and the Wi-Fi flag carry over. The address, the QR payload and the
    // error fall back to the type's defaults.
    model::HotspotState idle;
    idle.ssid = std::move(hotspotState_.ssid);
    idle.password = std::move(hotspotState_.password);
    idle.isWifiConnected = lan;
    hotspotState_ = std::move(idle);
  }
  notify();
}

Status Manager::OpenHotspotSettings() { return openHotspotSettings(); }

Result<std::string> Manager::GetHotspotJoinQR() const {
  std::string payload;
  {
    std::shared_lock lock(mu_);
    payload = hotspotState_.qrCodePayload;
  }
  // No payload is a success with an empty string, not an error.
  if (payload.empty()) return std::string();
  return GenerateQRDataURL(payload, kQRImageSize);
}

Result<std::string> Manager::GetWebDropQR() const {
  // Snapshot takes its own shared lock, so no lock is held here around it or the QR rendering.
  const std::string url = Snapshot().webDropUrl;
  if (url.empty()) return std::string();
  return GenerateQRDataURL(url, kQRImageSize);
}

std::string Manager::HandleScannedQR(std::string_view raw) {
  const std::string_view text = TrimSpace(raw);
  // A Wi-Fi join text is tested first, so it is only summarised and never reaches the
  // host-and-port parse.
  if (auto wifi = ParseWifiQR(text)) {
    return fmt::format("Wi-Fi QR parsed — SSID: {} | Password: {}", wifi->ssid, wifi->password);
  }
  auto target = ExtractHostAndPort(text);
  if (!target) return "Unrecognized QR text: " + std::string(text);
  AddManualPeer(target->host, target->port);
  return fmt::format("Added peer at {}:{}", target->host, target->port);
}

}  // namespace lumodesk::sync
