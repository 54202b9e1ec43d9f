// The device identity: its file in every state the folder can be in, its fingerprints, and the
// store of pinned peers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "sync/identity/device_identity.h"
#include "sync/identity/fingerprint.h"
#include "sync/identity/identity_file.h"
#include "sync/identity/limits.h"
#include "sync/identity/pinned_peers.h"
#include "sync_identity_fixtures.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using testing::ListNames;
using testing::ModeOf;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

const std::string kFixturePem = std::string(testing::kP256Key) + testing::kP256Cert;

// The fingerprint of the identity a file holds now; empty when it holds none.
std::string fingerprintOnDisk(const std::string& path) {
  auto identity = DeviceIdentity::FromPem(ReadText(path));
  return identity ? identity->Fingerprint() : std::string();
}

// The names in the folder that are neither the identity nor its lock: what a run left behind.
std::vector<std::string> strayNames(const std::string& dir) {
  std::vector<std::string> stray;
  for (const std::string& name : ListNames(dir)) {
    if (name != "identity.pem" && name != "identity.pem.lock") stray.push_back(name);
  }
  return stray;
}

TEST(SyncIdentity, ReadsPemFromOtherWritersAndNamesKeysAsOpensslDoes) {
  struct Case {
    const char* what;
    std::string pem;
    KeyType type;
    const char* fingerprint;
  };
  const Case cases[] = {
      {"P-256, key first", kFixturePem, KeyType::kP256, testing::kP256Fingerprint},
      {"P-256, certificate first", std::string(testing::kP256Cert) + testing::kP256Key,
       KeyType::kP256, testing::kP256Fingerprint},
      {"Ed25519", std::string(testing::kEd25519Key) + testing::kEd25519Cert, KeyType::kEd25519,
       testing::kEd25519Fingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto identity = DeviceIdentity::FromPem(c.pem);
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->Type(), c.type);
    EXPECT_EQ(identity->Fingerprint(), c.fingerprint);
    // What we write reads back as the same key.
    auto again = DeviceIdentity::FromPem(identity->ToPem());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->Fingerprint(), c.fingerprint);
  }
}

TEST(SyncIdentity, RefusesPemThatIsNotOneKeyWithItsCertificate) {
  const std::string key = testing::kP256Key;
  const std::string cert = testing::kP256Cert;
  struct Case {
    const char* what;
    std::string pem;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not PEM", "hello\n"},
      {"key only", key},
      {"certificate only", cert},
      {"key of another certificate", key + testing::kEd25519Cert},
      {"two keys", key + key + cert},
      {"a third block", key + cert + "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"},
      {"damaged base64", key.substr(0, 60) + "!!" + key.substr(62) + cert},
      {"cut short", (key + cert).substr(0, (key + cert).size() - 40)},
      {"larger than an identity", key + cert + std::string(kMaxIdentityFileBytes, '\n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto identity = DeviceIdentity::FromPem(c.pem);
    EXPECT_FALSE(identity);
  }
}

TEST(SyncIdentity, GeneratedKeysAreFreshAndCarryALongLivedCertificate) {
  for (KeyType type : {KeyType::kP256, KeyType::kEd25519}) {
    auto a = DeviceIdentity::Generate(type);
    auto b = DeviceIdentity::Generate(type);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Type(), type);
    EXPECT_NE(a->Fingerprint(), b->Fingerprint());
    EXPECT_TRUE(IsFingerprint(a->Fingerprint()));
    const std::string pem = a->ToPem();
    EXPECT_NE(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  }
}

TEST(SyncFingerprint, ShortFormIsTheFirst80BitsInCrockfordBase32) {
  // Expected values computed apart from the code (Python's integers, the alphabet spelt out).
  const std::pair<const char*, const char*> cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "0000-0000-0000-0000"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ZZZZ-ZZZZ-ZZZZ-ZZZZ"},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "04HM-ASW9-NF6Y-Y093"},
      {testing::kP256Fingerprint, "BDXE-H74H-0RJP-Z5T3"},
      {testing::kEd25519Fingerprint, "AD4Q-MSJG-FKW8-QXZ7"},
  };
  for (const auto& [full, expected] : cases) {
    EXPECT_EQ(ShortFingerprint(full), expected) << full;
  }
  // Only the first 80 bits count: a change after them leaves the short form, one inside changes
  // it.
  std::string later = testing::kP256Fingerprint;
  later[20] = later[20] == '0' ? '1' : '0';
  EXPECT_EQ(ShortFingerprint(later), "BDXE-H74H-0RJP-Z5T3");
  std::string inside = testing::kP256Fingerprint;
  inside[19] = inside[19] == '0' ? '1' : '0';
  EXPECT_NE(ShortFingerprint(inside), "BDXE-H74H-0RJP-Z5T3");
}

TEST(SyncFingerprint, OnlySixtyFourLowerCaseHexDigitsAreAFingerprint) {
  const std::string good = testing::kP256Fingerprint;
  std::string upper = good;
  upper[0] = 'B';
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {"", false},
      {good.substr(1), false},
      {good + "0", false},
      {upper, false},
      {good.substr(0, 63) + "g", false},
      {good.substr(0, 63) + " ", false},
      {good.substr(0, 63) + std::string(1, '\0'), false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(IsFingerprint(text), valid) << text;
    EXPECT_EQ(ShortFingerprint(text).empty(), !valid) << text;
  }
}

// The identity file in each state it can be found in.
class SyncIdentityFile : public ::testing::Test {
 protected:
  std::string dir() const { return tmp_ / "config/lumodesk"; }
  std::string path() const { return dir() + "/identity.pem"; }
  TempDir tmp_;
};

TEST_F(SyncIdentityFile, MissingFileMakesANewIdentityWrittenWithMode0600) {
  const mode_t oldMask = ::umask(0);  // even a permissive mask leaves the key private
  auto loaded = LoadOrCreateIdentity(path());
  ::umask(oldMask);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->origin, IdentityOrigin::kCreated);
  EXPECT_EQ(ModeOf(path()), 0600u);
  EXPECT_EQ(ModeOf(dir()), 0755u);
  EXPECT_EQ(fingerprintOnDisk(path()), loaded->identity.Fingerprint());
  EXPECT_EQ(loaded->identity.Type(), kDefaultKeyType);
  EXPECT_TRUE(loaded->note.empty()) << loaded->note;
  EXPECT_TRUE(strayNames(dir()).empty()) << strayNames(dir())[0];
}

TEST_F(SyncIdentityFile, AValidFileIsLoadedAsItIsAcrossRuns) {
  WriteText(path(), kFixturePem);
  ::chmod(path().c_str(), 0600);
  for (int run = 0; run < 2; ++run) {
    auto loaded = LoadOrCreateIdentity(path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->origin, IdentityOrigin::kLoaded);
    EXPECT_EQ(loaded->identity.Fingerprint(), testing::kP256Fingerprint);
    EXPECT_EQ(loaded->identity.ShortFingerprint(), "BDXE-H74H-0RJP-Z5T3");
  }
  EXPECT_EQ(ReadText(path()), kFixturePem);
  EXPECT_EQ(ModeOf(path()), 0600u);
}

TEST_F(SyncIdentityFile, ACreatedIdentityIsTheOneLoadedNextTime) {
  auto first = LoadOrCreateIdentity(path());
  ASSERT_TRUE(first);
  const std::string bytes = ReadText(path());
  auto second = LoadOrCreateIdentity(path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->origin, IdentityOrigin::kLoaded);
  EXPECT_EQ(second->identity.Fingerprint(), first->identity.Fingerprint());
  EXPECT_EQ(second->identity.ShortFingerprint(), first->identity.ShortFingerprint());
  EXPECT_EQ(ReadText(path()), bytes);
}

TEST_F(SyncIdentityFile, AFileOthersCanReadIsKeptAndTightened) {
  for (mode_t mode : {0644, 0640, 0604, 0666}) {
    WriteText(path(), kFixturePem);
    ::chmod(path().c_str(), mode);
    auto loaded = LoadOrCreateIdentity(path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->origin, IdentityOrigin::kLoaded) << std::oct << mode;
    EXPECT_EQ(loaded->identity.Fingerprint(), testing::kP256Fingerprint);
    EXPECT_EQ(ModeOf(path()), 0600u) << std::oct << mode;
    EXPECT_EQ(ReadText(path()), kFixturePem);
    EXPECT_FALSE(loaded->note.empty());
  }
  // A file the user made stricter stays as it is.
  WriteText(path(), kFixturePem);
  ::chmod(path().c_str(), 0400);
  auto strict = LoadOrCreateIdentity(path());
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->origin, IdentityOrigin::kLoaded);
  EXPECT_EQ(ModeOf(path()), 0400u);
  EXPECT_TRUE(strict->note.empty()) << strict->note;
}

TEST_F(SyncIdentityFile, ACorruptFileIsMovedAsideWholeAndReplaced) {
  const std::string cases[] = {
      "not a key at all\n",
      "",
      std::string(testing::kP256Cert),                         // the key is missing
      std::string(testing::kP256Key) + testing::kEd25519Cert,  // another key's certificate
      kFixturePem + std::string(kMaxIdentityFileBytes, 'x'),   // far too large
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad.substr(0, 40));
    TempDir tmp;
    const std::string file = tmp / "lumodesk/identity.pem";
    WriteText(file, bad);
    ::chmod(file.c_str(), 0600);
    auto loaded = LoadOrCreateIdentity(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->origin, IdentityOrigin::kReplaced);
    EXPECT_EQ(fingerprintOnDisk(file), loaded->identity.Fingerprint());
    EXPECT_EQ(ModeOf(file), 0600u);
    // The old bytes are kept, exactly, where the result says.
    ASSERT_EQ(strayNames(tmp / "lumodesk").size(), 1u);
    const std::string broken = tmp / ("lumodesk/" + strayNames(tmp / "lumodesk")[0]);
    EXPECT_EQ(broken, loaded->brokenPath);
    EXPECT_TRUE(broken.starts_with(file + ".broken-")) << broken;
    EXPECT_EQ(ReadText(broken), bad);
    EXPECT_FALSE(loaded->note.empty());
    // And the new identity stays.
    auto next = LoadOrCreateIdentity(file);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->origin, IdentityOrigin::kLoaded);
    EXPECT_EQ(next->identity.Fingerprint(), loaded->identity.Fingerprint());
  }
}

TEST_F(SyncIdentityFile, AFolderInTheWayIsLeftAndTheKeyLastsTheRun) {
  std::filesystem::create_directories(path());
  WriteText(path() + "/inside", "x");
  auto loaded = LoadOrCreateIdentity(path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->origin, IdentityOrigin::kMemoryOnly);
  EXPECT_TRUE(std::filesystem::is_directory(path()));
  EXPECT_EQ(ListNames(path()), std::vector<std::string>{"inside"});
  EXPECT_TRUE(strayNames(dir()).empty());
  EXPECT_FALSE(loaded->note.empty());
}

TEST_F(SyncIdentityFile, AFullDiskLeavesNoHalfWrittenKey) {
  for (bool corrupt : {false, true}) {
    TempDir tmp;
    const std::string file = tmp / "lumodesk/identity.pem";
    if (corrupt) WriteText(file, "corrupt");
    Result<LoadedIdentity> loaded = Fail("not run");
    {
      testing::FileSizeLimit limit(100);  // far less than a key and its certificate
      loaded = LoadOrCreateIdentity(file);
    }
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->origin, IdentityOrigin::kMemoryOnly);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Nothing but the lock and, from a corrupt file, that file whole.
    const std::vector<std::string> stray = strayNames(tmp / "lumodesk");
    ASSERT_EQ(stray.size(), corrupt ? 1u : 0u);
    if (corrupt) EXPECT_EQ(ReadText(loaded->brokenPath), "corrupt");
    // The next start, with room again, makes and keeps one.
    auto next = LoadOrCreateIdentity(file);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->origin, IdentityOrigin::kCreated);
    EXPECT_EQ(fingerprintOnDisk(file), next->identity.Fingerprint());
  }
}

TEST_F(SyncIdentityFile, NoConfigurationFolderGivesAKeyForTheRun) {
  auto loaded = LoadOrCreateIdentity("");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->origin, IdentityOrigin::kMemoryOnly);
  EXPECT_TRUE(IsFingerprint(loaded->identity.Fingerprint()));
  // A file where the folder would be: nothing to create it in.
  WriteText(tmp_ / "config", "a file");
  auto blocked = LoadOrCreateIdentity(path());
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->origin, IdentityOrigin::kMemoryOnly);
  EXPECT_EQ(ReadText(tmp_ / "config"), "a file");
}

TEST(SyncIdentityPath, LivesBesideTheSettingsFile) {
  EXPECT_EQ(IdentityPath("/home/a/.config/lumodesk/config.json"),
            "/home/a/.config/lumodesk/identity.pem");
  EXPECT_EQ(IdentityPath(""), "");
}

// What an unprivileged run reports: the origin and whether the key is the fixture's. Runs as the
// user nobody when the tests run as root, who would read any file.
std::string unprivileged(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  return testing::RunInChild([&] {
    if (!testing::DropToNobody()) return std::string("cannot drop privileges");
    return check();
  });
}

std::string report(const Result<LoadedIdentity>& loaded) {
  if (!loaded) return "error " + loaded.error().message;
  std::string origin = loaded->origin == IdentityOrigin::kLoaded     ? "loaded"
                       : loaded->origin == IdentityOrigin::kCreated  ? "created"
                       : loaded->origin == IdentityOrigin::kReplaced ? "replaced"
                                                                     : "memory";
  return origin + (loaded->identity.Fingerprint() == testing::kP256Fingerprint ? " fixture" : "");
}

TEST_F(SyncIdentityFile, AnUnreadableFileIsLeftExactlyAsItIs) {
  if (::geteuid() == 0 && !testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  WriteText(path(), kFixturePem);
  ::chmod(path().c_str(), 0000);
  // The folder is the user's own, so that only the file's mode stands in the way.
  if (::geteuid() == 0) ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
  EXPECT_EQ(unprivileged([&] { return report(LoadOrCreateIdentity(path())); }), "memory");
  EXPECT_EQ(ModeOf(path()), 0000u);
  EXPECT_EQ(ReadText(path()), kFixturePem);
  EXPECT_TRUE(strayNames(dir()).empty());
}

TEST_F(SyncIdentityFile, AReadOnlyFolderStillGivesItsKeyAndTakesNoNewFile) {
  if (::geteuid() == 0 && !testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  WriteText(path(), kFixturePem);
  ::chmod(path().c_str(), 0644);  // readable by nobody too; the folder is not theirs to write
  ::chmod(dir().c_str(), 0555);
  EXPECT_EQ(unprivileged([&] { return report(LoadOrCreateIdentity(path())); }), "loaded fixture");
  EXPECT_EQ(ReadText(path()), kFixturePem);
  // Without a file, nothing can be created there.
  ::chmod(dir().c_str(), 0755);
  ::unlink(path().c_str());
  ::unlink((path() + ".lock").c_str());
  ::chmod(dir().c_str(), 0555);
  EXPECT_EQ(unprivileged([&] { return report(LoadOrCreateIdentity(path())); }), "memory");
  EXPECT_TRUE(ListNames(dir()).empty());
}

TEST_F(SyncIdentityFile, InstancesStartingTogetherEndWithTheOneKeyOnDisk) {
  constexpr int kInstances = 8;
  for (int round = 0; round < 5; ++round) {
    TempDir tmp;
    const std::string file = tmp / "lumodesk/identity.pem";
    // Round 0 races on a missing file, the others on a corrupt one, which each would move aside.
    if (round > 0) WriteText(file, "corrupt");
    std::vector<std::string> fingerprints(kInstances);
    std::vector<IdentityOrigin> origins(kInstances);
    std::barrier start(kInstances);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          auto loaded = LoadOrCreateIdentity(file);
          if (!loaded) return;
          fingerprints[i] = loaded->identity.Fingerprint();
          origins[i] = loaded->origin;
        });
      }
    }
    const std::string onDisk = fingerprintOnDisk(file);
    ASSERT_TRUE(IsFingerprint(onDisk));
    int made = 0;
    for (int i = 0; i < kInstances; ++i) {
      EXPECT_EQ(fingerprints[i], onDisk) << "instance " << i << " of round " << round;
      if (origins[i] != IdentityOrigin::kLoaded) ++made;
    }
    EXPECT_EQ(made, 1) << "round " << round;
    // Only the first moved the corrupt file aside; nobody moved a good one.
    EXPECT_EQ(strayNames(tmp / "lumodesk").size(), round > 0 ? 1u : 0u);
  }
}

// The same with processes, as two instances of the program are: the fingerprints each used, from
// a missing file (corrupt: from a corrupt one).
std::vector<std::string> startTogether(const std::string& file, int processes) {
  int gun[2];
  EXPECT_EQ(::pipe(gun), 0);
  std::vector<pid_t> children;
  std::vector<int> reports;
  for (int i = 0; i < processes; ++i) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gun[1]);
      ::close(out[0]);
      char c;
      (void)::read(gun[0], &c, 1);  // returns when the parent closes its end: all start at once
      auto loaded = LoadOrCreateIdentity(file);
      const std::string fp = loaded ? loaded->identity.Fingerprint() : "error";
      (void)::write(out[1], fp.data(), fp.size());
      ::_exit(0);
    }
    ::close(out[1]);
    children.push_back(pid);
    reports.push_back(out[0]);
  }
  ::close(gun[0]);
  ::close(gun[1]);
  std::vector<std::string> fingerprints;
  for (int fd : reports) {
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    fingerprints.emplace_back(buf, n > 0 ? static_cast<size_t>(n) : 0);
    ::close(fd);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  return fingerprints;
}

TEST(SyncIdentityFileProcesses, StartingTogetherTheyEndWithTheOneKeyOnDisk) {
  for (int round = 0; round < 4; ++round) {
    TempDir tmp;
    const std::string file = tmp / "lumodesk/identity.pem";
    if (round % 2 == 1) WriteText(file, "corrupt");
    const std::vector<std::string> used = startTogether(file, 4);
    const std::string onDisk = fingerprintOnDisk(file);
    ASSERT_TRUE(IsFingerprint(onDisk));
    for (const std::string& fp : used) EXPECT_EQ(fp, onDisk) << "round " << round;
    EXPECT_EQ(strayNames(tmp / "lumodesk").size(), round % 2 == 1 ? 1u : 0u);
  }
}

TEST(SyncPinnedPeers, RemembersDevicesByKeyWhateverTheyCallThemselves) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  PinnedPeers peers;
  EXPECT_TRUE(peers.Remember(a, "Laptop", 1000));
  EXPECT_TRUE(peers.Remember(b, "Laptop", 2000));  // the same name, another device
  EXPECT_TRUE(peers.SetTrusted(a, true));
  EXPECT_TRUE(peers.Remember(a, "Work laptop", 5000));  // renamed: still the same device
  ASSERT_EQ(peers.List().size(), 2u);
  const PinnedPeer* known = peers.Find(a);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->name, "Work laptop");
  EXPECT_EQ(known->firstSeen, 1000);
  EXPECT_TRUE(known->trusted);
  EXPECT_TRUE(peers.IsTrusted(a));
  EXPECT_FALSE(peers.IsTrusted(b));
  EXPECT_FALSE(peers.IsTrusted(std::string(64, 'c')));

  // Nothing that is not a fingerprint gets in, not even in another case.
  for (const std::string& bad :
       {std::string(), std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'g')}) {
    EXPECT_FALSE(peers.Remember(bad, "x", 1)) << bad;
    EXPECT_FALSE(peers.SetTrusted(bad, true)) << bad;
  }
  EXPECT_FALSE(peers.SetTrusted(std::string(64, 'c'), true));
  EXPECT_EQ(peers.List().size(), 2u);

  EXPECT_TRUE(peers.Forget(a));
  EXPECT_FALSE(peers.Forget(a));
  EXPECT_EQ(peers.Find(a), nullptr);
  // Met again after being forgotten: a stranger, untrusted.
  EXPECT_TRUE(peers.Remember(a, "Laptop", 9000));
  EXPECT_FALSE(peers.IsTrusted(a));
  EXPECT_EQ(peers.Find(a)->firstSeen, 9000);
}

TEST(SyncPinnedPeers, HoldsBoundedNamesAndABoundedNumberOfPeers) {
  PinnedPeers peers;
  // A name cut at its limit never ends inside a character: "é" is two bytes.
  std::string longName(kMaxPinnedNameBytes - 1, 'n');
  longName += "é and more";
  ASSERT_TRUE(peers.Remember(std::string(64, '0'), longName, 1));
  EXPECT_EQ(peers.List()[0].name, std::string(kMaxPinnedNameBytes - 1, 'n'));
  auto fp = [](std::size_t i) {
    std::string hex = fmt::format("{:064x}", i + 1);
    return hex;
  };
  for (std::size_t i = 1; i < kMaxPinnedPeers; ++i) ASSERT_TRUE(peers.Remember(fp(i), "d", 1));
  EXPECT_EQ(peers.List().size(), kMaxPinnedPeers);
  EXPECT_FALSE(peers.Remember(std::string(64, 'f'), "one too many", 2));
  EXPECT_TRUE(peers.Remember(fp(5), "a known one may still rename", 2));
  EXPECT_EQ(peers.List().size(), kMaxPinnedPeers);
}

TEST(SyncPinnedPeers, JsonFormRoundTripsInOrder) {
  PinnedPeers peers;
  peers.Remember(std::string(64, 'b'), "Phone \"b\" <x>", 1765000000123);
  peers.Remember(std::string(64, 'a'), "", 5);
  peers.SetTrusted(std::string(64, 'b'), true);
  const Json json = EncodePinnedPeers(peers);
  EXPECT_EQ(EncodeJson(json),
            R"([{"fingerprint":")" + std::string(64, 'b') +
                R"(","name":"Phone \"b\" \u003cx\u003e","firstSeen":1765000000123,"trusted":true},)"
                R"({"fingerprint":")" +
                std::string(64, 'a') + R"(","name":"","firstSeen":5,"trusted":false}])");
  const PinnedPeers back = DecodePinnedPeers(Json::parse(EncodeJson(json)));
  ASSERT_EQ(back.List().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.List()[i].fingerprint, peers.List()[i].fingerprint);
    EXPECT_EQ(back.List()[i].name, peers.List()[i].name);
    EXPECT_EQ(back.List()[i].firstSeen, peers.List()[i].firstSeen);
    EXPECT_EQ(back.List()[i].trusted, peers.List()[i].trusted);
  }
}

TEST(SyncPinnedPeers, DecodingSkipsWhatIsNotAPeerAndNeverTrustsByAccident) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const Json stored = Json::parse(R"([
    "a string",
    {"name": "no fingerprint", "trusted": true},
    {"fingerprint": ")" + std::string(64, 'A') +
                                  R"(", "trusted": true},
    {"fingerprint": ")" + a + R"(", "name": 7, "firstSeen": "soon", "trusted": "yes"},
    {"fingerprint": ")" + a + R"(", "name": "repeat", "trusted": true},
    {"fingerprint": ")" + b + R"(", "name": "B", "firstSeen": 12, "trusted": true}
  ])");
  const PinnedPeers peers = DecodePinnedPeers(stored);
  ASSERT_EQ(peers.List().size(), 2u);
  EXPECT_EQ(peers.List()[0].fingerprint, a);
  EXPECT_EQ(peers.List()[0].name, "");
  EXPECT_EQ(peers.List()[0].firstSeen, 0);
  EXPECT_FALSE(peers.List()[0].trusted);
  EXPECT_EQ(peers.List()[1].name, "B");
  EXPECT_TRUE(peers.List()[1].trusted);

  for (const char* notAList : {"null", "{}", "\"x\"", "3"}) {
    EXPECT_TRUE(DecodePinnedPeers(Json::parse(notAList)).List().empty()) << notAList;
  }
  // A list longer than any we write is read only as far as the bound.
  Json huge = Json::array();
  for (std::size_t i = 0; i < kMaxPinnedPeers + 10; ++i) {
    huge.push_back({{"fingerprint", fmt::format("{:064x}", i)}});
  }
  EXPECT_EQ(DecodePinnedPeers(huge).List().size(), kMaxPinnedPeers);
}

}  // namespace
}  // namespace lumodesk::sync
