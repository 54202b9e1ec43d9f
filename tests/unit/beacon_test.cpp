/*
 * Tests the discovery beacon: pipe-separated UDP text
 * "LUMODESK|kind|name|platform|port|address|uuid", optionally followed by extension fields such as
 * "fp=". The tests cover parsing, building and a round trip between the two, a plain seven-field
 * reader, and the size bound. `CheckDatagram` judges a received datagram against a context of the
 * device's own uuid, addresses and interfaces. That context is built from fake snapshots made by
 * `wlan0At`, and `GetAllLocalIPAddresses` derives the own addresses from them.
 */
#include "sync/discovery/beacon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/discovery/limits.h"

namespace lumodesk::sync {
namespace {

using model::DevicePlatform;

// The flags of an interface that is up, running, and able to broadcast and multicast.
constexpr uint32_t kUp = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;

// One interface at index 2 with the given IPv4 address and a /24 mask.
InterfaceSnapshot wlan0At(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  InterfaceSnapshot s;
  s.iface = {.index = 2, .mtu = 1500, .name = "wlan0", .hardwareAddr = "", .flags = kUp};
  s.addrs.push_back({IPAddr::V4(a, b, c, d), IPAddr::V4(255, 255, 255, 0)});
  return s;
}

// Five fields are enough; address and uuid stay empty when absent. The port must be plain decimal
// digits, an optional '+' aside, within 1 to 65535; anything else, including a leading space or an
// empty field, reads as 8922.
TEST(Beacon, ParseTable) {
  struct Case {
    std::string text;
    std::string kind, name, address, uuid;
    DevicePlatform platform;
    std::string label;
    int64_t port;
  } cases[] = {
      {"LUMODESK|ANNOUNCE|Studio|LINUX|8922|192.168.1.30|u-1", "ANNOUNCE", "Studio", "192.168.1.30",
       "u-1", DevicePlatform::kLinux, "Linux", 8922},
      // A reply of only five fields, platform in lower case, port 0.
      {"LUMODESK|REPLY|Pixel|android|0", "REPLY", "Pixel", "", "", DevicePlatform::kAndroid,
       "Android", 8922},
      {"LUMODESK|ANNOUNCE|Mac|MAC|9000|10.0.0.4", "ANNOUNCE", "Mac", "10.0.0.4", "",
       DevicePlatform::kMac, "macOS", 9000},
      // Fields after the seventh are ignored; surrounding white space is trimmed.
      {" \tLUMODESK|ANNOUNCE|PC|WINDOWS|8922|10.0.0.5|u-2|extra|more\r\n", "ANNOUNCE", "PC",
       "10.0.0.5", "u-2", DevicePlatform::kWindows, "Windows", 8922},
      // Kind and name are taken as they are; an unknown platform is UNKNOWN.
      {"LUMODESK|hello||toaster|1", "hello", "", "", "", DevicePlatform::kUnknown, "Device", 1},
      // Ports that are no TCP port read as 8922.
      {"LUMODESK|REPLY|P|IOS|-5", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 8922},
      {"LUMODESK|REPLY|P|IOS|70000", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 8922},
      {"LUMODESK|REPLY|P|IOS|65535", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 65535},
      {"LUMODESK|REPLY|P|IOS|+8000", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 8000},
      {"LUMODESK|REPLY|P|IOS|80x", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 8922},
      {"LUMODESK|REPLY|P|IOS| 80", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 8922},
      {"LUMODESK|REPLY|P|IOS|", "REPLY", "P", "", "", DevicePlatform::kIOS, "iOS", 8922},
      {"LUMODESK|REPLY|P|IOS|99999999999999999999999", "REPLY", "P", "", "", DevicePlatform::kIOS,
       "iOS", 8922},
  };
  // Parsing fills only what the text carries. Id, host, candidate hosts, online, trusted and
  // lastSeen keep their empty values until `CheckDatagram` sets them.
  for (const auto& c : cases) {
    auto b = ParseUDPBeacon(c.text);
    ASSERT_TRUE(b) << c.text;
    EXPECT_EQ(b->kind, c.kind) << c.text;
    EXPECT_EQ(b->peer.name, c.name) << c.text;
    EXPECT_EQ(b->address, c.address) << c.text;
    EXPECT_EQ(b->uuid, c.uuid) << c.text;
    EXPECT_EQ(b->peer.platform, c.platform) << c.text;
    EXPECT_EQ(b->peer.platformLabel, c.label) << c.text;
    EXPECT_EQ(b->peer.port, c.port) << c.text;
    EXPECT_TRUE(b->peer.id.empty() && b->peer.host.empty() && b->peer.candidateHosts.empty() &&
                !b->peer.isOnline && !b->peer.isTrusted && b->peer.lastSeen == 0)
        << c.text;
  }
  // Refused: a lower-case prefix, fewer than five fields, a first field that is more than the
  // exact prefix, and text with no '|' at all.
  for (const char* text :
       {"lumodesk|ANNOUNCE|x|LINUX|8922|192.168.1.30|u", "LUMODESK|ANNOUNCE|x|LINUX",
        "LUMODESKX|ANNOUNCE|x|LINUX|8922", "LUMODESK", "LUMODESK|", "", "GET / HTTP/1.1"}) {
    EXPECT_FALSE(ParseUDPBeacon(text)) << "[" << text << "] is no beacon";
  }
}

// A '|' in the name is replaced by '-' so the name cannot add fields: "A|B" becomes "A-B" and "||"
// becomes "--". An empty address or uuid leaves an empty field, and the platform is written in
// upper case.
TEST(Beacon, BuildTable) {
  struct Case {
    BeaconIdentity self;
    std::string_view kind;
    std::string address, want;
  } cases[] = {
      {{"A|B", DevicePlatform::kLinux, 8922, "u-1"},
       kBeaconAnnounce,
       "192.168.1.20",
       "LUMODESK|ANNOUNCE|A-B|LINUX|8922|192.168.1.20|u-1"},
      {{"Pixel 7", DevicePlatform::kAndroid, 9000, "u-2"},
       kBeaconReply,
       "10.0.0.4",
       "LUMODESK|REPLY|Pixel 7|ANDROID|9000|10.0.0.4|u-2"},
      {{"||", DevicePlatform::kUnknown, 1, ""},
       kBeaconAnnounce,
       "",
       "LUMODESK|ANNOUNCE|--|UNKNOWN|1||"},
      // With a key: one trailing field, the plain seven unchanged before it.
      {{"Bravo", DevicePlatform::kLinux, 8922, "u-3", std::string(64, 'e')},
       kBeaconAnnounce,
       "192.168.1.30",
       "LUMODESK|ANNOUNCE|Bravo|LINUX|8922|192.168.1.30|u-3|fp=" + std::string(64, 'e')},
  };
  for (const auto& c : cases) {
    std::string payload = BuildPayload(c.self, c.kind, c.address);
    EXPECT_EQ(payload, c.want);
    // What we build, we read back.
    auto back = ParseUDPBeacon(payload);
    ASSERT_TRUE(back) << payload;
    EXPECT_EQ(back->kind, c.kind);
    EXPECT_EQ(back->address, c.address);
    EXPECT_EQ(back->uuid, c.self.uuid);
    EXPECT_EQ(back->peer.platform, c.self.platform);
    EXPECT_EQ(back->fingerprint, c.self.fingerprint);
    EXPECT_EQ(back->peer.fingerprint, c.self.fingerprint);
  }
}

// The key field: read only when it is exactly a full fingerprint, only from the first "fp=" field
// after the seventh, and only within the bounded number of extension fields.
TEST(Beacon, FingerprintFieldIsBoundedAndValidated) {
  // A valid key is exactly 64 lower-case hex digits.
  const std::string fp(64, 'e');
  const std::string plain = "LUMODESK|ANNOUNCE|Bravo|LINUX|8922|192.168.1.30|u-3";
  std::string farAway = plain;
  // `farAway` carries kMaxBeaconExtensionFields fields after the seventh, so an fp appended to it
  // lies past the fields the parser reads.
  for (size_t i = 0; i < kMaxBeaconExtensionFields; ++i) farAway += "|x=" + std::to_string(i);
  struct Case {
    std::string what, text, want;
  } cases[] = {
      {"the plain seven fields: no key", plain, ""},
      {"a key", plain + "|fp=" + fp, fp},
      {"a key after a field of a later version", plain + "|v=2|fp=" + fp, fp},
      {"a key with trailing fields", plain + "|fp=" + fp + "|more", fp},
      {"upper-case hex is no key", plain + "|fp=" + std::string(64, 'E'), ""},
      {"63 digits", plain + "|fp=" + std::string(63, 'e'), ""},
      {"65 digits", plain + "|fp=" + std::string(65, 'e'), ""},
      {"not hex", plain + "|fp=" + std::string(63, 'e') + "g", ""},
      {"an empty key", plain + "|fp=", ""},
      {"another key name", plain + "|fpx=" + fp, ""},
      {"a malformed first key is not passed over for a second", plain + "|fp=1|fp=" + fp, ""},
      {"a second key does not replace the first",
       plain + "|fp=" + fp + "|fp=" + std::string(64, 'a'), fp},
      {"in the uuid's place it is a uuid, not a key",
       "LUMODESK|ANNOUNCE|Bravo|LINUX|8922|192.168.1.30|fp=" + fp, ""},
      {"past the extension fields read", farAway + "|fp=" + fp, ""},
  };
  for (const auto& c : cases) {
    auto b = ParseUDPBeacon(c.text);
    ASSERT_TRUE(b) << c.what;
    EXPECT_EQ(b->fingerprint, c.want) << c.what;
    EXPECT_EQ(b->peer.fingerprint, c.want) << c.what;
    // The seventh field is the uuid in every case: "u-3", except where "fp=…" itself sits in that
    // place.
    EXPECT_EQ(b->uuid, c.what.starts_with("in the uuid") ? "fp=" + fp : "u-3") << c.what;
    EXPECT_EQ(b->peer.name, "Bravo") << c.what;
  }

  // The checklist hands the key on with the heard peer.
  const std::vector<InterfaceSnapshot> system = {wlan0At(192, 168, 1, 20)};
  const std::set<std::string> own = GetAllLocalIPAddresses(system);
  // The size argument is the full datagram length: the plain text, 4 bytes of "|fp=", and 64
  // digits.
  auto heard = CheckDatagram(plain + "|fp=" + fp, plain.size() + 4 + fp.size(), "192.168.1.30",
                             {"own-uuid", own, system}, 5);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->peer.fingerprint, fp);
  EXPECT_EQ(heard->peer.host, "192.168.1.30");
}

// A receiver that knows only the seven fields, written from their rule alone: split at every "|",
// at least five fields, the sixth and seventh when present, the rest ignored. It reads our beacon
// with a key exactly as the beacon without one.
TEST(Beacon, PlainReceiverReadsBeaconsWithAKeyAsWithout) {
  // Models a reader written only from the seven-field rule, independent of `ParseUDPBeacon`.
  struct PlainBeacon {
    std::vector<std::string> fields;  // the seven it uses, missing ones empty
  };
  auto plainParse = [](std::string_view text) -> std::optional<PlainBeacon> {
    std::vector<std::string> all;
    size_t start = 0;
    for (;;) {
      const size_t bar = text.find('|', start);
      // When no '|' follows, `substr` with npos takes the rest of the text as the last field.
      all.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    if (all.size() < 5 || all[0] != "LUMODESK") return std::nullopt;
    // Resizing to seven empties the missing fields and drops every extension field.
    all.resize(7);
    return PlainBeacon{all};
  };
  BeaconIdentity self{"Bravo", DevicePlatform::kLinux, 8922, "u-3"};
  const std::string without = BuildPayload(self, kBeaconAnnounce, "192.168.1.30");
  self.fingerprint = std::string(64, 'e');
  const std::string with = BuildPayload(self, kBeaconAnnounce, "192.168.1.30");
  // The key only appends a field; the first seven fields are byte for byte the same.
  ASSERT_TRUE(with.starts_with(without + "|"));
  auto a = plainParse(without), b = plainParse(with);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fields, b->fields);
  EXPECT_EQ(b->fields[6], "u-3");
}

TEST(Beacon, LongNameIsShortenedToFitTheDatagramBound) {
  // Two-byte characters, so that a cut in the middle of one would show as broken UTF-8.
  std::string name;
  // 1500 two-byte characters make a 3000-byte name, far over the bound.
  for (int i = 0; i < 1500; ++i) name += "\xC3\xA9";  // é
  BeaconIdentity self{name, DevicePlatform::kLinux, 8922, "0f8fad5b-d9cb-469f-a165-70867728950e"};
  std::string payload = BuildPayload(self, kBeaconAnnounce, "192.168.1.20");
  EXPECT_LE(payload.size(), kMaxBeaconBytes);
  // The cut falls on a character boundary, so the payload may come out one byte under the bound.
  EXPECT_GE(payload.size(), kMaxBeaconBytes - 1);
  auto back = ParseUDPBeacon(payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->uuid, self.uuid);
  EXPECT_EQ(back->address, "192.168.1.20");
  // An even length means the name was cut between characters, never inside one.
  ASSERT_EQ(back->peer.name.size() % 2, 0u);
  EXPECT_TRUE(name.starts_with(back->peer.name));

  // The key is never what gives way.
  self.fingerprint = std::string(64, 'e');
  payload = BuildPayload(self, kBeaconAnnounce, "192.168.1.20");
  EXPECT_LE(payload.size(), kMaxBeaconBytes);
  back = ParseUDPBeacon(payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fingerprint, self.fingerprint);
  EXPECT_EQ(back->uuid, self.uuid);
}

TEST(Beacon, DatagramChecklist) {
  const std::vector<InterfaceSnapshot> system = {wlan0At(192, 168, 1, 20)};
  const std::set<std::string> own = GetAllLocalIPAddresses(system);
  const BeaconContext ctx{"own-uuid", own, system};
  // The 2100 bytes of trailing spaces push this payload past kMaxBeaconBytes.
  const std::string big = "LUMODESK|ANNOUNCE|x|LINUX|8922|192.168.1.44|u" + std::string(2100, ' ');

  struct Case {
    std::string payload;
    size_t size;  // 0: the payload's own size
    std::string source;
    std::optional<BeaconDrop> drop;
    std::string id;                       // when accepted
    std::vector<std::string> candidates;  // when accepted
  } cases[] = {
      {"LUMODESK|ANNOUNCE|Studio|LINUX|8922|192.168.1.44|u-1",
       0,
       "192.168.1.44",
       std::nullopt,
       "192.168.1.44:8922",
       {"192.168.1.44"}},
      {"LUMODESK|REPLY|Pixel|android|0",
       0,
       "192.168.1.44",
       std::nullopt,
       "192.168.1.44:8922",
       {"192.168.1.44"}},
      // Seen through a VPN, advertising its LAN address: the LAN address is the one to use.
      {"LUMODESK|ANNOUNCE|Pad|IOS|9000|192.168.1.44|u-1",
       0,
       "10.8.0.2",
       std::nullopt,
       "192.168.1.44:9000",
       {"10.8.0.2", "192.168.1.44"}},
      // A host name in the address field is not looked up.
      {"LUMODESK|ANNOUNCE|Studio|LINUX|8922|printer.lan|u-1",
       0,
       "192.168.1.44",
       std::nullopt,
       "192.168.1.44:8922",
       {"192.168.1.44"}},
      {"LUMODESK|ANNOUNCE|Me|LINUX|8922|192.168.1.44|own-uuid",
       0,
       "192.168.1.44",
       BeaconDrop::kOwnUUID,
       "",
       {}},
      {"LUMODESK|ANNOUNCE|Spoof|LINUX|8922|192.168.1.20|u-1",
       0,
       "192.168.1.44",
       BeaconDrop::kOwnAddress,
       "",
       {}},
      {"LUMODESK|ANNOUNCE|Spoof|LINUX|8922|192.168.1.44|u-1",
       0,
       "192.168.1.20",
       BeaconDrop::kOwnAddress,
       "",
       {}},
      {"LUMODESK|ANNOUNCE|Loop|LINUX|8922", 0, "127.0.0.1", BeaconDrop::kNoAddress, "", {}},
      {"LUMODESK|ANNOUNCE|Odd|LINUX|8922|224.0.0.251|u-1",
       0,
       "169.254.1.1",
       BeaconDrop::kNoAddress,
       "",
       {}},
      {"lumodesk|ANNOUNCE|x|LINUX|8922|192.168.1.44|u-1",
       0,
       "192.168.1.44",
       BeaconDrop::kNotBeacon,
       "",
       {}},
      {"LUMODESK|ANNOUNCE|x|LINUX", 0, "192.168.1.44", BeaconDrop::kNotBeacon, "", {}},
      {std::string("\x00\xff\x13garbage", 10), 0, "192.168.1.44", BeaconDrop::kNotBeacon, "", {}},
      {big, 0, "192.168.1.44", BeaconDrop::kOversize, "", {}},
      // Cut by the reader's buffer: the full length tells.
      {"LUMODESK|ANNOUNCE|x|LINUX|8922|192.168.1.44|u-1",
       4000,
       "192.168.1.44",
       BeaconDrop::kOversize,
       "",
       {}},
  };
  for (const auto& c : cases) {
    // A size of 0 in the table means the payload's own length. Otherwise the claimed datagram size
    // is used, so a payload cut short by the reader's buffer is still judged by its full length.
    auto heard =
        CheckDatagram(c.payload, c.size ? c.size : c.payload.size(), c.source, ctx, 1700000000123);
    if (c.drop) {
      ASSERT_FALSE(heard) << c.payload << " from " << c.source;
      EXPECT_EQ(BeaconDropName(heard.error()), BeaconDropName(*c.drop)) << c.payload;
      continue;
    }
    ASSERT_TRUE(heard) << c.payload << ": " << BeaconDropName(heard.error());
    EXPECT_EQ(heard->peer.id, c.id) << c.payload;
    // The host is the id without its port, so it repeats the chosen address.
    EXPECT_EQ(heard->peer.host, c.id.substr(0, c.id.find(':'))) << c.payload;
    EXPECT_EQ(heard->peer.candidateHosts, c.candidates) << c.payload;
    EXPECT_TRUE(heard->peer.isOnline);
    EXPECT_FALSE(heard->peer.isTrusted);
    // lastSeen is the time argument passed to `CheckDatagram`, unchanged.
    EXPECT_EQ(heard->peer.lastSeen, 1700000000123);
  }
}

}  // namespace
}  // namespace lumodesk::sync
