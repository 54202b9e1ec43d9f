// Reading mDNS entries into peer reports, the instance and TXT strings this device registers,
// and the discovery's life without a daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/discovery/limits.h"
#include "sync/discovery/mdns.h"
#include "sync/discovery/mdns_avahi.h"
#include "sync/discovery/mdns_entry.h"
#include "sync_testing.h"

namespace lumodesk::sync {
namespace {

using model::DevicePlatform;

// The device's own instance name as passed to ReadMdnsEntry; the case table shows that an entry
// with this instance is dropped even in other letter case ("LINUX-studio").
constexpr std::string_view kOwnInstance = "Linux-Studio";
// The device's own UUID; an entry whose TXT "uuid" value equals it is dropped under any instance
// name, and the key is matched after trimming blanks and ignoring case (" UUID = ").
constexpr std::string_view kOwnUUID = "5f0c2a4e-8d1b-4c3a-9e7f-1a2b3c4d5e6f";
// A fixed "now" handed to ReadMdnsEntry; each report must carry exactly this value as lastSeen, so
// no clock is involved.
constexpr int64_t kNow = 1765000000000;

// The fields checked for a reported peer; candidates is compared as an ordered list against
// candidateHosts.
struct Expected {
  std::string id;
  std::string name;
  std::string host;
  int64_t port;
  DevicePlatform platform;
  std::vector<std::string> candidates;
};

// Builds n TXT strings "x0=1", "x1=1", … whose keys the reader does not use, so that a string
// appended after them lands at index n; e.g. fillers(2) is {"x0=1", "x1=1"}.
std::vector<std::string> fillers(size_t n) {
  std::vector<std::string> v;
  for (size_t i = 0; i < n; ++i) v.push_back("x" + std::to_string(i) + "=1");
  return v;
}

// Takes the vector by value, so the caller's vector is left as it was, and returns it with s
// appended last.
std::vector<std::string> plus(std::vector<std::string> v, const std::string& s) {
  v.push_back(s);
  return v;
}

TEST(MdnsEntry, ReadsEntriesAsTheOtherImplementationsWriteThem) {
  // This machine is at 192.168.1.20 on wlan0.
  const auto system = test::Laptop();
  struct Case {
    std::string what;
    MdnsEntry entry;
    std::optional<Expected> want;
  } cases[] = {
      {"our own instance", {"Linux-Studio", 8922, {}, {"192.168.1.30"}}, std::nullopt},
      {"our own instance in other case",
       {"LINUX-studio", 8922, {}, {"192.168.1.30"}},
       std::nullopt},
      {"our own UUID under another name",
       {"Linux-Old", 8922, {std::string("uuid=") + std::string(kOwnUUID)}, {"192.168.1.30"}},
       std::nullopt},
      {"our own UUID under a blank, upper-case key",
       {"Linux-Old", 8922, {std::string(" UUID = ") + std::string(kOwnUUID)}, {"192.168.1.30"}},
       std::nullopt},
      {"a phone without TXT strings",
       {"Android-Pixel", 8922, {}, {"192.168.1.44"}},
       Expected{"192.168.1.44:8922",
                "Pixel",
                "192.168.1.44",
                8922,
                DevicePlatform::kAndroid,
                {"192.168.1.44"}}},
      {"port 0 means the default port",
       {"Android-Pixel", 0, {}, {"192.168.1.44"}},
       Expected{"192.168.1.44:8922",
                "Pixel",
                "192.168.1.44",
                8922,
                DevicePlatform::kAndroid,
                {"192.168.1.44"}}},
      {"the TXT address comes first among the candidates; the same subnet wins",
       {"Mac-Air", 9000, {"ipv4=10.0.0.9", "name=Air", "platform=MAC"}, {"192.168.1.44"}},
       Expected{"192.168.1.44:9000",
                "Air",
                "192.168.1.44",
                9000,
                DevicePlatform::kMac,
                {"10.0.0.9", "192.168.1.44"}}},
      {"a TXT host name is not looked up; the TXT port is not read",
       {"Phone", 8922, {"ipv4=pixel.local", "port=9999", "name=Pixel"}, {"192.168.1.46"}},
       Expected{"192.168.1.46:8922",
                "Pixel",
                "192.168.1.46",
                8922,
                DevicePlatform::kUnknown,
                {"192.168.1.46"}}},
      {"a TXT host name alone gives no address",
       {"Phone", 8922, {"ipv4=pixel.local", "name=Pixel"}, {}},
       std::nullopt},
      {"TXT name over the instance name, cleaned of its prefix",
       {"Win-Desk", 8922, {"name=Linux-Tower", "platform= linux "}, {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "Tower",
                "192.168.1.50",
                8922,
                DevicePlatform::kLinux,
                {"192.168.1.50"}}},
      {"a later key wins; strings without '=' are skipped",
       {"Linux-Box",
        8922,
        {"name=First", "junk", "NAME=Second", "platform=WINDOWS"},
        {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "Second",
                "192.168.1.50",
                8922,
                DevicePlatform::kWindows,
                {"192.168.1.50"}}},
      {"the TXT platform over words in the instance name",
       {"Android-Tab", 8922, {"platform=ios"}, {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "Tab",
                "192.168.1.50",
                8922,
                DevicePlatform::kIOS,
                {"192.168.1.50"}}},
      {"darwin holds 'win', which is tested before 'mac'",
       {"darwin-box", 8922, {"platform=amiga"}, {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "darwin-box",
                "192.168.1.50",
                8922,
                DevicePlatform::kWindows,
                {"192.168.1.50"}}},
      {"'linux' in the instance name",
       {"my-linux-box", 8922, {}, {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "my-linux-box",
                "192.168.1.50",
                8922,
                DevicePlatform::kLinux,
                {"192.168.1.50"}}},
      {"'mac' in the instance name",
       {"Emacs Server", 8922, {}, {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "Emacs Server",
                "192.168.1.50",
                8922,
                DevicePlatform::kMac,
                {"192.168.1.50"}}},
      {"no platform word at all",
       {"Printer", 8922, {}, {"192.168.1.50"}},
       Expected{"192.168.1.50:8922",
                "Printer",
                "192.168.1.50",
                8922,
                DevicePlatform::kUnknown,
                {"192.168.1.50"}}},
      {"only this machine's and unusable addresses",
       {"Android-Pixel", 8922, {"ipv4=127.0.0.1"}, {"192.168.1.20", "169.254.3.4"}},
       std::nullopt},
      {"no address at all", {"Android-Pixel", 8922, {"name=Pixel"}, {}}, std::nullopt},
      {"a TXT string longer than the wire allows is skipped",
       {"Android-Pixel",
        8922,
        {"name=" + std::string(kMdnsMaxTxtStringBytes, 'a')},
        {"192.168.1.44"}},
       Expected{"192.168.1.44:8922",
                "Pixel",
                "192.168.1.44",
                8922,
                DevicePlatform::kAndroid,
                {"192.168.1.44"}}},
      {"strings past the bound are not read",
       {"Android-Pixel", 8922, plus(fillers(kMdnsMaxTxtStrings), "name=Late"), {"192.168.1.44"}},
       Expected{"192.168.1.44:8922",
                "Pixel",
                "192.168.1.44",
                8922,
                DevicePlatform::kAndroid,
                {"192.168.1.44"}}},
      {"the last string within the bound is read",
       {"Android-Pixel",
        8922,
        plus(fillers(kMdnsMaxTxtStrings - 1), "name=Last"),
        {"192.168.1.44"}},
       Expected{"192.168.1.44:8922",
                "Last",
                "192.168.1.44",
                8922,
                DevicePlatform::kAndroid,
                {"192.168.1.44"}}},
  };
  for (const auto& c : cases) {
    // Labels each failure with the case text, since all the cases share one loop.
    SCOPED_TRACE(c.what);
    auto got = ReadMdnsEntry(c.entry, kOwnInstance, kOwnUUID, system, kNow);
    // An ASSERT, so a mismatch in presence ends the test before got or want is dereferenced; the
    // cases after it then go unchecked.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->id, c.want->id);
    EXPECT_EQ(got->name, c.want->name);
    EXPECT_EQ(got->host, c.want->host);
    EXPECT_EQ(got->port, c.want->port);
    EXPECT_EQ(got->platform, c.want->platform);
    // The label must match the expected platform's label, so the enum and the text shown can never
    // disagree.
    EXPECT_EQ(got->platformLabel, model::Label(c.want->platform));
    EXPECT_EQ(got->candidateHosts, c.want->candidates);
    // Per these expectations, every peer read from mDNS is online and not trusted.
    EXPECT_TRUE(got->isOnline);
    EXPECT_FALSE(got->isTrusted);
    // lastSeen comes only from the time that is passed in.
    EXPECT_EQ(got->lastSeen, kNow);
  }
}

TEST(MdnsEntry, RegistersThePlatformPrefixedNameWithTxtInOrder) {
  // The fields are the name, platform, port and UUID; a fifth field, the fingerprint, is left
  // empty here.
  MdnsIdentity studio{"Studio", DevicePlatform::kLinux, 8922, std::string(kOwnUUID)};
  // The instance name is the platform prefix, a hyphen and the device name.
  EXPECT_EQ(MdnsInstanceName(studio.platform, studio.name), "Linux-Studio");
  // The TXT strings come in a fixed order of ipv4, name, platform in upper case, uuid and port;
  // the compare is on the whole vector, so the order is part of the contract.
  EXPECT_EQ(BuildMdnsTxt(studio, "192.168.1.20"),
            (std::vector<std::string>{"ipv4=192.168.1.20", "name=Studio", "platform=LINUX",
                                      "uuid=" + std::string(kOwnUUID), "port=8922"}));
  EXPECT_EQ(MdnsInstanceName(DevicePlatform::kWindows, "Desk"), "Win-Desk");
  EXPECT_EQ(MdnsInstanceName(DevicePlatform::kMac, "Air"), "Mac-Air");
  EXPECT_EQ(MdnsInstanceName(DevicePlatform::kAndroid, "Pixel"), "Mac-Pixel");

  // A DNS label holds 63 bytes: a long name is cut there, never inside a character ("é" is two
  // bytes, and "Linux-" plus 28 of them is 62).
  std::string accents;
  // 40 copies of a two-byte character make 80 bytes, more than the 57 left after "Linux-".
  for (int i = 0; i < 40; ++i) accents += "é";
  const std::string cut = MdnsInstanceName(DevicePlatform::kLinux, accents);
  // substr counts bytes: 56 bytes is 28 whole characters, because a 57th byte would split one.
  EXPECT_EQ(cut, "Linux-" + accents.substr(0, 56));
  // One TXT string holds 255 bytes, "name=" included.
  std::string longName(300, 'n');
  MdnsIdentity verbose{longName, DevicePlatform::kLinux, 8922, "u"};
  // Index 1 is the name string, given the order checked above; 255 minus the 5 bytes of "name="
  // leaves 250 bytes of the 300-byte name.
  EXPECT_EQ(BuildMdnsTxt(verbose, "192.168.1.20")[1], "name=" + std::string(250, 'n'));
}

// The key goes last, after the five strings every browser reads, and comes back only as a full
// fingerprint; a browser that knows only the five reads the same peer either way.
TEST(MdnsEntry, KeyIsTheLastTxtStringAndIsReadOnlyWhenWellFormed) {
  const auto system = test::Laptop();
  // A 64-character lowercase value is the form of fingerprint the reader accepts, going by the
  // cases below.
  const std::string fp(64, 'e');
  MdnsIdentity bravo{"Bravo", DevicePlatform::kLinux, 8922, "u-9", fp};
  // With a fingerprint set, "fp=" plus the fingerprint becomes a sixth string after the five shown
  // earlier.
  const std::vector<std::string> txt = BuildMdnsTxt(bravo, "192.168.1.30");
  EXPECT_EQ(txt, (std::vector<std::string>{"ipv4=192.168.1.30", "name=Bravo", "platform=LINUX",
                                           "uuid=u-9", "port=8922", "fp=" + fp}));
  // Clearing the fingerprint drops only the last string and leaves the first five unchanged.
  bravo.fingerprint.clear();
  EXPECT_EQ(BuildMdnsTxt(bravo, "192.168.1.30"),
            std::vector<std::string>(txt.begin(), txt.end() - 1));

  // Each case is a TXT list and the fingerprint expected back; an empty want means it is not read.
  // Upper-case hex is refused as a value even though "FP" is accepted as the key.
  struct Case {
    std::string what;
    std::vector<std::string> txt;
    std::string want;
  } cases[] = {
      {"as we register it", txt, fp},
      {"without it", std::vector<std::string>(txt.begin(), txt.end() - 1), ""},
      {"key and value in other case: the key is a key, the value no fingerprint",
       plus(std::vector<std::string>(txt.begin(), txt.end() - 1), "FP=" + std::string(64, 'E')),
       ""},
      {"surrounding blanks are trimmed like every value",
       plus(std::vector<std::string>(txt.begin(), txt.end() - 1), " fp = " + fp + " "), fp},
      {"too short", plus(std::vector<std::string>(txt.begin(), txt.end() - 1), "fp=abc"), ""},
      {"too long for a TXT string", plus({}, "fp=" + fp + std::string(300, 'e')), ""},
      {"past the strings read", plus(fillers(kMdnsMaxTxtStrings), "fp=" + fp), ""},
  };
  for (const auto& c : cases) {
    // Every case uses the instance "Linux-Bravo" and the address 192.168.1.30. Where no name
    // string is read (the too-long and past-the-bound cases), the name "Bravo" comes from the
    // instance name with its prefix removed.
    auto got = ReadMdnsEntry({"Linux-Bravo", 8922, c.txt, {"192.168.1.30"}}, kOwnInstance, kOwnUUID,
                             system, kNow);
    // A bad or missing fingerprint never drops the peer; only the fingerprint field comes back
    // empty.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->fingerprint, c.want) << c.what;
    EXPECT_EQ(got->name, "Bravo") << c.what;
    EXPECT_EQ(got->host, "192.168.1.30") << c.what;
  }
}

TEST(MdnsPassQueue, DropsWhatDoesNotFitAndEndsOnceClosedAndEmpty) {
  // Makes a distinct entry whose instance "i<n>" identifies it when popped.
  auto entry = [](size_t i) { return MdnsEntry{"i" + std::to_string(i), 8922, {}, {}}; };
  MdnsPassQueue queue;
  // Offers three more entries than the capacity: each push up to kMdnsEntryQueue succeeds and each
  // one after it is refused without blocking.
  for (size_t i = 0; i < kMdnsEntryQueue + 3; ++i) {
    EXPECT_EQ(queue.TryPush(entry(i)), i < kMdnsEntryQueue) << i;
  }
  // Dropped counts refused pushes, so the three overflowing entries give 3.
  EXPECT_EQ(queue.Dropped(), 3u);
  // Pop returns the oldest entry first, so "i0" comes out.
  EXPECT_EQ(queue.Pop()->instance, "i0");
  EXPECT_TRUE(queue.TryPush(entry(99))) << "room again after a read";
  // Passing false keeps what is already queued for reading.
  queue.Close(false);
  EXPECT_FALSE(queue.TryPush(entry(100)));
  // A push refused after the close counts as dropped too, so 3 becomes 4.
  EXPECT_EQ(queue.Dropped(), 4u);
  // What was queued before the close is still read, in order; then nothing, without a wait.
  std::vector<std::string> rest;
  while (auto e = queue.Pop()) rest.push_back(e->instance);
  // i0 was popped and i99 took its slot, so the queue holds i1 through i(kMdnsEntryQueue-1) plus
  // i99, which is kMdnsEntryQueue entries again.
  ASSERT_EQ(rest.size(), kMdnsEntryQueue);
  EXPECT_EQ(rest.front(), "i1");
  EXPECT_EQ(rest.back(), "i99");

  MdnsPassQueue discarded;
  EXPECT_TRUE(discarded.TryPush(entry(1)));
  // Passing true discards the queued entry, so Pop returns nothing even though a push succeeded.
  discarded.Close(true);
  EXPECT_FALSE(discarded.Pop().has_value());

  // A reader waiting on another thread gets what is pushed, and nothing once the queue closes.
  MdnsPassQueue handover;
  std::optional<MdnsEntry> first, second;
  std::thread reader([&] {
    // This Pop may block until the push below arrives; either way it gets "i7".
    first = handover.Pop();
    // The queue is empty by now, so this Pop waits until Close wakes it with no value.
    second = handover.Pop();
  });
  EXPECT_TRUE(handover.TryPush(entry(7)));
  // This must follow the push, or the push would be refused and first would be empty.
  handover.Close(false);
  reader.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->instance, "i7");
  EXPECT_FALSE(second.has_value());
}

// With no system bus to reach, mDNS is silently absent and everything else goes on.
class MdnsWithoutDaemon : public ::testing::Test {
 protected:
  // Keeps any existing system bus address so that TearDown can restore it, then points the
  // variable at a socket path that does not exist, so every bus connection fails.
  void SetUp() override {
    if (const char* old = std::getenv(kBus)) saved_ = old;
    ::setenv(kBus, "unix:path=/nonexistent/lumodesk-no-bus", 1);
  }
  void TearDown() override {
    // An empty saved_ means the variable was not set before, so it is removed again rather than
    // set.
    if (saved_) {
      ::setenv(kBus, saved_->c_str(), 1);
    } else {
      ::unsetenv(kBus);
    }
  }
  static constexpr const char* kBus = "DBUS_SYSTEM_BUS_ADDRESS";
  std::optional<std::string> saved_;
};

TEST_F(MdnsWithoutDaemon, StartsStopsAndRenamesWithoutEffect) {
  MDNSDiscoveryConfig config;
  config.deviceName = "Studio";
  config.deviceUUID = std::string(kOwnUUID);
  config.env = test::FixedEnv(test::Laptop());
  int reports = 0;
  // Counts peer reports, which must stay at zero since no daemon can report any.
  config.onPeerDiscovered = [&](model::PeerDevice) { ++reports; };
  // Retries as fast as they come, so the loop of failed connections runs many times.
  config.retryDelay = std::chrono::milliseconds(1);
  MDNSDiscovery mdns(std::move(config));

  // A rename while stopped only records the name: nothing runs and InstanceName stays empty until
  // Start.
  mdns.UpdateDeviceName("Renamed while stopped");
  EXPECT_FALSE(mdns.IsRunning());
  EXPECT_EQ(mdns.InstanceName(), "");

  // Start succeeds without a daemon: IsRunning is true while Registered stays false, and the
  // instance name is built from the latest name.
  mdns.Start();
  EXPECT_TRUE(mdns.IsRunning());
  EXPECT_FALSE(mdns.Registered());
  EXPECT_EQ(mdns.InstanceName(), "Linux-Renamed while stopped");
  mdns.Start();  // running already: nothing changes
  EXPECT_EQ(mdns.InstanceName(), "Linux-Renamed while stopped");

  // A rename while running keeps discovery running and switches to the new instance name.
  mdns.UpdateDeviceName("Studio");
  EXPECT_TRUE(mdns.IsRunning());
  EXPECT_EQ(mdns.InstanceName(), "Linux-Studio");

  mdns.Stop();
  EXPECT_FALSE(mdns.IsRunning());
  // A second Stop on a stopped instance has no effect and must not fail.
  mdns.Stop();
  EXPECT_EQ(reports, 0);
}

// A rename restarts the instance while discovery may be switched off on another thread. Whichever
// comes first, nothing runs once both calls are back: a rename of a stopped instance starts
// nothing, and a stop after the rename stops the renamed one.
TEST_F(MdnsWithoutDaemon, ARenameRacingAStopNeverLeavesItRunning) {
  MDNSDiscoveryConfig config;
  config.deviceName = "Studio";
  config.deviceUUID = std::string(kOwnUUID);
  config.env = test::FixedEnv(test::Laptop());
  config.retryDelay = std::chrono::milliseconds(1);
  MDNSDiscovery mdns(std::move(config));
  // 200 rounds of Start, a concurrent rename and Stop give many interleavings of the rename and
  // the stop.
  for (int round = 0; round < 200; ++round) {
    mdns.Start();
    std::thread rename([&] { mdns.UpdateDeviceName("Studio " + std::to_string(round)); });
    mdns.Stop();
    // The thread is joined before the check, so both calls have returned.
    rename.join();
    ASSERT_FALSE(mdns.IsRunning()) << "round " << round << ": running after the stop";
  }
}

}  // namespace
}  // namespace lumodesk::sync
