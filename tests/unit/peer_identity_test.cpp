// Keys in the peer list: a report that carries a device's key decides which entry it is, and
// names and addresses that anyone can claim never take a keyed entry over.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sync/discovery/beacon.h"
#include "sync/discovery/peer_list.h"
#include "sync/identity/fingerprint.h"

namespace lumodesk::sync {
namespace {

using model::DevicePlatform;
using model::IdentityStatus;
using model::PeerDevice;

// An interface that is up, running and able to broadcast and multicast, so the snapshot below
// describes a live link.
constexpr uint32_t kWifiUp = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;

// This machine: Wi-Fi at 192.168.1.20.
const std::vector<InterfaceSnapshot>& wifiOnly() {
  static const std::vector<InterfaceSnapshot> m = [] {
    InterfaceSnapshot s;
    s.iface = {.index = 1, .mtu = 1500, .name = "wlan0", .hardwareAddr = "", .flags = kWifiUp};
    s.addrs.push_back({IPAddr::V4(192, 168, 1, 20), IPAddr::V4(255, 255, 255, 0)});
    return std::vector<InterfaceSnapshot>{s};
  }();
  return m;
}

// Keys by letter, so that the expected lines stay readable.
const std::map<char, std::string>& keys() {
  // Lowercase 64-character keys; the merge table shows 64 uppercase 'A's treated as no key at all,
  // so these must stay lowercase to count as fingerprints.
  static const std::map<char, std::string> k = {
      {'A', std::string(64, 'a')}, {'B', std::string(64, 'b')}, {'C', std::string(64, 'c')}};
  return k;
}
// Maps a fingerprint back to its letter for entryLine: '-' for an empty fingerprint and '?' for
// any key outside the table, so an unexpected key shows up in a failed expectation.
char letterOf(const std::string& fp) {
  for (const auto& [letter, key] : keys()) {
    if (key == fp) return letter;
  }
  return fp.empty() ? '-' : '?';
}

// A report as a beacon makes it; key '-' is none, and a key text that is not a fingerprint can be
// given with raw.
PeerDevice heard(const std::string& name, const std::string& ip, char key,
                 DevicePlatform platform = DevicePlatform::kLinux, std::string raw = {}) {
  // The ID is host plus ":8922", the form every expected line uses, and the only candidate is the
  // sender's own address.
  PeerDevice p;
  p.id = ip + ":8922";
  p.name = name;
  p.host = ip;
  p.port = 8922;
  p.platform = platform;
  p.platformLabel = std::string(model::Label(platform));
  p.isOnline = true;
  p.candidateHosts = {ip};
  // keys().at throws std::out_of_range for any letter other than '-', 'A', 'B' or 'C'; with '-'
  // the fingerprint is raw, which is empty unless the caller passes text.
  p.fingerprint = key == '-' ? raw : keys().at(key);
  return p;
}

// A peer's own registration at our server: it carries no key.
PeerDevice registration(const std::string& name, const std::string& ip) {
  // The same report a beacon gives, only keyless, so cases differ from heard() in the key alone.
  return heard(name, ip, '-');
}

std::string entryLine(const PeerDevice& p) {
  std::string c;
  for (const auto& h : p.candidateHosts) c += (c.empty() ? "" : ",") + h;
  return p.id + "|" + p.name + "|" + p.host + "|" + c + "|" + letterOf(p.fingerprint) + "|" +
         std::string(model::IdentityStatusName(p.identityStatus)) + "|" +
         std::to_string(p.lastSeen);
}

// Merges the reports in order at times 1000, 1001...; each keyed report is remembered under its
// entry's name the way the manager does.
std::vector<std::string> run(const std::vector<PeerDevice>& reports,
                             std::vector<KnownIdentity> known = {}) {
  std::vector<PeerDevice> list;
  // now goes up by one after each merge, so lastSeen tells which report touched an entry last;
  // e.g. 1003 is the fourth report of the case.
  int64_t now = 1000;
  for (const auto& r : reports) {
    // The list is replaced by the merge's result each time, and known is passed as it stood before
    // this report is recorded below.
    list = MergePeerIntoList(list, r, wifiOnly(), HostResolver{}, now++, known);
    for (const auto& e : list) {
      // Only entries that carry this report's own non-empty key are recorded; keyless reports and
      // entries holding other keys leave known unchanged.
      if (e.fingerprint != r.fingerprint || e.fingerprint.empty()) continue;
      bool seen = false;
      // Every record of the key takes the entry's current name, so a rename is remembered; a key
      // with no record yet is appended once.
      for (auto& k : known) {
        if (k.fingerprint == e.fingerprint) {
          k.name = e.name;
          seen = true;
        }
      }
      if (!seen) known.push_back({e.fingerprint, e.name});
    }
  }
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(entryLine(e));
  return out;
}

// Each case merges its reports into an empty list, starting from that case's own known identities,
// and compares the whole final list, order included.
TEST(PeerIdentity, MergeTable) {
  const std::string bravo = "192.168.1.30";
  const std::string evil = "192.168.1.66";
  struct Case {
    std::string what;
    std::vector<PeerDevice> reports;
    std::vector<std::string> want;
    std::vector<KnownIdentity> known = {};
  } cases[] = {
      {"a keyed device is verified, and its keyless registration from its address only refreshes",
       {heard("Bravo", bravo, 'A'), registration("Renamed", bravo)},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1001"}},
      {"a registration heard first takes the key of the beacon from the same address",
       {registration("Bravo", bravo), heard("Bravo", bravo, 'A')},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1001"}},
      {"the same key from a new address is the device that moved: its entry, the better address",
       {heard("Bravo", "10.9.9.9", 'A'), heard("Bravo", bravo, 'A')},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30,10.9.9.9|A|verified|1001"}},
      {"the same key under a new name renames its entry",
       {heard("Bravo", bravo, 'A'), heard("Bravo II", bravo, 'A')},
       {"192.168.1.30:8922|Bravo II|192.168.1.30|192.168.1.30|A|verified|1001"}},
      {"an impostor with another key: its own entry, unverified; Bravo keeps its address",
       {heard("Bravo", bravo, 'A'), heard("Bravo", evil, 'B'), heard("Bravo", evil, 'B')},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1000",
        "192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|B|unverified|1002"}},
      {"an impostor with no key: its own entry, unverified, however often it speaks",
       {heard("Bravo", bravo, 'A'), registration("Bravo", evil), registration("bravo", evil),
        heard("Bravo", bravo, 'A')},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1003",
        "192.168.1.66:8922|bravo|192.168.1.66|192.168.1.66|-|unverified|1002"}},
      {"an impostor with a key and without, from one address: one entry, unverified",
       {heard("Bravo", bravo, 'A'), registration("Bravo", evil), heard("Bravo", evil, 'B'),
        registration("Bravo", evil)},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1000",
        "192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|B|unverified|1003"}},
      {"a key that is no fingerprint is no key: the report is the keyless impostor",
       {heard("Bravo", bravo, 'A'),
        heard("Bravo", evil, '-', DevicePlatform::kLinux, std::string(64, 'A'))},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1000",
        "192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|-|unverified|1001"}},
      {"an impostor naming both addresses cannot move Bravo through a keyless report",
       {heard("Bravo", bravo, 'A'),
        [&] {
          // A keyless report from Bravo's own address that also offers evil as a candidate; the
          // single expected line shows that candidate dropped and Bravo's entry only refreshed at
          // 1001.
          PeerDevice p = registration("Bravo", bravo);
          p.candidateHosts = {bravo, evil};
          return p;
        }()},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1001"}},
      {"a keyed impostor at an address it spoofs from Bravo's: the ID is taken, nothing changes",
       {heard("Bravo", bravo, 'A'), heard("Mallory", bravo, 'B')},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1000"}},
      {"a keyed report never merges into a keyless entry by name alone",
       {registration("Bravo", bravo), heard("Bravo", evil, 'B')},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|-|none|1000",
        "192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|B|verified|1001"}},
      {"the same name on another platform is another device, not an impostor",
       {heard("Bravo", bravo, 'A'), heard("Bravo", evil, 'B', DevicePlatform::kAndroid)},
       {"192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1000",
        "192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|B|verified|1001"}},
      {"keyless peers merge by name and platform as they always did",
       {registration("laptop", "10.9.9.7"), registration("Laptop", "192.168.1.50")},
       {"192.168.1.50:8922|Laptop|192.168.1.50|192.168.1.50,10.9.9.7|-|none|1001"}},
      {"a name a key held earlier in the run: a keyless report under it is unverified",
       {registration("Bravo", evil)},
       {"192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|-|unverified|1000"},
       {{std::string(64, 'a'), "bravo"}}},
      {"the key seen first under a name comes back verified, a later one unverified",
       {heard("Bravo", evil, 'B'), heard("Bravo", bravo, 'A')},
       {"192.168.1.66:8922|Bravo|192.168.1.66|192.168.1.66|B|unverified|1000",
        "192.168.1.30:8922|Bravo|192.168.1.30|192.168.1.30|A|verified|1001"},
       {{std::string(64, 'a'), "Bravo"}}},
  };
  // run takes known by value, so one case's remembered names cannot carry over into the next case.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.reports, c.known), c.want) << c.what;
  }
}

// A flood of made-up keys and names, as the manager bounds it: the keyed devices the user knows
// are heard between the flood's reports and stay, and impostors under their names go first.
TEST(PeerIdentity, FloodOfKeysDoesNotPushOutKnownDevices) {
  // maxPeers is 8, which caps the list the loop asserts on; the second member is the separate
  // bound the eviction tests apply to IDs ending in ":web", which these reports do not use.
  const PeerListBounds bounds{8, 4};
  std::vector<PeerDevice> list;
  // Bravo's key is known under its name from the start, so a flood report claiming "Bravo" with
  // another key is expected to come in unverified.
  std::vector<KnownIdentity> known = {{std::string(64, 'a'), "Bravo"}};
  int64_t now = 1000;
  auto merge = [&](const PeerDevice& p) {
    list = MergePeerIntoList(list, p, wifiOnly(), HostResolver{}, now++, known);
    // Evicting after every merge, with no pinned test, keeps the list within bounds at each step,
    // which the assertion inside the loop checks.
    EvictLeastRecentlySeen(list, bounds, {});
  };
  merge(heard("Bravo", "192.168.1.30", 'A'));
  for (int i = 0; i < 200; ++i) {
    // Each flood key is 64 '0's with the index written over its start, e.g. i = 42 gives "42"
    // followed by 62 zeros, so every character is a hex digit.
    std::string fp(64, '0');
    const std::string n = std::to_string(i);
    fp.replace(0, n.size(), n);
    const std::string ip = "192.168.1." + std::to_string(100 + i % 100);
    // Half claim Bravo's name; all of them from addresses of their own.
    PeerDevice p = heard(i % 2 ? "Bravo" : "Flood " + n, ip, '-');
    // heard() is given '-' because flood keys are not in the letter table; the key is set by hand
    // right after.
    p.fingerprint = fp;
    merge(p);
    // Bravo's own beacon every tenth report of the flood.
    if (i % 10 == 9) merge(heard("Bravo", "192.168.1.30", 'A'));
    ASSERT_LE(list.size(), bounds.maxPeers);
  }
  // Exactly one entry may hold Bravo's key, at its own address and verified; every other entry
  // named "Bravo" must be unverified.
  int bravos = 0;
  for (const auto& e : list) {
    if (e.fingerprint == keys().at('A')) {
      ++bravos;
      EXPECT_EQ(e.host, "192.168.1.30");
      EXPECT_EQ(e.identityStatus, IdentityStatus::kVerified);
    } else if (e.name == "Bravo") {
      EXPECT_EQ(e.identityStatus, IdentityStatus::kUnverified);
    }
  }
  EXPECT_EQ(bravos, 1);
}

// Eviction takes unverified entries before any other, whatever their age, and pinned ones last.
TEST(PeerIdentity, EvictionTakesUnverifiedEntriesFirst) {
  struct Case {
    std::string what;
    std::vector<std::pair<IdentityStatus, int64_t>> entries;  // then one just appended
    std::vector<int64_t> kept;                                // by lastSeen
  } cases[] = {
      {"a fresh unverified entry goes before an older plain one",
       {{IdentityStatus::kNone, 1}, {IdentityStatus::kUnverified, 8}},
       {1, 99}},
      {"among unverified ones the least recently seen goes",
       {{IdentityStatus::kUnverified, 5},
        {IdentityStatus::kUnverified, 3},
        {IdentityStatus::kVerified, 1}},
       {5, 1, 99}},
  };
  for (const auto& c : cases) {
    std::vector<PeerDevice> list;
    int i = 0;
    for (const auto& [status, seen] : c.entries) {
      PeerDevice p = heard("n", "192.168.1." + std::to_string(40 + i++), '-');
      p.identityStatus = status;
      p.lastSeen = seen;
      list.push_back(p);
    }
    PeerDevice fresh = heard("new", "192.168.1.90", '-');
    fresh.lastSeen = 99;
    list.push_back(fresh);
    // maxPeers is list.size() - 1, e.g. three entries give a bound of 2, so exactly one entry has
    // to go; 64 keeps the second bound out of the way, and no entry is pinned.
    EvictLeastRecentlySeen(list, {list.size() - 1, 64}, {});
    std::vector<int64_t> kept;
    // Survivors are told apart by lastSeen, which is unique within each case; e.g. {5, 1, 99}
    // means the unverified entry seen at 3 went.
    for (const auto& p : list) kept.push_back(p.lastSeen);
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

// The discovery module's check of a fingerprint on the wire is the identity module's.
TEST(PeerIdentity, WireFingerprintRuleIsTheIdentityRule) {
  // Lowercase, uppercase, one character short, one too long, a non-hex last character, a trailing
  // space, and empty: the two checks must agree on every one.
  const std::string cases[] = {std::string(64, 'a'),
                               std::string(64, 'A'),
                               std::string(63, 'a'),
                               std::string(65, 'a'),
                               std::string(63, 'a') + "g",
                               std::string(63, '0') + " ",
                               ""};
  for (const auto& c : cases) EXPECT_EQ(IsAdvertisedFingerprint(c), IsFingerprint(c)) << c;
}

}  // namespace
}  // namespace lumodesk::sync
