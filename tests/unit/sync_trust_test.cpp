// Consent by device key: a sender that proved its key over TLS (http::Request::peerFingerprint) is
// approved, trusted, granted its upload and bounded in its held requests by that key, wherever it
// connects from; a plain sender keeps the per-address rules. Trust by key lives in the settings
// file across restarts until Forget or a new PIN. Requests go through the Manager's peer server
// without sockets; the user's answers come from the hook that hears of each held request.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "http/testing.h"
#include "sync/identity/fingerprint.h"
#include "sync/manager/limits.h"
#include "sync/manager/manager.h"
#include "sync/manager/settings.h"
#include "sync/peer_server/limits.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using namespace std::chrono_literals;
using lumodesk::testing::ReadText;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

// Three keys: two devices, and another key that claims the first one's name.
const std::string kKeyAlpha(64, 'a');
const std::string kKeyBravo(64, 'b');
const std::string kKeyImpostor(64, 'c');
// The wall clock, which the screen reads the end of an approval on.
constexpr int64_t kTrustWallMs = 1'800'000'000'000;

// A monotonic clock that moves only when told.
struct KeyClock {
  std::atomic<int64_t> ms{1'000'000};
  Env env(const Env& base) {
    return test::WithMonotonicClock(base, [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
    });
  }
  void advance(std::chrono::milliseconds d) { ms += d.count(); }
};

// What the user does with a request that is held: each held request takes the next answer.
enum class UserAnswer { kAccept, kTrust, kDecline, kNone };

struct TrustReply {
  int status = 0;
  std::string body;
  std::string reason;  // X-Decline-Reason
};

class SyncTrustByKey : public ::testing::Test {
 protected:
  void SetUp() override { make(); }

  // A manager as after a start of the program on the settings file of home_.
  void make(std::chrono::milliseconds hold = 20s, std::chrono::milliseconds approval = 600s) {
    m_.reset();
    ManagerEnvironment env;
    env.settingsPath = settingsPath();
    env.hostName = [] { return std::optional<std::string>("studio"); };
    env.env = test::WithWallClock(clock_.env(FixedEnv(Laptop())), [] { return kTrustWallMs; });
    env.peerServer.authHold = hold;
    env.peerServer.approvalWindow = approval;
    m_ = std::make_unique<Manager>(
        0, [this] { return home_.path(); }, nullptr, env);
    m_->SetTransferEvents({.onRequestHeld = [this](const model::IncomingTransferRequest& r) {
      UserAnswer answer;
      {
        std::lock_guard lock(mu_);
        held_.push_back(r);
        answer = answer_;
      }
      if (answer == UserAnswer::kDecline) {
        EXPECT_TRUE(m_->DeclineIncomingTransfer(r.id));
      } else if (answer != UserAnswer::kNone) {
        EXPECT_TRUE(m_->AcceptIncomingTransfer(r.id, answer == UserAnswer::kTrust));
      }
    }});
  }
  std::string settingsPath() const { return home_ / "config.json"; }

  http::Request request(const std::string& path, const std::string& remote, const std::string& key,
                        const std::string& name) {
    http::Headers h;
    h.Add("X-Sender-Name", name);
    h.Add("X-Filename", "photo.jpg");
    http::Request req = http::MakeRequest("POST", path, path == "/transfer" ? "bytes" : "", h);
    req.remoteAddress = remote;
    req.peerFingerprint = key;
    return req;
  }
  TrustReply serve(http::Request& req) {
    http::Recorder rec;
    m_->PeerServer().ServeHTTP(req, *rec.writer);
    rec.Done();
    return {rec.status, rec.body, rec.headers.Get("X-Decline-Reason")};
  }
  // An authorization request, answered as `answer` if the user is asked.
  TrustReply ask(const std::string& remote, const std::string& key,
                 UserAnswer answer = UserAnswer::kDecline, const std::string& name = "Pixel") {
    {
      std::lock_guard lock(mu_);
      answer_ = answer;
    }
    http::Request req = request("/auth/request", remote, key, name);
    return serve(req);
  }
  TrustReply upload(const std::string& remote, const std::string& key) {
    http::Request req = request("/transfer", remote, key, "Pixel");
    return serve(req);
  }
  size_t heldCount() {
    std::lock_guard lock(mu_);
    return held_.size();
  }
  model::IncomingTransferRequest lastHeld() {
    std::lock_guard lock(mu_);
    return held_.empty() ? model::IncomingTransferRequest{} : held_.back();
  }
  // The fingerprints of the trusted devices in the settings file.
  std::vector<std::string> storedKeys() {
    std::vector<std::string> keys;
    const PersistentConfig stored = LoadSettings(settingsPath());
    for (const auto& p : stored.trustedDevices.List()) {
      keys.push_back(p.fingerprint);
    }
    return keys;
  }

  KeyClock clock_;
  TempDir home_;
  std::mutex mu_;
  UserAnswer answer_ = UserAnswer::kDecline;          // guarded by mu_
  std::vector<model::IncomingTransferRequest> held_;  // guarded by mu_
  std::unique_ptr<Manager> m_;
};

// One request of a scenario and what must come of it.
struct ConsentStep {
  std::string remote;
  std::string key;        // empty: a plain sender
  UserAnswer answer;      // the user's answer, if asked
  bool asked;             // whether the user is asked
  std::string body;       // the answer's body
  int64_t advanceMs = 0;  // the monotonic clock moves this much before the request
};

TEST_F(SyncTrustByKey, ApprovalAndTrustFollowTheKeyAndPlainSendersTheAddress) {
  const std::string ip1 = "192.168.1.44:50000", ip1b = "192.168.1.44:50001",
                    ip2 = "192.168.1.45:50000";
  const int64_t past = 601'000;  // just beyond the approval window
  struct Case {
    std::string what;
    std::vector<ConsentStep> steps;
  } cases[] = {
      {"an approval by key follows the key to another address, and only the key",
       {{ip1, kKeyAlpha, UserAnswer::kAccept, true, "ACCEPTED"},
        {ip2, kKeyAlpha, UserAnswer::kDecline, false, "ACCEPTED"},
        {ip1b, "", UserAnswer::kDecline, true, "DECLINED"},
        {ip1b, kKeyBravo, UserAnswer::kDecline, true, "DECLINED"},
        {ip2, kKeyAlpha, UserAnswer::kDecline, true, "DECLINED", past}}},
      {"a plain approval stays with the address and never covers a key",
       {{ip1, "", UserAnswer::kAccept, true, "ACCEPTED"},
        {ip1b, "", UserAnswer::kDecline, false, "ACCEPTED"},
        {ip1, kKeyAlpha, UserAnswer::kDecline, true, "DECLINED"},
        {ip2, "", UserAnswer::kDecline, true, "DECLINED"}}},
      {"trust by key holds past the window and from anywhere",
       {{ip1, kKeyAlpha, UserAnswer::kTrust, true, "ACCEPTED"},
        {ip2, kKeyAlpha, UserAnswer::kDecline, false, "ACCEPTED", past},
        {ip1, "", UserAnswer::kDecline, true, "DECLINED"}}},
      {"a decline of a key ends that key's approval, not the address's",
       {{ip1, "", UserAnswer::kAccept, true, "ACCEPTED"},
        {ip1, kKeyAlpha, UserAnswer::kAccept, true, "ACCEPTED"},
        {ip1, kKeyBravo, UserAnswer::kDecline, true, "DECLINED"},
        {ip1, kKeyAlpha, UserAnswer::kDecline, false, "ACCEPTED"},
        {ip1, "", UserAnswer::kDecline, false, "ACCEPTED"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(settingsPath());  // a first start: nobody trusted yet
    make();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const ConsentStep& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      clock_.advance(std::chrono::milliseconds(s.advanceMs));
      const size_t before = heldCount();
      EXPECT_EQ(ask(s.remote, s.key, s.answer).body, s.body);
      EXPECT_EQ(heldCount() > before, s.asked);
    }
  }
}

TEST_F(SyncTrustByKey, TheUploadAfterAGoAheadIsTheKeysAndTheKeysOnly) {
  make(20s, 10s);  // an approval shorter than the grant of a "go ahead"
  EXPECT_EQ(ask("192.168.1.44:50000", kKeyAlpha, UserAnswer::kAccept).body, "ACCEPTED");
  clock_.advance(11s);  // the approval is over; the grant is not
  EXPECT_EQ(upload("192.168.1.44:50001", "").body, "DECLINED") << "the address has no grant";
  EXPECT_EQ(upload("192.168.1.44:50001", kKeyBravo).body, "DECLINED") << "nor another key";
  EXPECT_EQ(upload("192.168.1.46:50001", kKeyAlpha).body, "OK") << "the key's one upload";
  EXPECT_EQ(upload("192.168.1.46:50002", kKeyAlpha).body, "DECLINED") << "used up";

  // The other way round: a plain go-ahead is no grant for a key at that address.
  EXPECT_EQ(ask("192.168.1.47:50000", "", UserAnswer::kAccept).body, "ACCEPTED");
  clock_.advance(11s);
  EXPECT_EQ(upload("192.168.1.47:50001", kKeyAlpha).body, "DECLINED");
  EXPECT_EQ(upload("192.168.1.47:50002", "").body, "OK");
}

TEST_F(SyncTrustByKey, HeldRequestsAreBoundedPerKeyWhereverTheyComeFrom) {
  std::stop_source leave;
  std::vector<std::future<TrustReply>> waiting;
  {
    std::lock_guard lock(mu_);
    answer_ = UserAnswer::kNone;
  }
  auto hold = [&](const std::string& remote, const std::string& key) {
    waiting.push_back(std::async(std::launch::async, [this, remote, key, &leave] {
      http::Request req = request("/auth/request", remote, key, "Pixel");
      req.stopToken = leave.get_token();
      return serve(req);
    }));
  };
  auto heldNow = [&](size_t n) {
    for (int i = 0; i < 2000 && m_->PeerServer().HeldRequests() != n; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    return m_->PeerServer().HeldRequests();
  };
  // One key from a new address each time: the bound is the key's, not each address's.
  for (size_t i = 0; i < kMaxHeldAuthPerHost; ++i) {
    hold("192.168.1." + std::to_string(50 + i) + ":50000", kKeyAlpha);
  }
  ASSERT_EQ(heldNow(kMaxHeldAuthPerHost), kMaxHeldAuthPerHost);
  const TrustReply over = ask("192.168.1.99:50000", kKeyAlpha, UserAnswer::kNone);
  EXPECT_EQ(over.body, "DECLINED");
  EXPECT_EQ(over.reason, "busy");
  // A plain sender at one of those addresses, and another key, are held as before.
  hold("192.168.1.50:50001", "");
  hold("192.168.1.50:50002", kKeyBravo);
  EXPECT_EQ(heldNow(kMaxHeldAuthPerHost + 2), kMaxHeldAuthPerHost + 2);
  leave.request_stop();
  for (auto& w : waiting) EXPECT_EQ(w.get().reason, "no-answer");
}

// What a settings file left by an earlier run trusts at start.
TEST_F(SyncTrustByKey, TheSettingsFileTrustsOnlyWholeEntriesAndAtMostTheBound) {
  auto entry = [](const std::string& fp, const std::string& trusted) {
    return "{\"fingerprint\":\"" + fp +
           "\",\"name\":\"Pixel\",\"firstSeen\":5,\"trusted\":" + trusted + "}";
  };
  std::string many;
  for (size_t i = 0; i < kMaxTrustedDevices + 3; ++i) {
    std::string fp = fmt::format("{:064x}", i + 1);
    many += (i ? "," : "") + entry(fp, "true");
  }
  struct Case {
    std::string what;
    std::string trustedDevices;  // the member's JSON text
    std::vector<std::string> trusted;
    std::vector<std::string> notTrusted;
  } cases[] = {
      {"a whole entry", "[" + entry(kKeyAlpha, "true") + "]", {kKeyAlpha}, {}},
      {"damaged entries are skipped",
       "[" + entry(kKeyAlpha, "false") + "," + entry(kKeyBravo, "\"true\"") + "," +
           entry(std::string(64, 'A'), "true") + "," + entry("abc", "true") +
           ",{\"name\":\"x\",\"trusted\":true},7," + entry(kKeyImpostor, "true") + "]",
       {kKeyImpostor},
       {kKeyAlpha, kKeyBravo, std::string(64, 'A')}},
      {"a repeated fingerprint counts once",
       "[" + entry(kKeyAlpha, "true") + "," + entry(kKeyAlpha, "false") + "]",
       {kKeyAlpha},
       {}},
      {"not an array", "{\"fingerprint\":\"" + kKeyAlpha + "\",\"trusted\":true}", {}, {kKeyAlpha}},
      {"past the bound",
       "[" + many + "]",
       {fmt::format("{:064x}", 1), fmt::format("{:064x}", kMaxTrustedDevices)},
       {fmt::format("{:064x}", kMaxTrustedDevices + 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(settingsPath(),
              "{\"deviceName\":\"Den\",\"trustedDevices\":" + c.trustedDevices + "}");
    make();
    for (const auto& fp : c.trusted) EXPECT_TRUE(m_->PeerServer().IsTrusted(fp)) << fp;
    for (const auto& fp : c.notTrusted) EXPECT_FALSE(m_->PeerServer().IsTrusted(fp)) << fp;
    EXPECT_LE(m_->Snapshot().maySend.size(), kMaxTrustedDevices);
  }
  // The form written: the same members, only whole trusted entries, and none at all when empty.
  PersistentConfig config;
  config.deviceName = "Den";
  EXPECT_EQ(EncodeSettings(config), "{\n  \"deviceName\": \"Den\"\n}");
  config.trustedDevices.Remember(kKeyAlpha, "Pixel", 5);
  config.trustedDevices.Remember(kKeyBravo, "Mac", 6);
  config.trustedDevices.SetTrusted(kKeyAlpha, true);
  EXPECT_EQ(EncodeSettings(config),
            "{\n  \"deviceName\": \"Den\",\n  \"trustedDevices\": [\n"
            "    {\n      \"fingerprint\": \"" +
                kKeyAlpha +
                "\",\n      \"name\": \"Pixel\",\n      \"firstSeen\": "
                "5,\n      \"trusted\": true\n    }\n  ]\n}");
}

TEST_F(SyncTrustByKey, TrustByKeySurvivesARestartUntilForgetOrANewPin) {
  WriteText(settingsPath(), "{\"deviceName\":\"Den\",\"hotspotSsid\":\"Net\"}");
  make();
  EXPECT_EQ(ask("192.168.1.44:50000", kKeyAlpha, UserAnswer::kTrust).body, "ACCEPTED");
  EXPECT_EQ(ask("192.168.1.45:50000", "", UserAnswer::kTrust).body, "ACCEPTED");
  EXPECT_EQ(storedKeys(), std::vector<std::string>{kKeyAlpha}) << "an address is never stored";
  EXPECT_EQ(LoadSettings(settingsPath()).hotspotSsid, "Net") << "the rest of the file stays";

  make();  // a restart
  EXPECT_EQ(ask("192.168.1.60:50000", kKeyAlpha).body, "ACCEPTED") << "trusted by key: not asked";
  EXPECT_EQ(ask("192.168.1.45:50000", "").body, "DECLINED") << "address trust was for the run";
  EXPECT_EQ(LoadSettings(settingsPath()).deviceName, "Den");

  // Forget: asked again, in this run and the next.
  m_->StopSender(kKeyAlpha);
  EXPECT_EQ(storedKeys(), std::vector<std::string>{});
  EXPECT_EQ(ask("192.168.1.60:50000", kKeyAlpha).body, "DECLINED");
  make();
  EXPECT_EQ(ask("192.168.1.60:50000", kKeyAlpha).body, "DECLINED");

  // A new PIN withdraws every trust, the remembered ones included.
  EXPECT_EQ(ask("192.168.1.60:50000", kKeyAlpha, UserAnswer::kTrust).body, "ACCEPTED");
  EXPECT_EQ(ask("192.168.1.61:50000", kKeyBravo, UserAnswer::kAccept).body, "ACCEPTED");
  ASSERT_EQ(storedKeys(), std::vector<std::string>{kKeyAlpha});
  m_->RegeneratePin();
  EXPECT_EQ(storedKeys(), std::vector<std::string>{});
  EXPECT_EQ(LoadSettings(settingsPath()).hotspotSsid, "Net");
  EXPECT_EQ(ask("192.168.1.60:50000", kKeyAlpha).body, "DECLINED");
  EXPECT_EQ(ask("192.168.1.61:50000", kKeyBravo).body, "DECLINED") << "the approval is gone too";
  make();
  EXPECT_EQ(ask("192.168.1.60:50000", kKeyAlpha).body, "DECLINED");
}

TEST_F(SyncTrustByKey, TheDialogSaysWhoTheSenderIsAndAChangedKeyReplacesOnlyWhenTrustedAnew) {
  struct Case {
    std::string key;
    std::string name;
    UserAnswer answer;
    std::string identity;
  } steps[] = {
      {"", "Pixel", UserAnswer::kTrust, "plain"},
      {kKeyAlpha, "Pixel", UserAnswer::kTrust, "new"},
      {kKeyBravo, "Mac", UserAnswer::kAccept, "new"},
      // Another key under the trusted name, accepted without trust: the old key stays.
      {kKeyImpostor, "Pixel", UserAnswer::kAccept, "changed"},
      {kKeyBravo, "Mac", UserAnswer::kDecline, "known"},  // accepted before; its approval ran out
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    clock_.advance(601s);
    ask("192.168.1.70:50000", steps[i].key, steps[i].answer, steps[i].name);
    const auto shown = lastHeld();
    EXPECT_EQ(shown.senderIdentity, steps[i].identity);
    EXPECT_EQ(shown.senderFingerprint, steps[i].key);
    EXPECT_EQ(shown.senderShortFingerprint, ShortFingerprint(steps[i].key));
    EXPECT_EQ(shown.senderHost, "192.168.1.70") << "the address, also for a keyed sender";
  }
  EXPECT_EQ(storedKeys(), std::vector<std::string>{kKeyAlpha});
  EXPECT_TRUE(m_->PeerServer().IsTrusted(kKeyAlpha));

  // The changed key again, now trusted: it replaces the name's key, here and in the file.
  clock_.advance(601s);
  ask("192.168.1.70:50000", kKeyImpostor, UserAnswer::kTrust, "Pixel");
  EXPECT_EQ(lastHeld().senderIdentity, "changed") << "the trusted key of the name is another";
  EXPECT_EQ(storedKeys(), std::vector<std::string>{kKeyImpostor});
  EXPECT_FALSE(m_->PeerServer().IsTrusted(kKeyAlpha));
  EXPECT_EQ(ask("192.168.1.70:50000", kKeyAlpha, UserAnswer::kDecline, "Pixel").body, "DECLINED");
  EXPECT_EQ(lastHeld().senderIdentity, "changed");
}

TEST_F(SyncTrustByKey, TheSnapshotListsWhoMaySendWithoutAskingAndStopEndsEach) {
  ask("192.168.1.44:50000", kKeyAlpha, UserAnswer::kTrust, "Pixel");
  ask("192.168.1.45:50000", "", UserAnswer::kTrust, "Laptop");
  ask("192.168.1.46:50000", kKeyBravo, UserAnswer::kAccept, "Mac");
  ask("192.168.1.47:50000", "", UserAnswer::kAccept, "Phone");
  clock_.advance(60s);
  struct Want {
    std::string id, name, kind, shortFingerprint, host;
    bool approved;
  } want[] = {
      {kKeyAlpha, "Pixel", "device", ShortFingerprint(kKeyAlpha), "", false},
      {"192.168.1.45", "Laptop", "address", "", "192.168.1.45", false},
      {"192.168.1.47", "Phone", "approved", "", "192.168.1.47", true},
      {kKeyBravo, "Mac", "approved", ShortFingerprint(kKeyBravo), "", true},
  };
  auto list = m_->Snapshot().maySend;
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(list[i].id, want[i].id);
    EXPECT_EQ(list[i].name, want[i].name);
    EXPECT_EQ(list[i].kind, want[i].kind);
    EXPECT_EQ(list[i].shortFingerprint, want[i].shortFingerprint);
    EXPECT_EQ(list[i].host, want[i].host);
    if (want[i].approved) {
      // Nine of the ten minutes are left, on the wall clock the screen reads.
      EXPECT_EQ(list[i].approvedUntil, kTrustWallMs + 540'000);
    } else {
      EXPECT_EQ(list[i].approvedUntil, 0);
    }
  }
  for (const auto& w : want) m_->StopSender(w.id);
  EXPECT_TRUE(m_->Snapshot().maySend.empty());
  EXPECT_EQ(ask("192.168.1.46:50000", kKeyBravo).body, "DECLINED");
  EXPECT_EQ(ask("192.168.1.45:50000", "").body, "DECLINED");
  EXPECT_EQ(storedKeys(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumodesk::sync
