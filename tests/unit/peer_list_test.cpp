/*
 * Tests the peer list's merge, name cleanup, host filtering, manual reports and eviction against a
 * fixed two-interface machine and a small table resolver. Merge tests fold reports into an empty
 * list at times 1000, 1001 and so on, and compare entries flattened to one line each, so a whole
 * list is checked at once. MergeScenarios also resolves every report first with ResolvePeerReport,
 * then merges with an empty resolver, and expects the same lines both ways. Eviction tests build
 * lists by hand and check only which IDs survive and in what order.
 */
#include "sync/discovery/peer_list.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumodesk::sync {
namespace {

using model::DevicePlatform;
using model::PeerDevice;

constexpr uint32_t kLinkUp = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;

InterfaceSnapshot nic(const std::string& name, IPAddr ip) {
  // index is static and machine() is nic's only caller, whose braced list is evaluated left to
  // right, so wlan0 gets index 1 and eth0 gets index 2.
  static int index = 1;
  InterfaceSnapshot s;
  s.iface = {.index = index++, .mtu = 1500, .name = name, .hardwareAddr = "", .flags = kLinkUp};
  s.addrs.push_back({ip, IPAddr::V4(255, 255, 255, 0)});
  return s;
}

// This machine: Wi-Fi at 192.168.1.20 (primary) and Ethernet at 10.0.0.2.
const std::vector<InterfaceSnapshot>& machine() {
  static const std::vector<InterfaceSnapshot> m = {nic("wlan0", IPAddr::V4(192, 168, 1, 20)),
                                                   nic("eth0", IPAddr::V4(10, 0, 0, 2))};
  return m;
}

// Resolver for these tests: studio.local gives a peer's address, me.local gives this machine's
// Wi-Fi address, and any other name, such as nas.invalid, gives nothing.
std::vector<IPAddr> resolveTable(const std::string& host) {
  static const std::map<std::string, std::vector<IPAddr>> table = {
      {"studio.local", {IPAddr::V4(192, 168, 1, 30)}},
      {"me.local", {IPAddr::V4(192, 168, 1, 20)}},
  };
  auto it = table.find(host);
  return it == table.end() ? std::vector<IPAddr>{} : it->second;
}

// Sets every member the merge reads; candidates default to none and trust to false, and lastSeen
// is left for the merge to fill in.
PeerDevice report(std::string id, std::string name, std::string host, int64_t port,
                  DevicePlatform platform, std::vector<std::string> candidates = {},
                  bool trusted = false) {
  PeerDevice p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.host = std::move(host);
  p.port = port;
  p.platform = platform;
  p.platformLabel = std::string(model::Label(platform));
  p.isOnline = true;
  p.isTrusted = trusted;
  p.candidateHosts = std::move(candidates);
  return p;
}

PeerDevice beacon(const std::string& name, const std::string& ip, DevicePlatform platform,
                  int64_t port = 8922) {
  // The ID is ip:port, so the same address on another port is a new identity, as the "a new port"
  // case expects.
  return report(ip + ":" + std::to_string(port), name, ip, port, platform, {ip});
}

// One line per entry: every member that the merge decides.
std::string line(const PeerDevice& p) {
  // The platform appears twice, as the enum name and as the label, so a merge that updates one
  // without the other shows up as a mismatch.
  std::string c;
  for (const auto& h : p.candidateHosts) c += (c.empty() ? "" : ",") + h;
  return p.id + "|" + p.name + "|" + p.host + "|" + std::to_string(p.port) + "|" +
         std::string(model::PlatformName(p.platform)) + "|" + p.platformLabel + "|" + c + "|" +
         (p.isTrusted ? "trusted" : "-") + "|" + (p.isOnline ? "online" : "offline") + "|" +
         std::to_string(p.lastSeen);
}

std::vector<std::string> lines(const std::vector<PeerDevice>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(line(p));
  return out;
}

// list is taken by value and returned, and time restarts at 1000 on every call; the table resolver
// is the default, and callers pass an empty HostResolver for reports that are already resolved.
std::vector<PeerDevice> mergeAll(std::vector<PeerDevice> list, const std::vector<PeerDevice>& in,
                                 const HostResolver& resolve = resolveTable) {
  int64_t now = 1000;
  for (const auto& p : in) list = MergePeerIntoList(list, p, machine(), resolve, now++);
  return list;
}

// The cases show that known prefixes are stripped at most once each, in one fixed order and with
// exact case; a name the strip would empty is kept whole, and a whitespace-only name stays as it
// is.
TEST(PeerList, NormalizePeerName) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Android-Pixel 7", "Pixel 7"},
      {"Win-Office PC", "Office PC"},
      {"Linux-", "Linux-"},  // nothing would be left
      {"Android-Mac-Pixel", "Pixel"},
      {"Mac-Android-Pixel", "Android-Pixel"},  // each prefix once, in order
      {"Win-Linux-box", "box"},
      {"Linux-Win-box", "Win-box"},
      {"android-Pixel", "android-Pixel"},  // case matters
      {"Linux-  studio \t", "studio"},
      {"  Studio  ", "Studio"},
      {"   ", "   "},
      {"", ""},
      // Control and bidirectional characters show as "_", on every road a name comes by.
      {"Android-Pix\x1B[2Jel\n", "Pix_[2Jel"},
      {"Linux-\t\x7F", "_"},
      {"Win-\xE2\x80\xAE"
       "cod.exe",
       "_cod.exe"},
      {"Linux-\x01", "_"},
      {"\xC2\x80\xD8\x9C", "__"},
  };
  // Brackets around the input make leading and trailing whitespace visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(NormalizePeerName(c.in), c.want) << "[" << c.in << "]";
}

TEST(PeerList, DedupeValidHosts) {
  const std::vector<std::string> hosts = {"192.168.1.44",
                                          "http://192.168.1.44:8922/info",
                                          "127.0.0.1",
                                          "192.168.1.20",
                                          "garbage",
                                          "",
                                          "studio.local",
                                          "fe80::1%eth0",
                                          "[::ffff:10.0.0.9]:80",
                                          "me.local"};
  auto out = dedupeValidHosts(hosts, GetAllLocalIPAddresses(machine()), resolveTable);
  EXPECT_EQ(out, (std::vector<std::string>{"192.168.1.44", "192.168.1.30", "10.0.0.9"}));
}

TEST(PeerList, MergeScenarios) {
  // A trusted beacon, used to show that trust survives a later untrusted report from the same
  // address.
  const PeerDevice trustedStudio = [] {
    PeerDevice p = beacon("studio", "192.168.1.30", DevicePlatform::kLinux);
    p.isTrusted = true;
    return p;
  }();
  const PeerDevice other = beacon("Other", "192.168.1.99", DevicePlatform::kMac);
  // The ID ends in ":web" rather than a port, and that ending is what the eviction tests bound
  // separately; the port itself is still 8922.
  const PeerDevice web = report("192.168.1.50:web", "Browser", "192.168.1.50", 8922,
                                DevicePlatform::kAndroid, {"192.168.1.50"});
  struct Case {
    std::string what;
    std::vector<PeerDevice> reports;
    std::vector<std::string> want;
  } cases[] = {
      {"manual add, then a beacon from that address: one entry, in its place, named by the beacon",
       {other, ManualPeerReport("192.168.1.44", 0, resolveTable),
        beacon("Pixel", "192.168.1.44", DevicePlatform::kAndroid)},
       {"192.168.1.99:8922|Other|192.168.1.99|8922|MAC|macOS|192.168.1.99|-|online|1000",
        "192.168.1.44:8922|Pixel|192.168.1.44|8922|ANDROID|Android|192.168.1.44|-|online|1002"}},
      {"a manual add on its own",
       {ManualPeerReport(" 192.168.1.44 ", -1, resolveTable)},
       {"192.168.1.44:8922|Device (192.168.1.44)|192.168.1.44|8922|UNKNOWN|Device|192.168.1.44|-|"
        "online|1000"}},
      {"a placeholder report keeps the entry's name and platform",
       {beacon("studio", "192.168.1.30", DevicePlatform::kLinux),
        ManualPeerReport("studio.local", 8922, resolveTable)},
       {"192.168.1.30:8922|studio|192.168.1.30|8922|LINUX|Linux|192.168.1.30|-|online|1001"}},
      {"a placeholder name never matches by name",
       {ManualPeerReport("192.168.1.9", 8922, resolveTable),
        report("x", "Device (192.168.1.9)", "192.168.1.10", 8922, DevicePlatform::kUnknown)},
       {"192.168.1.9:8922|Device (192.168.1.9)|192.168.1.9|8922|UNKNOWN|Device|192.168.1.9|-|"
        "online|1000",
        "192.168.1.10:8922|Device (192.168.1.9)|192.168.1.10|8922|UNKNOWN|Device|192.168.1.10|-|"
        "online|1001"}},
      {"mDNS name with a platform prefix and a beacon of the same address",
       {report("studio.local:8922", "Linux-studio", "192.168.1.30", 8922, DevicePlatform::kLinux),
        beacon("studio", "192.168.1.30", DevicePlatform::kLinux)},
       {"192.168.1.30:8922|studio|192.168.1.30|8922|LINUX|Linux|192.168.1.30|-|online|1001"}},
      {"same name (in any case) and platform at two addresses: one entry, the better address",
       {beacon("laptop", "10.0.0.7", DevicePlatform::kWindows),
        beacon("Laptop", "192.168.1.50", DevicePlatform::kWindows)},
       {"192.168.1.50:8922|Laptop|192.168.1.50|8922|WINDOWS|Windows|192.168.1.50,10.0.0.7|-|"
        "online|1001"}},
      {"names compare without case beyond ASCII",
       {beacon("Jörg", "192.168.1.60", DevicePlatform::kAndroid),
        beacon("JÖRG", "192.168.1.61", DevicePlatform::kAndroid)},
       {"192.168.1.61:8922|JÖRG|192.168.1.61|8922|ANDROID|Android|192.168.1.61,192.168.1.60|-|"
        "online|1001"}},
      {"same name, other platform: two entries",
       {beacon("box", "192.168.1.60", DevicePlatform::kAndroid),
        beacon("box", "192.168.1.61", DevicePlatform::kLinux)},
       {"192.168.1.60:8922|box|192.168.1.60|8922|ANDROID|Android|192.168.1.60|-|online|1000",
        "192.168.1.61:8922|box|192.168.1.61|8922|LINUX|Linux|192.168.1.61|-|online|1001"}},
      {"browser, then the app, then the browser again",
       {web, beacon("Pixel", "192.168.1.50", DevicePlatform::kAndroid), web},
       {"192.168.1.50:web|Browser|192.168.1.50|8922|ANDROID|Android|192.168.1.50|-|online|1002"}},
      {"browser, then the app",
       {web, beacon("Pixel", "192.168.1.50", DevicePlatform::kAndroid)},
       {"192.168.1.50:8922|Pixel|192.168.1.50|8922|ANDROID|Android|192.168.1.50|-|online|1001"}},
      {"a new port changes the identity",
       {beacon("Pixel", "192.168.1.44", DevicePlatform::kAndroid),
        beacon("Pixel", "192.168.1.44", DevicePlatform::kAndroid, 9000)},
       {"192.168.1.44:9000|Pixel|192.168.1.44|9000|ANDROID|Android|192.168.1.44|-|online|1001"}},
      {"a merged entry keeps its trust, whichever way the report says",
       {trustedStudio, beacon("studio", "192.168.1.30", DevicePlatform::kLinux),
        beacon("box", "192.168.1.31", DevicePlatform::kLinux),
        [] {
          // A later report for box that claims trust; the expected line keeps box untrusted, so a
          // report changes trust in neither direction.
          PeerDevice p = beacon("box", "192.168.1.31", DevicePlatform::kLinux);
          p.isTrusted = true;
          return p;
        }()},
       {"192.168.1.30:8922|studio|192.168.1.30|8922|LINUX|Linux|192.168.1.30|trusted|online|1001",
        "192.168.1.31:8922|box|192.168.1.31|8922|LINUX|Linux|192.168.1.31|-|online|1003"}},
      {"host text cleaned; candidates without repeats, own addresses or unusable texts",
       {report("", " http://192.168.1.44:8922/info ", "http://192.168.1.44:8922/info", 8922,
               DevicePlatform::kIOS,
               {"192.168.1.44:8922", "127.0.0.1", "192.168.1.20", "me.local", "nonsense",
                "studio.local", "10.0.0.2", "[::ffff:10.0.0.9]:80"})},
       {"192.168.1.44:8922|http://192.168.1.44:8922/info|192.168.1.44|8922|IOS|iOS|"
        "192.168.1.44,192.168.1.30,10.0.0.9|-|online|1000"}},
      {"unusable or own hosts add nothing",
       {report("a", "loop", "127.0.0.1", 8922, DevicePlatform::kLinux),
        report("b", "empty", "", 8922, DevicePlatform::kLinux),
        report("c", "me", "192.168.1.20", 8922, DevicePlatform::kLinux),
        report("d", "me too", "http://10.0.0.2:8922/", 8922, DevicePlatform::kLinux),
        report("e", "me by name", "me.local", 8922, DevicePlatform::kLinux),
        report("f", "link-local", "169.254.3.4", 8922, DevicePlatform::kLinux),
        ManualPeerReport("nas.invalid", 8922, resolveTable)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines(mergeAll({}, c.reports)), c.want);
    // Resolved first, as the Manager does before it takes its lock: the same list, and the merge
    // asks no resolver (it has none).
    std::vector<PeerDevice> resolved;
    for (const auto& p : c.reports) resolved.push_back(ResolvePeerReport(p, resolveTable));
    // Time restarts at 1000 in this second mergeAll, so the lastSeen values in want hold for both
    // passes.
    EXPECT_EQ(lines(mergeAll({}, resolved, HostResolver{})), c.want);
  }
}

TEST(PeerList, UnusableReportReturnsTheListAsItWas) {
  auto list = mergeAll({}, {beacon("studio", "192.168.1.30", DevicePlatform::kLinux)});
  // Loopback, empty text and this machine's Wi-Fi address as host must each leave the one-entry
  // list equal line by line, lastSeen included, even when merged at time 99999.
  for (const char* host : {"127.0.0.1", "", "192.168.1.20"}) {
    PeerDevice p = beacon("studio", "192.168.1.30", DevicePlatform::kLinux);
    p.host = host;
    EXPECT_EQ(lines(MergePeerIntoList(list, p, machine(), resolveTable, 99999)), lines(list))
        << host;
  }
}

TEST(PeerList, ManualPeerReport) {
  struct Case {
    std::string text;
    int port;
    std::string host, id, name;
    // A port of 0, 70000 or -3 ends up as 8922, while 9000 is kept; whitespace-only text gives an
    // empty host, ID and name and a port of 0.
    int64_t wantPort;
  } cases[] = {
      {"192.168.1.44", 0, "192.168.1.44", "192.168.1.44:8922", "Device (192.168.1.44)", 8922},
      {" studio.local ", 9000, "192.168.1.30", "192.168.1.30:9000", "Device (192.168.1.30)", 9000},
      {"http://192.168.1.44:8922/", 70000, "192.168.1.44", "192.168.1.44:8922",
       "Device (192.168.1.44)", 8922},
      // Not resolvable: kept as typed, for the registration to fail on; the merge drops it.
      {" nas.invalid ", -3, "nas.invalid", "nas.invalid:8922", "Device (nas.invalid)", 8922},
      {"  ", 9000, "", "", "", 0},
  };
  for (const auto& c : cases) {
    PeerDevice p = ManualPeerReport(c.text, c.port, resolveTable);
    EXPECT_EQ(p.host, c.host) << c.text;
    EXPECT_EQ(p.id, c.id) << c.text;
    EXPECT_EQ(p.name, c.name) << c.text;
    EXPECT_EQ(p.port, c.wantPort) << c.text;
    // A blank entry yields an empty report, so the remaining member checks apply only to text that
    // produced a host.
    if (c.host.empty()) continue;
    EXPECT_EQ(p.platform, DevicePlatform::kUnknown);
    EXPECT_EQ(p.platformLabel, "Device");
    EXPECT_EQ(p.candidateHosts, std::vector<std::string>{c.host});
    EXPECT_TRUE(p.isOnline);
    EXPECT_FALSE(p.isTrusted);
    EXPECT_EQ(p.lastSeen, 0);
  }
}

TEST(PeerList, EvictionDropsTheLeastRecentlySeenAndPinnedOnesLast) {
  // Entries as "id@lastSeen"; pinned: IDs the user asked for.
  struct Case {
    std::string what;
    std::vector<std::string> entries;
    PeerListBounds bounds;
    std::set<std::string> pinned;
    std::vector<std::string> kept;
  } cases[] = {
      {"within the bounds nothing goes",
       {"a:8922@5", "b:web@1", "c:8922@3"},
       {3, 1},
       {},
       {"a:8922", "b:web", "c:8922"}},
      {"the least recently seen goes, the others keep their order",
       {"a:8922@5", "b:8922@1", "c:8922@3", "new:8922@9"},
       {3, 3},
       {},
       {"a:8922", "c:8922", "new:8922"}},
      {"on a tie the earlier entry goes",
       {"a:8922@4", "b:8922@4", "new:8922@9"},
       {2, 2},
       {},
       {"b:8922", "new:8922"}},
      {"a pinned entry outlives more recent strangers",
       {"manual:8922@0", "b:8922@7", "c:8922@8", "new:8922@9"},
       {2, 2},
       {"manual:8922"},
       {"manual:8922", "new:8922"}},
      {"pinned entries go too when nothing else is left, the oldest first",
       {"m1:8922@2", "m2:8922@1", "new:8922@9"},
       {2, 2},
       {"m1:8922", "m2:8922", "new:8922"},
       {"m1:8922", "new:8922"}},
      {"the entry just appended stays even when it is the oldest",
       {"a:8922@5", "new:8922@0"},
       {1, 1},
       {},
       {"new:8922"}},
      {"browser peers have a bound of their own and push out no device",
       {"w1:web@1", "dev:8922@0", "w2:web@3", "w3:web@2", "new:web@9"},
       {10, 2},
       {},
       {"dev:8922", "w2:web", "new:web"}},
      {"both bounds at once",
       {"w1:web@8", "d1:8922@1", "w2:web@2", "d2:8922@6", "new:web@9"},
       {3, 2},
       {},
       {"w1:web", "d2:8922", "new:web"}},
  };
  for (const auto& c : cases) {
    std::vector<PeerDevice> list;
    for (const auto& e : c.entries) {
      const size_t at = e.find('@');
      // Every entry shares name and address, and only the ID and lastSeen differ, so the ":web"
      // ending of an ID is the only thing that can put an entry under the second bound.
      PeerDevice p = beacon("n", "192.168.1.30", DevicePlatform::kLinux);
      p.id = e.substr(0, at);
      p.lastSeen = std::stoll(e.substr(at + 1));
      list.push_back(p);
    }
    // E.g. in "both bounds at once", the three web entries exceed 2 and w2@2 is the oldest of
    // them, while four remaining entries exceed 3 and d1@1 is the oldest device, which leaves w1,
    // d2 and new.
    EvictLeastRecentlySeen(list, c.bounds,
                           [&](const PeerDevice& p) { return c.pinned.contains(p.id); });
    std::vector<std::string> kept;
    for (const auto& p : list) kept.push_back(p.id);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace lumodesk::sync
