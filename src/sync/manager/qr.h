// QR codes of Wi-Fi Drop, both ways. Outward: the Wi-Fi join text that lets a phone join the
// hotspot, and QR images (PNG data URLs) of any text, such as that join text or the Web Drop
// address. Inward: reading a pasted QR text as a Wi-Fi join text or as a link to a device.
//
// Everything here is pure except GenerateQRDataURL, which only encodes in memory; all functions
// are safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/records.h"

namespace lumodesk::sync {

// The side of every QR image the UI shows, in pixels.
inline constexpr int kQRImageSize = 260;

// The join text: "WIFI:S:<ssid>;T:WPA;P:<password>;;", or "WIFI:S:<ssid>;T:nopass;;" when the
// password is blank; empty when the SSID is blank. SSID and password go in untrimmed, with a
// backslash put before each "\", ";", "," and ":" (double quotes stay as they are).
std::string BuildWifiQRPayload(std::string_view ssid, std::string_view password);

// Reads a join text ("WIFI:" in any letter case, then KEY:value parts split at every ";"). S and
// P are taken with surrounding double quotes removed, T as it is (default "WPA"); escapes are
// left in place. None when the text is no join text or names no SSID.
std::optional<model::ScannedWifiInfo> ParseWifiQR(std::string_view text);

// A link to a device: an IPv4-looking host (four dot-separated groups of 1-3 digits, not range
// checked) with an optional port, after an optional http://, https:// or lumodesk:// and before
// any path or query. The port is 8922 unless a positive decimal one is given.
struct HostAndPort {
  std::string host;
  int port = 0;
};
std::optional<HostAndPort> ExtractHostAndPort(std::string_view text);

// A QR symbol of the content at error-correction level M, rendered as a square grayscale PNG of
// size pixels a side (below 1: 240): dark modules on white, a quiet zone of at least four modules,
// and "data:image/png;base64," before the PNG in padded standard base64. Fails with
// "qrencode: ..." when the content does not fit a QR symbol, or "png encode: ..." when the image
// cannot be written.
Result<std::string> GenerateQRDataURL(std::string_view content, int size);

}  // namespace lumodesk::sync
