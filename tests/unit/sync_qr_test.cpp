// QR codes: the Wi-Fi join text, images read back by a real decoder, and pasted QR texts. The
// pasted links add manual peers, whose registration dials out: those cases run only in the
// private network (SyncNet*).
#include <gtest/gtest.h>

#include <string>

#include "sync/manager/manager.h"
#include "sync/manager/qr.h"
#include "sync_qr_testing.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::TempDir;

TEST(SyncQr, WifiJoinText) {
  struct Case {
    std::string ssid, password, want;
  } cases[] = {
      {"Home", "secret", "WIFI:S:Home;T:WPA;P:secret;;"},
      {"Caf;e", "p:w,d\\x", "WIFI:S:Caf\\;e;T:WPA;P:p\\:w\\,d\\\\x;;"},
      // One pass: the backslash the escaping puts in is not escaped again.
      {"a\\;b", "pw", "WIFI:S:a\\\\\\;b;T:WPA;P:pw;;"},
      {"\"Quoted\"", "pw", "WIFI:S:\"Quoted\";T:WPA;P:pw;;"},
      // Blanks only decide emptiness; the values go in as given.
      {" Open ", "  ", "WIFI:S: Open ;T:nopass;;"},
      {"Open", "", "WIFI:S:Open;T:nopass;;"},
      {"  ", "pw", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildWifiQRPayload(c.ssid, c.password), c.want) << c.ssid << " / " << c.password;
  }
}

TEST(SyncQr, ImagesDecodeToExactlyTheirText) {
  const std::string texts[] = {
      "http://192.168.1.20:8922/",
      BuildWifiQRPayload("Caf;e \"Net\":1", "p\\w,d; x"),
  };
  for (const auto& text : texts) {
    auto url = GenerateQRDataURL(text, kQRImageSize);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(test::PngSize(test::PngOfDataUrl(*url)), (std::pair<uint32_t, uint32_t>{260, 260}));
    EXPECT_EQ(test::DecodeQR(*url), text);
  }
  auto fallback = GenerateQRDataURL("http://10.42.0.1:8922/", 0);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(test::PngSize(test::PngOfDataUrl(*fallback)),
            (std::pair<uint32_t, uint32_t>{240, 240}));

  auto tooLong = GenerateQRDataURL(std::string(5000, 'x'), kQRImageSize);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message, "qrencode: content too long for a QR code");
}

TEST(SyncNetQr, PastedTexts) {
  struct Case {
    std::string raw;
    std::string notice;
    std::string peerId;  // the manual peer added; empty: none
  } cases[] = {
      {"  WIFI:S:Home;T:WPA;P:pw;;  ", "Wi-Fi QR parsed — SSID: Home | Password: pw", ""},
      {"wifi:s:Home;t:WEP;;", "Wi-Fi QR parsed — SSID: Home | Password: ", ""},
      {"WIFI:S:\"Net\";P:\"a;b\";;", "Wi-Fi QR parsed — SSID: Net | Password: a", ""},
      {"WIFI:S:a\\;b;;", "Wi-Fi QR parsed — SSID: a\\ | Password: ", ""},
      {"WIFI:S:First;S:Second;;", "Wi-Fi QR parsed — SSID: Second | Password: ", ""},
      // No SSID: tried as a link, and it is none.
      {"WIFI:T:WPA;P:pw;;", "Unrecognized QR text: WIFI:T:WPA;P:pw;;", ""},
      {"http://192.168.1.5:8922/path?x=1", "Added peer at 192.168.1.5:8922", "192.168.1.5:8922"},
      {"lumodesk://192.168.1.6", "Added peer at 192.168.1.6:8922", "192.168.1.6:8922"},
      {"https://192.168.1.7:9000?q", "Added peer at 192.168.1.7:9000", "192.168.1.7:9000"},
      {"192.168.1.8:abc", "Added peer at 192.168.1.8:8922", "192.168.1.8:8922"},
      {"192.168.1.9:0", "Added peer at 192.168.1.9:8922", "192.168.1.9:8922"},
      {"studio.local:8922", "Unrecognized QR text: studio.local:8922", ""},
      {"192.168.1", "Unrecognized QR text: 192.168.1", ""},
      {"1921.168.1.5", "Unrecognized QR text: 1921.168.1.5", ""},
      // Looks like an address, so the notice says added; the manual add drops it all the same.
      {"999.1.1.1", "Added peer at 999.1.1.1:8922", ""},
      {"  ", "Unrecognized QR text: ", ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ManagerEnvironment env;
    env.settingsPath = tmp / "config.json";
    env.hostName = [] { return std::optional<std::string>("box"); };
    env.env = test::FixedEnv(test::Laptop());
    Manager m(8922, {}, {}, env);
    EXPECT_EQ(m.HandleScannedQR(c.raw), c.notice) << c.raw;
    const auto peers = m.Snapshot().peers;
    if (c.peerId.empty()) {
      EXPECT_TRUE(peers.empty()) << c.raw;
    } else {
      ASSERT_EQ(peers.size(), 1u) << c.raw;
      EXPECT_EQ(peers[0].id, c.peerId);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "config.json")) << c.raw;
    m.Shutdown();
  }
}

}  // namespace
}  // namespace lumodesk::sync
