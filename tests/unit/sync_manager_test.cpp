// The Wi-Fi Drop session without discovery on the wire: identity and the settings file, the
// snapshot, the discovery switch, peer reports and the listener. Tests that start the peer
// server or register with a peer open sockets and run only in the private network (SyncNet*).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "http/testing.h"
#include "http_testing.h"
#include "sync/identity/fingerprint.h"
#include "sync/manager/limits.h"
#include "sync/manager/manager.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::ReadText;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;
using namespace std::chrono_literals;

ManagerEnvironment envFor(const std::string& settingsPath, std::optional<std::string> host,
                          std::vector<InterfaceSnapshot> system = Laptop()) {
  ManagerEnvironment env;
  env.settingsPath = settingsPath;
  env.hostName = [host] { return host; };
  env.env = FixedEnv(std::move(system));
  return env;
}

// Counts notifications; each one checks that the manager can be read from inside the listener,
// which deadlocks when a lock is still held.
struct Listener {
  Manager* manager = nullptr;
  std::atomic<int> calls{0};
  std::mutex mu;
  std::vector<model::SyncSnapshot> seen;
  Manager::StateListener fn() {
    return [this](const model::SyncSnapshot& snap) {
      if (manager != nullptr) (void)manager->Snapshot();
      std::lock_guard lock(mu);
      seen.push_back(snap);
      ++calls;
    };
  }
};

TEST(SyncManagerSettings, NameFromSettingsOrHostAndWhatARenameWrites) {
  struct Case {
    std::string what;
    std::optional<std::string> fileBefore;  // nullopt: no settings file
    std::optional<std::string> host;        // nullopt: the host name cannot be read
    std::string name;                       // at start
    std::string rename;
    std::string nameAfter;
    std::optional<std::string> fileAfter;  // nullopt: still no file
    int notifications;
  } cases[] = {
      {"host name with .local", std::nullopt, "studio.local", "studio", "", "studio", std::nullopt,
       0},
      {"no host name", std::nullopt, std::nullopt, "Linux Desktop", "", "Linux Desktop",
       std::nullopt, 0},
      {"blank host name", std::nullopt, "  ", "Linux Desktop", " \t ", "Linux Desktop",
       std::nullopt, 0},
      {"invalid JSON, then a rename", "{\"deviceName\": \"Old", "studio.lan", "studio", " Den ",
       "Den", "{\n  \"deviceName\": \"Den\"\n}", 1},
      {"a blank rename changes nothing", "{\"deviceName\":\" Kept \",\"hotspotSsid\":\"Net\"}",
       "studio", "Kept", "   ", "Kept", "{\"deviceName\":\" Kept \",\"hotspotSsid\":\"Net\"}", 0},
      {"a rename keeps the stored hotspot credentials as they are",
       "{\"deviceName\":\"\",\"hotspotSsid\":\" Net \",\"hotspotPassword\":\"pw\",\"x\":1}", "box",
       "box", "Den <1>", "Den <1>",
       "{\n  \"deviceName\": \"Den \\u003c1\\u003e\",\n  \"hotspotSsid\": \" Net \",\n"
       "  \"hotspotPassword\": \"pw\"\n}",
       1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string path = tmp / "conf/lumodesk/config.json";
    if (c.fileBefore) WriteText(path, *c.fileBefore);
    Listener listener;
    Manager m(8922, {}, listener.fn(), envFor(path, c.host));
    listener.manager = &m;
    EXPECT_EQ(m.Snapshot().deviceName, c.name) << c.what;
    if (!c.fileBefore) {
      EXPECT_FALSE(std::filesystem::exists(tmp / "conf")) << c.what << ": nothing written at start";
    }
    if (!c.rename.empty()) m.UpdateDeviceName(c.rename);
    auto snap = m.Snapshot();
    EXPECT_EQ(snap.deviceName, c.nameAfter) << c.what;
    EXPECT_EQ(m.PeerServer().DeviceName(), c.nameAfter) << c.what;
    if (c.fileAfter) {
      EXPECT_EQ(ReadText(path), *c.fileAfter) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
    EXPECT_EQ(listener.calls.load(), c.notifications) << c.what;
  }
}

TEST(SyncManagerSnapshot, FilledFromTheFieldsTheServerAndTheInterfaces) {
  TempDir tmp;
  WriteText(tmp / "config.json",
            R"({"deviceName":"Studio","hotspotSsid":" Lumo ","hotspotPassword":" pw "})");
  ManagerEnvironment env = envFor(tmp / "config.json", "box");
  // The recent transfers' version starts at the wall clock's time.
  env.env = test::WithWallClock(env.env, [] { return int64_t{1766030000000}; });
  Manager m(8922, {}, {}, std::move(env));
  auto snap = m.Snapshot();
  const std::string pin = m.PeerServer().DevicePin();
  EXPECT_EQ(
      model::ToJson(snap).dump(),
      R"({"deviceName":"Studio","platform":"LINUX","localIp":"192.168.1.20","port":8922,)"
      R"("devicePin":")" +
          pin +
          R"(","webDropUrl":"http://192.168.1.20:8922/","isDiscovering":false,)"
          R"("hasWifiOrLan":true,"hotspot":{"isHosting":false,"isStarting":false,)"
          R"("isWifiConnected":true,"isInterfaceUp":false,"needsManualToggle":false,)"
          R"("ssid":"Lumo","password":"pw","hotspotIp":"","qrCodePayload":"","guidance":"",)"
          R"("errorMessage":""},"peers":null,"sharedFiles":null,"incomingRequest":null,)"
          R"("transferProgress":null,"lastReceivedFile":null,"sourceFilesVersion":0,)"
          R"("incomingWaiting":0,"endedRequests":[],"sendProgress":null,"receiveProgress":null,)"
          R"("shortFingerprint":"","maySend":[],"sendError":null,"canRetrySend":false,)"
          R"("historyVersion":1766030000000})");
  EXPECT_EQ(m.DeviceUUID().size(), 36u);
  EXPECT_EQ(m.DeviceUUID()[14], '4');

  // No LAN: loopback, and no usable network. A phone that opened a loopback URL would reach
  // itself, so there is no Web Drop address and no QR image of one.
  Manager bare(8922, {}, {}, envFor(tmp / "none.json", "box", {}));
  auto none = bare.Snapshot();
  EXPECT_EQ(none.localIp, "127.0.0.1");
  EXPECT_EQ(none.webDropUrl, "");
  auto noQr = bare.GetWebDropQR();
  ASSERT_TRUE(noQr);
  EXPECT_EQ(*noQr, "");
  auto lanQr = m.GetWebDropQR();
  ASSERT_TRUE(lanQr);
  EXPECT_TRUE(lanQr->starts_with("data:image/png;base64,"));
  EXPECT_FALSE(none.hasWifiOrLan);
  EXPECT_FALSE(none.hotspot.isWifiConnected);
  EXPECT_NE(bare.DeviceUUID(), m.DeviceUUID());
}

TEST(SyncManagerPeers, ReportsMergeTheSwitchEmptiesAndTheListenerMayReadBack) {
  TempDir tmp;
  Listener listener;
  Manager m(8922, {}, listener.fn(), envFor(tmp / "config.json", "box"));
  listener.manager = &m;

  model::PeerDevice pixel;
  pixel.id = "192.168.1.44:8922";
  pixel.name = "Android-Pixel";
  pixel.host = "192.168.1.44";
  pixel.port = 8922;
  pixel.platform = model::DevicePlatform::kAndroid;
  pixel.candidateHosts = {"192.168.1.44"};
  m.addOrMergePeer(pixel);
  model::PeerDevice self = pixel;
  self.host = "192.168.1.20";  // this laptop: dropped, yet the listener hears of it
  m.addOrMergePeer(self);
  EXPECT_EQ(listener.calls.load(), 2);
  auto peers = m.Snapshot().peers;
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].name, "Pixel");
  EXPECT_TRUE(peers[0].isOnline);

  // A registration of the same device through the peer server merges into that entry.
  http::Headers h;
  h.Add("X-Sender-Name", "Pixel+7");
  h.Add("X-Sender-Platform", "ANDROID");
  http::Request req = http::MakeRequest("POST", "/peer/register", {}, h);
  req.remoteAddress = "192.168.1.44:40000";
  http::Recorder rec;
  m.PeerServer().ServeHTTP(req, *rec.writer);
  rec.Done();
  EXPECT_EQ(rec.body, "OK");
  peers = m.Snapshot().peers;
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].name, "Pixel 7");

  m.StartDiscovery();  // no discovery objects before Start: only the switch
  EXPECT_TRUE(m.Snapshot().isDiscovering);
  m.StopDiscovery();
  auto off = model::ToJson(m.Snapshot());
  EXPECT_EQ(off["peers"], nullptr);
  EXPECT_EQ(off["isDiscovering"], false);
  m.StartDiscovery();
  EXPECT_TRUE(m.Snapshot().peers.empty());
  EXPECT_EQ(listener.calls.load(), 6);

  m.ClearTransferProgress();  // nothing to clear: the listener still hears
  EXPECT_EQ(listener.calls.load(), 7);
  std::string pin = m.RegeneratePin();
  EXPECT_EQ(m.Snapshot().devicePin, pin);
  std::lock_guard lock(listener.mu);
  EXPECT_EQ(listener.seen.back().devicePin, pin);
}

// A key seen once stays its name's for the run: impostors under that name, with no key or
// another, get entries of their own marked unverified, also after the list was emptied.
TEST(SyncManagerPeers, AKeySeenOnceKeepsItsNameForTheRun) {
  TempDir tmp;
  Manager m(8922, {}, {}, envFor(tmp / "config.json", "box"));
  auto report = [](const std::string& ip, const std::string& fp) {
    model::PeerDevice p;
    p.id = ip + ":8922";
    p.name = "Bravo";
    p.host = ip;
    p.port = 8922;
    p.platform = model::DevicePlatform::kLinux;
    p.candidateHosts = {ip};
    p.fingerprint = fp;
    return p;
  };
  const std::string bravo(64, 'b'), other(64, 'c');
  auto statusAt = [&](const std::string& ip) {
    for (const auto& p : m.Snapshot().peers) {
      if (p.host == ip) {
        return std::string(model::IdentityStatusName(p.identityStatus)) + " " +
               (p.fingerprint == bravo  ? "bravo"
                : p.fingerprint.empty() ? "none"
                                        : "other");
      }
    }
    return std::string("missing");
  };
  m.addOrMergePeer(report("192.168.1.30", bravo));
  ASSERT_EQ(m.Snapshot().peers.size(), 1u);
  EXPECT_EQ(m.Snapshot().peers[0].shortFingerprint, ShortFingerprint(bravo));
  m.addOrMergePeer(report("192.168.1.66", ""));
  m.addOrMergePeer(report("192.168.1.67", other));
  EXPECT_EQ(statusAt("192.168.1.30"), "verified bravo");
  EXPECT_EQ(statusAt("192.168.1.66"), "unverified none");
  EXPECT_EQ(statusAt("192.168.1.67"), "unverified other");
  const auto listed = m.Snapshot().peers;
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].shortFingerprint, ShortFingerprint(other));

  m.StopDiscovery();  // the list goes, what was seen stays
  m.StartDiscovery();
  m.addOrMergePeer(report("192.168.1.66", ""));
  m.addOrMergePeer(report("192.168.1.67", other));
  m.addOrMergePeer(report("192.168.1.30", bravo));
  EXPECT_EQ(statusAt("192.168.1.66"), "unverified none");
  EXPECT_EQ(statusAt("192.168.1.67"), "unverified other");
  EXPECT_EQ(statusAt("192.168.1.30"), "verified bravo");
  EXPECT_EQ(m.Snapshot().peers.size(), 3u);
}

// A flood of peer reports (registrations here, beacons alike) costs no look at the interfaces
// each: the peer server and the Manager share one view of them, taken again only when it is a
// second old.
TEST(SyncManagerPeers, ReportsShareOneRecentLookAtTheInterfaces) {
  TempDir tmp;
  std::atomic<int> looks{0};
  std::atomic<int64_t> clockMs{1'000'000};
  Env::Parts parts = test::FixedParts(Laptop());
  parts.interfaces = [&looks, system = Laptop()] {
    ++looks;
    return system;
  };
  parts.monotonicNow = [&clockMs] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load()));
  };
  ManagerEnvironment env = envFor(tmp / "config.json", "box");
  env.env = Env(parts);
  Manager m(0, {}, {}, env);
  auto registerFrom = [&m](int i) {
    http::Headers h;
    h.Add("X-Sender-Name", "Device " + std::to_string(i));
    h.Add("X-Sender-Port", "8922");
    http::Request req = http::MakeRequest("POST", "/peer/register", {}, h);
    req.remoteAddress = "192.168.1." + std::to_string(100 + i) + ":40000";
    http::Recorder rec;
    m.PeerServer().ServeHTTP(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, 200) << i;
  };

  for (int i = 0; i < 50; ++i) registerFrom(i);
  EXPECT_EQ(looks.load(), 1) << "one look for 50 reports";
  clockMs += 999;
  registerFrom(50);
  EXPECT_EQ(looks.load(), 1) << "still fresh";
  clockMs += 1;
  registerFrom(51);
  EXPECT_EQ(looks.load(), 2) << "a second old: looked at again";
  EXPECT_EQ(m.Snapshot().peers.size(), 52u);
}

// Online means heard from lately, trusted means the user chose to trust it: both read from what
// happened, at the moment of the snapshot.
TEST(SyncManagerPeers, OnlineAndTrustedAreTrueFacts) {
  TempDir tmp;
  std::atomic<int64_t> now{1'700'000'000'000};
  ManagerEnvironment env = envFor(tmp / "config.json", "box");
  env.env = test::WithWallClock(env.env, [&] { return now.load(); });
  Manager m(8922, {}, {}, env);
  auto report = [](const std::string& host, const std::string& name) {
    model::PeerDevice p;
    p.id = host + ":8922";
    p.name = name;
    p.host = host;
    p.port = 8922;
    p.platform = model::DevicePlatform::kLinux;
    return p;
  };
  auto peer = [&](const std::string& host) {
    for (const auto& p : m.Snapshot().peers) {
      if (p.host == host) return p;
    }
    ADD_FAILURE() << host << " not listed";
    return model::PeerDevice{};
  };
  const int64_t beaconWindow = kPeerOnlineWindow.count();
  const int64_t mdnsWindow = kMdnsPresenceWindow.count();
  const int64_t start = now;
  m.addOrMergePeer(report("192.168.1.44", "Bravo"));     // a beacon
  m.addOrMergeMdnsPeer(report("192.168.1.45", "Echo"));  // an mDNS entry
  struct Case {
    int64_t at;
    bool bravo, echo;
  } cases[] = {
      {0, true, true},
      {beaconWindow, true, true},
      {beaconWindow + 1, false, true},  // missed three beacons: quit
      {mdnsWindow, false, true},        // its entry is read again each pass
      {mdnsWindow + 1, false, false},
  };
  for (const auto& c : cases) {
    now = start + c.at;
    EXPECT_EQ(peer("192.168.1.44").isOnline, c.bravo) << c.at;
    EXPECT_EQ(peer("192.168.1.45").isOnline, c.echo) << c.at;
  }
  m.addOrMergePeer(report("192.168.1.44", "Bravo"));
  EXPECT_TRUE(peer("192.168.1.44").isOnline) << "heard again";
  EXPECT_EQ(m.Snapshot().peers.size(), 2u) << "offline devices stay listed";

  EXPECT_FALSE(peer("192.168.1.44").isTrusted);
  m.PeerServer().TrustPeer("192.168.1.44");
  EXPECT_TRUE(peer("192.168.1.44").isTrusted);
  EXPECT_FALSE(peer("192.168.1.45").isTrusted);
  m.RegeneratePin();
  EXPECT_FALSE(peer("192.168.1.44").isTrusted) << "a new PIN withdraws trust";
}

// The user's own send result and what arrives meanwhile are kept apart, so neither hides the
// other before the UI's next poll.
TEST(SyncManagerProgress, EachDirectionKeepsItsLastRecord) {
  TempDir tmp;
  const std::string downloads = tmp / "Downloads";
  Manager m(
      8922, [downloads] { return downloads; }, {}, envFor(tmp / "config.json", "box"));
  WriteText(tmp / "report.pdf", "hello");
  model::PeerDevice phone;
  phone.id = "192.168.1.50:web";
  phone.name = "Pixel (Web)";
  phone.host = "192.168.1.50";
  phone.port = 8922;
  m.addOrMergePeer(phone);
  ASSERT_TRUE(m.SendFilesToPeersWithOptions({"192.168.1.50:web"}, {tmp / "report.pdf"}, false));
  auto snap = m.Snapshot();
  ASSERT_TRUE(snap.sendProgress);
  EXPECT_EQ(snap.sendProgress->message,
            "Staged 1 file(s) for 1 web device(s)! Download in browser.");

  m.PeerServer().ApprovePeer("192.168.1.44");
  http::Headers h;
  h.Add("X-Sender-Name", "Bravo");
  h.Add("X-Filename", "photo.jpg");
  http::Request req = http::MakeRequest("POST", "/transfer", "bytes", h);
  req.remoteAddress = "192.168.1.44:51000";
  http::Recorder rec;
  m.PeerServer().ServeHTTP(req, *rec.writer);
  rec.Done();
  ASSERT_EQ(rec.body, "OK");

  snap = m.Snapshot();
  ASSERT_TRUE(snap.receiveProgress && snap.sendProgress && snap.transferProgress);
  EXPECT_EQ(snap.receiveProgress->message, "Received from Bravo");
  EXPECT_EQ(snap.sendProgress->message,
            "Staged 1 file(s) for 1 web device(s)! Download in browser.")
      << "still there after the receive";
  EXPECT_EQ(snap.transferProgress->message, "Received from Bravo") << "the latest of both";

  m.ClearTransferProgress("receive");
  snap = m.Snapshot();
  EXPECT_FALSE(snap.receiveProgress);
  ASSERT_TRUE(snap.transferProgress);
  EXPECT_EQ(snap.transferProgress->message, snap.sendProgress->message);
  m.ClearTransferProgress();
  snap = m.Snapshot();
  EXPECT_FALSE(snap.sendProgress || snap.receiveProgress || snap.transferProgress);
}

// Sockets from here on: the test binary's private network namespace.
// The desktop's hooks, driven through the peer server's routes without sockets: each event comes
// once the snapshot shows it, and the end of a request comes however the user decided.
TEST(SyncManagerEvents, RequestsTheirEndAndReceivedFilesReachTheHooks) {
  TempDir tmp;
  const std::string downloads = tmp / "Downloads";
  Manager m(
      8922, [downloads] { return downloads; }, {}, envFor(tmp / "config.json", "box"));
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto record = [&](std::string event) {
    {
      std::lock_guard lock(mu);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  };
  m.SetTransferEvents({
      .onRequestHeld =
          [&](const model::IncomingTransferRequest& r) {
            EXPECT_EQ(m.Snapshot().incomingRequest->id, r.id) << "the snapshot shows it first";
            record("held " + r.fileName + " " + r.id);
          },
      .onRequestEnded = [&](const std::string& id) { record("ended " + id); },
      .onFileReceived =
          [&](const model::FileItem& file, const std::string& sender) {
            EXPECT_EQ(m.Snapshot().lastReceivedFile->path, file.path);
            record("received " + file.name + " from " + sender);
          },
  });
  auto serve = [&](const std::string& path, std::string body, http::Headers h) {
    http::Request req = http::MakeRequest("POST", path, std::move(body), std::move(h));
    req.remoteAddress = "192.168.1.44:51000";
    http::Recorder rec;
    m.PeerServer().ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec.body;
  };
  // Waits for the request with this file name to be held and returns its ID.
  auto held = [&](const std::string& fileName) {
    std::unique_lock lock(mu);
    std::string id;
    changed.wait_for(lock, 10s, [&] {
      for (const auto& e : events) {
        if (e.starts_with("held " + fileName + " ")) id = e.substr(6 + fileName.size());
      }
      return !id.empty();
    });
    return id;
  };
  http::Headers ask;
  ask.Add("X-Sender-Name", "Pixel");
  ask.Add("X-Filename", "a.txt");

  std::string answer;
  std::thread declined([&] { answer = serve("/auth/request", "", ask); });
  const std::string first = held("a.txt");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(m.DeclineIncomingTransfer(first));
  declined.join();
  EXPECT_EQ(answer, "DECLINED");

  ask.Set("X-Filename", "b.txt");
  std::thread accepted([&] { answer = serve("/auth/request", "", ask); });
  const std::string second = held("b.txt");
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(m.AcceptIncomingTransfer(second, false));
  accepted.join();
  EXPECT_EQ(answer, "ACCEPTED");

  http::Headers upload;
  upload.Add("X-Sender-Name", "Pixel");
  upload.Add("X-Filename", "b.txt");
  EXPECT_EQ(serve("/transfer", "bytes", upload), "OK");
  std::lock_guard lock(mu);
  EXPECT_EQ(events, (std::vector<std::string>{"held a.txt " + first, "ended " + first,
                                              "held b.txt " + second, "ended " + second,
                                              "received b.txt from Pixel"}));
}

TEST(SyncNetManager, ATakenPortLeavesTheManagerUsableWithoutDiscovery) {
  TempDir tmp;
  http::test::TestServer blocker;
  blocker.Start();
  Listener listener;
  Manager m(blocker.port, {}, listener.fn(), envFor(tmp / "config.json", "box"));
  auto st = m.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "listen tcp4 0.0.0.0:" + std::to_string(blocker.port) +
                                    ": bind: address already in use");
  EXPECT_EQ(listener.calls.load(), 0);
  auto snap = m.Snapshot();
  EXPECT_EQ(snap.port, blocker.port);
  EXPECT_EQ(snap.devicePin.size(), 6u);
  EXPECT_FALSE(snap.isDiscovering);
  m.StartDiscovery();
  EXPECT_TRUE(m.Snapshot().isDiscovering);
  m.Shutdown();
  EXPECT_FALSE(m.Snapshot().isDiscovering);
}

TEST(SyncNetManager, StartServesOnTheBoundPortAndShutdownStops) {
  TempDir tmp;
  ManagerEnvironment env = envFor(tmp / "config.json", "box");
  env.udpPort = 0;  // any free port: no other test's beacons
  Manager m(0, {}, {}, std::move(env));
  ASSERT_TRUE(m.Start());
  auto snap = m.Snapshot();
  ASSERT_GT(snap.port, 0);
  EXPECT_TRUE(snap.isDiscovering);
  EXPECT_EQ(snap.webDropUrl, "http://192.168.1.20:" + std::to_string(snap.port) + "/");
  int fd = http::test::Connect(static_cast<uint16_t>(snap.port));
  ASSERT_GE(fd, 0);
  ::close(fd);
  m.Shutdown();
  EXPECT_EQ(http::test::Connect(static_cast<uint16_t>(snap.port)), -1);
  EXPECT_FALSE(m.Snapshot().isDiscovering);
}

// The key comes from the identity file beside the settings, made by the first start and read by
// every later one; the constructor writes nothing.
TEST(SyncNetManager, StartLoadsTheKeyBesideTheSettings) {
  TempDir tmp;
  std::string first;
  for (int run = 0; run < 2; ++run) {
    ManagerEnvironment env = envFor(tmp / "config.json", "box");
    env.udpPort = 0;
    Manager m(0, {}, {}, std::move(env));
    EXPECT_EQ(m.DeviceFingerprint(), "");
    EXPECT_EQ(run == 0, !std::filesystem::exists(tmp / "identity.pem"));
    ASSERT_TRUE(m.Start());
    EXPECT_TRUE(IsFingerprint(m.DeviceFingerprint())) << m.DeviceFingerprint();
    EXPECT_TRUE(std::filesystem::exists(tmp / "identity.pem"));
    if (run == 0) first = m.DeviceFingerprint();
    EXPECT_EQ(m.DeviceFingerprint(), first);
    m.Shutdown();
  }
}

TEST(SyncNetManager, AManualAddListsThePeerAtOnceAndRegistersInTheBackground) {
  TempDir tmp;
  Manager m(8922, {}, {}, envFor(tmp / "config.json", "box"));
  m.AddManualPeer("   ", 0);               // nothing to add
  m.AddManualPeer("printer.local", 8922);  // does not resolve: nothing either
  EXPECT_TRUE(m.Snapshot().peers.empty());
  // The registration that follows goes nowhere in this namespace (no route to 192.168.1.44);
  // the one that reaches a peer is shown between two hosts in the black-box tests.
  m.AddManualPeer(" 192.168.1.44 ", 0);
  auto peers = m.Snapshot().peers;
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(model::ToJson(peers[0]).dump(),
            R"js({"id":"192.168.1.44:8922","name":"Device (192.168.1.44)","host":"192.168.1.44",)js"
            R"js("port":8922,"platform":"UNKNOWN","platformLabel":"Device","isOnline":true,)js"
            R"js("isTrusted":false,"candidateHosts":["192.168.1.44"],"lastSeen":)js" +
                std::to_string(peers[0].lastSeen) +
                R"js(,"fingerprint":"","shortFingerprint":"","identityStatus":"none"})js");
  EXPECT_GT(peers[0].lastSeen, 0);
  m.Shutdown();  // waits for the background registrations
}

// Spoofed beacons and portal requests from ever new addresses: the list keeps its bounds, the
// most recently seen, and what the user added or trusted.
TEST(SyncNetManager, APeerFloodKeepsTheListBoundedAndWhatTheUserChose) {
  TempDir tmp;
  Manager m(8922, {}, {}, envFor(tmp / "config.json", "box"));
  m.AddManualPeer("192.168.1.44", 0);
  auto device = [](const std::string& name, const std::string& ip) {
    model::PeerDevice p;
    p.id = ip + ":8922";
    p.name = name;
    p.host = ip;
    p.port = 8922;
    p.platform = model::DevicePlatform::kAndroid;
    p.candidateHosts = {ip};
    return p;
  };
  auto browser = [&](const std::string& ip) {
    // No user agent: each browser is "Web Client (<ip>)", a name of its own (one phone model
    // would merge into one entry by its name).
    http::Request req = http::MakeRequest("GET", "/poll", {}, {});
    req.remoteAddress = ip + ":50000";
    http::Recorder rec;
    m.PeerServer().ServeHTTP(req, *rec.writer);
    rec.Done();
  };
  m.addOrMergePeer(device("Tablet", "192.168.1.45"));
  m.PeerServer().TrustPeer("192.168.1.45");
  const auto spoof = [](size_t i) {
    return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ".9";
  };
  const size_t devices = 3 * kMaxPeers, browsers = 2 * kMaxBrowserPeers;
  for (size_t i = 0; i < devices; ++i) {
    m.addOrMergePeer(device("Spoof " + std::to_string(i), spoof(i)));
    // A real device keeps announcing itself through the flood.
    if (i % 50 == 0) m.addOrMergePeer(device("Pixel", "192.168.1.47"));
  }
  for (size_t i = 0; i < browsers; ++i)
    browser("172.16." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));

  const auto peers = m.Snapshot().peers;
  std::set<std::string> ids;
  size_t web = 0;
  for (const auto& p : peers) {
    ids.insert(p.id);
    web += p.id.ends_with(":web");
  }
  EXPECT_EQ(peers.size(), kMaxPeers);
  EXPECT_EQ(web, kMaxBrowserPeers);
  EXPECT_TRUE(ids.contains("192.168.1.44:8922")) << "added by hand";
  EXPECT_TRUE(ids.contains("192.168.1.45:8922")) << "trusted";
  EXPECT_TRUE(ids.contains("192.168.1.47:8922")) << "heard again during the flood";
  EXPECT_TRUE(ids.contains(spoof(devices - 1) + ":8922")) << "the newest device";
  EXPECT_FALSE(ids.contains(spoof(0) + ":8922")) << "the oldest spoof went first";
  EXPECT_TRUE(ids.contains("172.16.0." + std::to_string(browsers) + ":web")) << "newest browser";
  EXPECT_FALSE(ids.contains("172.16.0.1:web"));
  m.Shutdown();
}

}  // namespace
}  // namespace lumodesk::sync
