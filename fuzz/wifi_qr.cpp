// Texts read from a scanned or pasted QR code: a Wi-Fi join text, or a link to a device.
#include "fuzz_support.h"
#include "sync/manager/qr.h"

using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumodesk::fuzz::AsText(data, size);
  if (auto wifi = lumodesk::sync::ParseWifiQR(text)) {
    Require(!wifi->ssid.empty(), "a join text names an SSID");
  }
  if (auto hp = lumodesk::sync::ExtractHostAndPort(text)) {
    Require(hp->port >= 1, "a device link has a positive port");
    Require(hp->host.find_first_not_of("0123456789.") == std::string::npos,
            "a device link's host is digits and dots");
  }
  return 0;
}
