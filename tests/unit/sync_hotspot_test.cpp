// The hotspot against a stand-in nmcli placed first on PATH, which records its arguments one per
// line and answers like the real tool: credentials generated, stored and reused, the Wi-Fi device
// chosen from the device query, failures with the tool's output, arguments that a shell would
// have split, and the UI routes. Address detection runs on veth interfaces in a namespace made
// by the test (SyncNet*).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/routes_sync.h"
#include "http/testing.h"
#include "netns_support.h"
#include "sync/manager/hotspot.h"
#include "sync/manager/manager.h"
#include "sync/manager/qr.h"
#include "sync/net/lan_interfaces.h"
#include "sync_qr_testing.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::ReadText;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;

// PATH set to the given folders (then the system's basic ones, for the scripts' own tools) for
// the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& dirs, bool withSystem = true) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    const std::string path = withSystem ? dirs + ":/usr/bin:/bin" : dirs;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

void writeScript(const std::string& path, const std::string& body) {
  WriteText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A stand-in for nmcli in its own folder. Each run appends its arguments to `calls`, one per
// line, closed by a "--" line. The device query prints `devices`; a hotspot start prints the
// text of `start-fails` on standard error and exits 10 when that file exists, else succeeds.
class FakeNmcli {
 public:
  FakeNmcli() {
    writeScript(bin_ / "nmcli",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + dir("calls") +
                    "\n"
                    "echo -- >> " +
                    dir("calls") +
                    "\n"
                    "case \"$1\" in\n"
                    "  -t) cat " +
                    dir("devices") +
                    " 2>/dev/null; exit 0 ;;\n"
                    "  device) if [ -f " +
                    dir("start-fails") + " ]; then cat " + dir("start-fails") +
                    " >&2; exit 10; fi\n"
                    "    echo \"Device 'wlp2s0' successfully activated.\"; exit 0 ;;\n"
                    "  connection) echo 'Error: no active connection.' >&2; exit 10 ;;\n"
                    "esac\n");
    devices("eth0:ethernet\nwlp2s0:wifi\nlo:loopback\n");
  }
  std::string bin() const { return bin_.path(); }
  std::string dir(const std::string& name) const { return files_ / name; }
  void devices(const std::string& text) { WriteText(dir("devices"), text); }
  void failStarts(const std::string& output) { WriteText(dir("start-fails"), output); }
  // The recorded runs, each as its argument list; forgets them.
  std::vector<std::vector<std::string>> TakeCalls() {
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream in(ReadText(dir("calls")));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        calls.emplace_back();
      } else {
        calls.back().push_back(line);
      }
    }
    calls.pop_back();
    std::filesystem::remove(dir("calls"));
    return calls;
  }

 private:
  TempDir bin_, files_;
};

using Args = std::vector<std::string>;
const Args kDeviceQuery = {"-t", "-f", "DEVICE,TYPE", "device"};

struct Fixture {
  TempDir tmp;
  FakeNmcli nmcli;
  ScopedPath path{nmcli.bin()};
  std::string settings() const { return tmp / "conf/lumodesk/config.json"; }
  std::unique_ptr<Manager> NewManager() {
    ManagerEnvironment env;
    env.settingsPath = settings();
    env.hostName = [] { return std::optional<std::string>("box"); };
    env.env = test::FixedEnv(test::Laptop());
    return std::make_unique<Manager>(8922, Manager::FolderProvider{}, Manager::StateListener{},
                                     env);
  }
};

TEST(SyncHotspot, GeneratedCredentialsAreSavedAndReused) {
  Fixture f;
  auto m = f.NewManager();
  const model::HotspotState first = m->StartHotspot("", " ");
  EXPECT_TRUE(first.isHosting);
  EXPECT_FALSE(first.isStarting);
  EXPECT_TRUE(first.isWifiConnected);
  EXPECT_TRUE(first.isInterfaceUp);
  EXPECT_EQ(first.errorMessage, "");
  EXPECT_EQ(first.guidance, kHotspotGuidance);
  EXPECT_TRUE(std::regex_match(first.ssid, std::regex("Lumodesk-[1-9][0-9]{3}"))) << first.ssid;
  EXPECT_TRUE(std::regex_match(first.password, std::regex("[a-hjkmnp-z2-9]{10}")))
      << first.password;
  EXPECT_EQ(first.qrCodePayload, BuildWifiQRPayload(first.ssid, first.password));
  // No hotspot interface in this made-up network: the best LAN address stands in.
  EXPECT_EQ(first.hotspotIp, "192.168.1.20");
  EXPECT_EQ(ReadText(f.settings()), "{\n  \"deviceName\": \"\",\n  \"hotspotSsid\": \"" +
                                        first.ssid + "\",\n  \"hotspotPassword\": \"" +
                                        first.password + "\"\n}");
  EXPECT_EQ(f.nmcli.TakeCalls(),
            (std::vector<Args>{kDeviceQuery,
                               {"device", "wifi", "hotspot", "ifname", "wlp2s0", "ssid", first.ssid,
                                "password", first.password}}));

  // Stored credentials come back after a restart, and blank fields reuse them.
  m = f.NewManager();
  EXPECT_EQ(m->Snapshot().hotspot.ssid, first.ssid);
  EXPECT_EQ(m->StartHotspot("", "").password, first.password);
  EXPECT_EQ(m->StartHotspot(" " + first.ssid + " ", "").password, first.password);
  const model::HotspotState renamed = m->StartHotspot("Studio", "");
  EXPECT_EQ(renamed.ssid, "Studio");
  EXPECT_TRUE(std::regex_match(renamed.password, std::regex("[a-hjkmnp-z2-9]{10}")));
  EXPECT_NE(renamed.password, first.password);

  // The generators over many draws: the four-digit range and the alphabet, every letter used.
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    const int suffix = std::stoi(generateHotspotSuffix());
    EXPECT_TRUE(suffix >= 1000 && suffix <= 9999) << suffix;
    auto password = generateHotspotPassword();
    ASSERT_TRUE(password);
    ASSERT_EQ(password->size(), kHotspotPasswordLength);
    seen.insert(password->begin(), password->end());
  }
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "23456789abcdefghjkmnpqrstuvwxyz");
}

TEST(SyncHotspot, ValuesAShellWouldSplitReachNmcliAsOneArgumentEach) {
  Fixture f;
  auto m = f.NewManager();
  f.nmcli.devices("");  // no Wi-Fi device known: no "ifname"
  const std::string ssid = "-x; \"y\"";
  const std::string password = "--pw 'a;b' $(id) `x`";
  const model::HotspotState state = m->StartHotspot(ssid, password);
  EXPECT_TRUE(state.isHosting) << state.errorMessage;
  EXPECT_EQ(state.ssid, ssid);
  EXPECT_EQ(f.nmcli.TakeCalls(),
            (std::vector<Args>{kDeviceQuery,
                               {"device", "wifi", "hotspot", "ssid", ssid, "password", password}}));
}

TEST(SyncHotspot, DeviceQueryPicksTheFirstWifiDevice) {
  struct Case {
    std::string devices;
    std::string ifname;  // empty: none passed
  } cases[] = {
      {"eth0:ethernet\nwlp2s0:wifi\nlo:loopback\n", "wlp2s0"},
      {"  wlan1:wifi:connected  \nwlan2:wifi\n", "wlan1"},
      {"p2p-dev-wlp2s0:wifi-p2p\neth0:ethernet\n", ""},
      {"garbage\n", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.nmcli.devices(c.devices);
    auto m = f.NewManager();
    (void)m->StartHotspot("Net", "password1");
    auto calls = f.nmcli.TakeCalls();
    ASSERT_EQ(calls.size(), 2u);
    Args start = {"device", "wifi", "hotspot"};
    if (!c.ifname.empty()) start.insert(start.end(), {"ifname", c.ifname});
    start.insert(start.end(), {"ssid", "Net", "password", "password1"});
    EXPECT_EQ(calls[1], start) << c.devices;
  }
}

TEST(SyncHotspot, FailedStartsReportTheToolAndKeepOnlyChosenCredentials) {
  {
    // Chosen credentials survive a failure, with their join text, and are saved.
    Fixture f;
    f.nmcli.failStarts("Error: Failed to setup a Wi-Fi hotspot: device busy.\n");
    auto m = f.NewManager();
    const model::HotspotState state = m->StartHotspot(" Cafe ", "pw;12345");
    EXPECT_FALSE(state.isHosting);
    EXPECT_FALSE(state.isStarting);
    EXPECT_TRUE(state.isWifiConnected);  // the made-up laptop has a LAN address
    EXPECT_EQ(state.errorMessage,
              "Could not start Linux hotspot (exit status 10): Error: Failed to setup a Wi-Fi "
              "hotspot: device busy.");
    EXPECT_EQ(state.ssid, "Cafe");
    EXPECT_EQ(state.password, "pw;12345");
    EXPECT_EQ(state.qrCodePayload, "WIFI:S:Cafe;T:WPA;P:pw\\;12345;;");
    EXPECT_EQ(state.guidance, "");
    EXPECT_EQ(state.hotspotIp, "");
    EXPECT_EQ(ReadText(f.settings()),
              "{\n  \"deviceName\": \"\",\n  \"hotspotSsid\": \"Cafe\",\n  \"hotspotPassword\": "
              "\"pw;12345\"\n}");
  }
  {
    // Generated ones are not kept.
    Fixture f;
    f.nmcli.failStarts("Error: No Wi-Fi device found.");
    auto m = f.NewManager();
    const model::HotspotState state = m->StartHotspot("", "");
    EXPECT_EQ(state.errorMessage,
              "Could not start Linux hotspot (exit status 10): Error: No Wi-Fi device found.");
    EXPECT_EQ(state.ssid, "");
    EXPECT_EQ(state.password, "");
    EXPECT_EQ(state.qrCodePayload, "");
    EXPECT_FALSE(std::filesystem::exists(f.settings()));
  }
  {
    // No nmcli at all.
    TempDir tmp, empty;
    ScopedPath path(empty.path(), false);
    ManagerEnvironment env;
    env.settingsPath = tmp / "config.json";
    env.hostName = [] { return std::optional<std::string>("box"); };
    env.env = test::FixedEnv({});
    Manager m(8922, {}, {}, env);
    const model::HotspotState state = m.StartHotspot("Cafe", "secret99");
    EXPECT_EQ(state.errorMessage, kNmcliNotFound);
    EXPECT_FALSE(state.isHosting);
    EXPECT_FALSE(state.isWifiConnected);
    EXPECT_EQ(state.qrCodePayload, "WIFI:S:Cafe;T:WPA;P:secret99;;");
    EXPECT_EQ(m.Snapshot().hotspot.ssid, "Cafe");
    EXPECT_EQ(ReadText(tmp / "config.json"),
              "{\n  \"deviceName\": \"\",\n  \"hotspotSsid\": \"Cafe\",\n  \"hotspotPassword\": "
              "\"secret99\"\n}");
  }
}

// The UI routes: their answers as the UI reads them.
TEST(SyncHotspot, Routes) {
  Fixture f;
  auto m = f.NewManager();
  http::Server server{http::ServerOptions{}};
  app::RegisterSyncRoutes(server, *m);
  auto call = [&](const std::string& path, const std::string& body = "") {
    http::Request req = http::MakeRequest("POST", path, body);
    http::Recorder rec;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json") << path;
    return std::pair{rec.status, nlohmann::json::parse(rec.body, nullptr, false)};
  };

  // Nothing to join yet: an empty data URL, not an error.
  EXPECT_EQ(call("/api/sync/hotspot/qr"), (std::pair{200, nlohmann::json{{"dataUrl", ""}}}));

  auto [status, state] = call("/api/sync/hotspot/start", R"({"ssid":"Den","password":"pw:1"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(state["isHosting"], true);
  EXPECT_EQ(state["ssid"], "Den");
  EXPECT_EQ(state["qrCodePayload"], "WIFI:S:Den;T:WPA;P:pw\\:1;;");
  auto [qrStatus, qr] = call("/api/sync/hotspot/qr");
  EXPECT_EQ(qrStatus, 200);
  EXPECT_EQ(test::DecodeQR(qr["dataUrl"]), "WIFI:S:Den;T:WPA;P:pw\\:1;;");

  // New credentials apply from the next start; the running hotspot is left alone.
  std::tie(status, state) = call("/api/sync/hotspot/credentials", R"({"ssid":" ","password":"x"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(state["ssid"], "");
  EXPECT_EQ(state["qrCodePayload"], "");
  EXPECT_EQ(state["isHosting"], true);
  EXPECT_EQ(call("/api/sync/hotspot/qr").second, (nlohmann::json{{"dataUrl", ""}}));
  std::tie(status, state) =
      call("/api/sync/hotspot/credentials", R"({"ssid":"Den 2","password":" pw2 "})");
  EXPECT_EQ(state["ssid"], "Den 2");
  EXPECT_EQ(state["password"], "pw2");
  f.nmcli.TakeCalls();

  // Stop answers the snapshot; the credentials stay.
  auto [stopStatus, snap] = call("/api/sync/hotspot/stop", "{not json");
  EXPECT_EQ(stopStatus, 200);
  EXPECT_EQ(snap["hotspot"]["isHosting"], false);
  EXPECT_EQ(snap["hotspot"]["guidance"], "");
  EXPECT_EQ(snap["hotspot"]["hotspotIp"], "");
  EXPECT_EQ(snap["hotspot"]["qrCodePayload"], "");
  EXPECT_EQ(snap["hotspot"]["ssid"], "Den 2");
  EXPECT_EQ(snap["hotspot"]["password"], "pw2");
  EXPECT_EQ(f.nmcli.TakeCalls(), (std::vector<Args>{{"connection", "down", "Hotspot"}}));

  // The Web Drop QR names the snapshot's address.
  auto [webStatus, web] = call("/api/sync/qr");
  EXPECT_EQ(webStatus, 200);
  EXPECT_EQ(test::DecodeQR(web["dataUrl"]), "http://192.168.1.20:8922/");

  EXPECT_EQ(
      call("/api/sync/qr-input", R"({"raw":"WIFI:S:Cafe;P:x;;"})"),
      (std::pair{200, nlohmann::json{{"notice", "Wi-Fi QR parsed — SSID: Cafe | Password: x"}}}));
  EXPECT_EQ(call("/api/sync/qr-input", "").second,
            (nlohmann::json{{"notice", "Unrecognized QR text: "}}));

  // Settings: the first opener found is started; none at all is no error. Only the fakes are on
  // PATH, so a desktop's real settings program never opens.
  ScopedPath onlyFakes(f.nmcli.bin(), false);
  EXPECT_EQ(call("/api/sync/hotspot/settings"), (std::pair{200, nlohmann::json{{"ok", true}}}));
  writeScript(f.nmcli.bin() + "/gnome-control-center",
              "printf '%s\\n' \"$@\" > " + f.nmcli.dir("settings") + "\n");
  EXPECT_EQ(call("/api/sync/hotspot/settings"), (std::pair{200, nlohmann::json{{"ok", true}}}));
  for (int i = 0; i < 500 && ReadText(f.nmcli.dir("settings")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadText(f.nmcli.dir("settings")), "wifi\n");
  // Found but not startable: the start's error is the answer.
  WriteText(f.nmcli.bin() + "/gnome-control-center",
            "\x7f"
            "ELF broken");
  auto [badStatus, bad] = call("/api/sync/hotspot/settings");
  EXPECT_EQ(badStatus, 400);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("fork/exec ")) << bad;
}

// The hotspot's address on real interfaces: veth pairs in a namespace made here.
TEST(SyncNetHotspot, DetectsTheSharedRangeAndApInterfaces) {
  using lumodesk::testing::ip;
  lumodesk::testing::Netns shared, softap;
  ASSERT_TRUE(shared.ok() && softap.ok());
  shared.Run([] {
    ip({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0-peer"});
    ip({"link", "add", "wlp2s0", "type", "veth", "peer", "name", "wlp2s0-peer"});
    ip({"addr", "add", "192.168.1.20/24", "dev", "eth0"});
    ip({"addr", "add", "10.42.0.1/24", "dev", "wlp2s0"});
    for (const char* dev : {"lo", "eth0", "eth0-peer", "wlp2s0", "wlp2s0-peer"}) {
      ip({"link", "set", dev, "up"});
    }
    EXPECT_EQ(DetectHotspotIP(EnumerateInterfaces()), "10.42.0.1");
  });
  softap.Run([] {
    // Down interfaces do not count, whatever their address.
    ip({"link", "add", "wlan9", "type", "veth", "peer", "name", "wlan9-peer"});
    ip({"addr", "add", "10.42.0.5/24", "dev", "wlan9"});
    ip({"link", "add", "ap0", "type", "veth", "peer", "name", "x-ap0"});
    ip({"addr", "add", "172.31.9.1/24", "dev", "ap0"});
    for (const char* dev : {"lo", "ap0", "x-ap0"}) ip({"link", "set", dev, "up"});
    EXPECT_EQ(DetectHotspotIP(EnumerateInterfaces()), "172.31.9.1");
    ip({"link", "set", "ap0", "down"});
    EXPECT_EQ(DetectHotspotIP(EnumerateInterfaces()), "");
  });

  // While hosting, the snapshot's address and the Web Drop QR are the hotspot's; after a stop,
  // the best LAN address again.
  FakeNmcli nmcli;
  ScopedPath path(nmcli.bin());
  TempDir tmp;
  shared.Run([&] {
    ManagerEnvironment env;
    env.settingsPath = tmp / "config.json";
    env.hostName = [] { return std::optional<std::string>("box"); };
    Manager m(8922, {}, {}, env);
    auto idle = m.Snapshot();
    EXPECT_EQ(idle.localIp, "192.168.1.20");
    // The interface is there before any start: reported, but the address is not used.
    EXPECT_EQ(idle.hotspot.hotspotIp, "10.42.0.1");
    EXPECT_TRUE(idle.hotspot.isInterfaceUp);

    const model::HotspotState hosting = m.StartHotspot("Den", "password1");
    EXPECT_EQ(hosting.hotspotIp, "10.42.0.1");
    auto snap = m.Snapshot();
    EXPECT_EQ(snap.localIp, "10.42.0.1");
    EXPECT_EQ(snap.webDropUrl, "http://10.42.0.1:8922/");
    auto qr = m.GetWebDropQR();
    ASSERT_TRUE(qr);
    EXPECT_EQ(test::DecodeQR(*qr), "http://10.42.0.1:8922/");

    m.StopHotspot();
    snap = m.Snapshot();
    EXPECT_EQ(snap.localIp, "192.168.1.20");
    EXPECT_EQ(snap.webDropUrl, "http://192.168.1.20:8922/");
    qr = m.GetWebDropQR();
    ASSERT_TRUE(qr);
    EXPECT_EQ(test::DecodeQR(*qr), "http://192.168.1.20:8922/");
  });
}

}  // namespace
}  // namespace lumodesk::sync
