/*
 * Drives nmcli to start and stop a Wi-Fi hotspot and builds the resulting HotspotState.
 * startPlatformHotspot fills a blank SSID or password from the secure random source and hands over
 * to startLinuxHotspot. startLinuxHotspot finds a Wi-Fi device, runs nmcli and, on success, reads
 * the interfaces for the hotspot's address. Every failure returns through failedState.
 */
#include "sync/manager/hotspot.h"

#include <fmt/format.h>

#include "core/process.h"
#include "core/random.h"
#include "core/text.h"
#include "sync/manager/qr.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

namespace {

constexpr std::string_view kSuffixFallback = "2026";
constexpr std::string_view kNmcli = "nmcli";

model::HotspotState failedState(const Env& env, std::string message) {
  model::HotspotState state;
  state.isWifiConnected = HasActiveWifiOrLan(env.Interfaces());
  state.errorMessage = std::move(message);
  return state;
}

// The first "DEVICE:wifi" line of `nmcli -t -f DEVICE,TYPE device`; empty when the query fails
// or lists no Wi-Fi device.
std::string findWifiDevice() {
  auto run = RunAndWait({std::string(kNmcli), "-t", "-f", "DEVICE,TYPE", "device"});
  if (!run || run->exitCode != 0) return {};
  std::string_view rest = run->output;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // With nl at npos, substr takes the rest, so a last line without a newline is still read and
    // the loop then ends.
    const std::string_view line = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // With -t the fields are colon-separated: "wlan0:wifi" gives device wlan0 and type wifi, and a
    // further colon cuts the type off.
    std::string_view type = line.substr(colon + 1);
    type = type.substr(0, type.find(':'));
    if (type == "wifi") return std::string(line.substr(0, colon));
  }
  return {};
}

bool isHotspotInterface(const std::string& name) {
  const std::string lower = ToLowerAscii(name);
  return lower.starts_with("ap") || lower.starts_with("softap");
}

}  // namespace

std::string generateHotspotSuffix() {
  // A draw of 0-8999 plus 1000 spans 1000-9999, so 42 becomes "1042".
  auto n = SecureRandomBelow(9000);
  if (!n) return std::string(kSuffixFallback);
  return fmt::format("{:04d}", *n + 1000);
}

std::optional<std::string> generateHotspotPassword() {
  std::string password;
  for (size_t i = 0; i < kHotspotPasswordLength; ++i) {
    auto n = SecureRandomBelow(kHotspotPasswordAlphabet.size());
    // One failed draw discards the partial password instead of returning a shorter one.
    if (!n) return std::nullopt;
    password += kHotspotPasswordAlphabet[*n];
  }
  return password;
}

std::string DetectHotspotIP(const std::vector<InterfaceSnapshot>& system) {
  for (const auto& snap : system) {
    if ((snap.iface.flags & kFlagUp) == 0 || (snap.iface.flags & kFlagLoopback) != 0) continue;
    const bool apName = isHotspotInterface(snap.iface.name);
    for (const auto& addr : snap.addrs) {
      // Only IPv4 addresses with a mask count. On an ap* or softap* interface the first such
      // address wins; elsewhere only one in 10.42.0.x does.
      if (!addr.mask || !addr.ip.To4()) continue;
      std::string text = addr.ip.String();
      if (text.starts_with("10.42.0.") || apName) return text;
    }
  }
  return {};
}

model::HotspotState startPlatformHotspot(std::string_view ssid, std::string_view password,
                                         const Env& env) {
  std::string useSsid(TrimSpace(ssid));
  std::string usePassword(TrimSpace(password));
  // A blank SSID becomes, for example, "Lumodesk-1042".
  if (useSsid.empty()) useSsid = std::string(kHotspotSSIDPrefix) + generateHotspotSuffix();
  if (usePassword.empty()) {
    auto generated = generateHotspotPassword();
    if (!generated) {
      return failedState(env,
                         "Could not start Linux hotspot (no password): the system's random source "
                         "failed");
    }
    usePassword = std::move(*generated);
  }
  return startLinuxHotspot(useSsid, usePassword, env);
}

model::HotspotState startLinuxHotspot(const std::string& ssid, const std::string& password,
                                      const Env& env) {
  // Checked first so that a missing nmcli gets its own message rather than a run error.
  if (!LookPath(std::string(kNmcli))) return failedState(env, std::string(kNmcliNotFound));
  const std::string device = findWifiDevice();
  std::vector<std::string> argv = {std::string(kNmcli), "device", "wifi", "hotspot"};
  // With no Wi-Fi device found, ifname is left out and nmcli picks one.
  if (!device.empty()) argv.insert(argv.end(), {"ifname", device});
  argv.insert(argv.end(), {"ssid", ssid, "password", password});
  auto run = RunAndWait(argv);
  if (!run || run->exitCode != 0) {
    // A run that never started has no exit status or output, so its error message stands in and
    // the output part is empty.
    const std::string why = run ? ExitStatusText(*run) : run.error().message;
    const std::string output = run ? std::string(TrimSpace(run->output)) : std::string();
    return failedState(env, fmt::format("Could not start Linux hotspot ({}): {}", why, output));
  }
  // Read after nmcli returns, so the new hotspot interface can show up.
  const auto system = env.Interfaces();
  model::HotspotState state;
  state.isHosting = true;
  state.isWifiConnected = true;
  state.isInterfaceUp = true;
  state.ssid = ssid;
  state.password = password;
  state.hotspotIp = DetectHotspotIP(system);
  if (state.hotspotIp.empty()) state.hotspotIp = GetLocalIPAddress(system);
  state.qrCodePayload = BuildWifiQRPayload(ssid, password);
  state.guidance = std::string(kHotspotGuidance);
  return state;
}

void stopPlatformHotspot() {
  // Nothing to stop is the usual failure; the state is reset either way.
  (void)RunAndWait({std::string(kNmcli), "connection", "down", "Hotspot"});
}

Status openHotspotSettings() {
  const std::vector<std::vector<std::string>> openers = {{"gnome-control-center", "wifi"},
                                                         {"nm-connection-editor"}};
  for (const auto& argv : openers) {
    // The first tool found is started even if launching it fails; the second is then not tried.
    if (LookPath(argv[0])) return StartDetached(argv);
  }
  return {};
}

}  // namespace lumodesk::sync
