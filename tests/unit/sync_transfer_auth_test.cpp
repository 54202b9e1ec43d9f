// Consent for incoming transfers: the registry of trust, approvals and held requests on a fake
// monotonic clock, the authorization route through ServeHTTP, and the Manager's accept and
// decline of the request it shows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "dedup/dedup.h"
#include "dedup_testing.h"
#include "http/testing.h"
#include "sync/manager/manager.h"
#include "sync/peer_server/limits.h"
#include "sync/peer_server/peer_server.h"
#include "sync/peer_server/transfer_auth.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using namespace std::chrono_literals;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;
using Outcome = TransferAuth::Outcome;

// A monotonic clock that moves only when told.
struct FakeClock {
  // Atomic because the clock lambda from env() is read on the request threads that std::async
  // starts in the route tests while the test thread calls advance().
  std::atomic<int64_t> ms{1'000'000};
  // base with this clock as its monotonic one.
  Env env(const Env& base = {}) {
    // The lambda captures this, so an Env built here, and any server holding it, must not outlive
    // this FakeClock.
    return test::WithMonotonicClock(base, [this] {
      // The count becomes a time since the steady clock's epoch. Only differences between readings
      // matter to the code under test.
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
    });
  }
  // Moves time forward by exactly d. For example, 599'999 ms and then 1 ms land exactly on the
  // 600'000 ms end of an approval.
  void advance(std::chrono::milliseconds d) { ms += d.count(); }
};

// Builds request headers by calling Add once for each pair, in the order given.
http::Headers headers(std::initializer_list<std::pair<std::string, std::string>> fields) {
  http::Headers h;
  for (const auto& [name, value] : fields) h.Add(name, value);
  return h;
}

TEST(SyncTransferAuth, TrustApprovalWindowDeclineAndRevoke) {
  FakeClock clock;
  // A window of 600'000 ms, that is ten minutes, is how long an Approve lets a host send. Trust
  // has no window.
  TransferAuth auth(clock.env(), 600'000ms);
  EXPECT_FALSE(auth.MaySend("192.168.1.44"));

  auth.Trust("192.168.1.44");
  // Accept returns false for an ID that no Hold produced, and the next line checks that such an
  // answer grants nothing.
  EXPECT_FALSE(auth.Accept("no-such-request", true)) << "an answer to nothing";
  EXPECT_FALSE(auth.MaySend("192.168.1.45")) << "...approves nothing";
  auth.Approve("192.168.1.45");
  EXPECT_TRUE(auth.MaySend("192.168.1.44"));
  EXPECT_TRUE(auth.MaySend("192.168.1.45"));
  EXPECT_FALSE(auth.MaySend("192.168.1.46"));

  // Approval at the current time t: at t+599'999 the host may still send, and at t+600'000 it may
  // not. The window only covers elapsed time below its length.
  clock.advance(599'999ms);
  EXPECT_TRUE(auth.MaySend("192.168.1.45"));
  clock.advance(1ms);
  EXPECT_FALSE(auth.MaySend("192.168.1.45")) << "the window ends after ten minutes";
  EXPECT_TRUE(auth.MaySend("192.168.1.44")) << "trust does not expire";

  // Approving and then revoking the same host leaves it with nothing, even though the new window
  // had just begun.
  auth.Approve("192.168.1.45");
  auth.Revoke("192.168.1.45");
  EXPECT_FALSE(auth.MaySend("192.168.1.45")) << "revoked";

  auth.Approve("192.168.1.45");
  // RevokeAll clears trust as well as approvals, so even the trusted .44 may no longer send.
  auth.RevokeAll();
  EXPECT_FALSE(auth.MaySend("192.168.1.44"));
  EXPECT_FALSE(auth.MaySend("192.168.1.45"));
}

TEST(SyncTransferAuth, HeldRequestsTakeTheFirstDecisionOnly) {
  // An empty Env means the real clock, so the Wait timeouts below are real durations.
  TransferAuth auth({}, 600'000ms);
  // The ID joins the host and the given number with an underscore. A second hold with the same
  // host and number gets the number plus one, so two IDs never collide.
  auto first = auth.Hold("192.168.1.44", 1700000000123);
  auto second = auth.Hold("192.168.1.44", 1700000000123);
  EXPECT_EQ(first->id(), "192.168.1.44_1700000000123");
  EXPECT_EQ(second->id(), "192.168.1.44_1700000000124") << "IDs stay apart within a millisecond";
  EXPECT_EQ(auth.HeldCount(), 2u);

  // The first decision wins. After the Decline, an Accept of the same ID returns false and changes
  // neither the outcome nor the host's rights.
  EXPECT_TRUE(auth.Decline(first->id()));
  EXPECT_FALSE(auth.Accept(first->id(), true)) << "dropped: the slot is full";
  // The false argument accepts without trusting: the host gains only a timed approval, as the two
  // checks after the Waits show.
  EXPECT_TRUE(auth.Accept(second->id(), false));
  // Both requests are already decided, so Wait returns their outcomes at once instead of running
  // to its 10 s limit.
  EXPECT_EQ(first->Wait({}, 10s), Outcome::kDeclined);
  EXPECT_EQ(second->Wait({}, 10s), Outcome::kAccepted);
  EXPECT_TRUE(auth.MaySend("192.168.1.44")) << "the request's own host is approved";
  EXPECT_FALSE(auth.IsTrusted("192.168.1.44"));

  // A request whose wait ended undecided takes no answer, even while it is still registered, and
  // its host gains nothing.
  auto silent = auth.Hold("192.168.1.46", 1);
  // No decision within 20 ms gives kExpired. The hold stays registered until `silent` is
  // destroyed, and it still refuses any answer after that.
  EXPECT_EQ(silent->Wait({}, 20ms), Outcome::kExpired);
  EXPECT_FALSE(auth.Accept(silent->id(), true));
  // Stopping from another thread ends a Wait of 600 s at once with kAbandoned, which is how a
  // client that leaves ends a hold.
  std::stop_source gone;
  auto left = auth.Hold("192.168.1.47", 1);
  std::thread leaver([&] { gone.request_stop(); });
  EXPECT_EQ(left->Wait(gone.get_token(), 600s), Outcome::kAbandoned);
  leaver.join();
  EXPECT_FALSE(auth.Accept(left->id(), true));
  for (const char* host : {"192.168.1.46", "192.168.1.47"}) {
    EXPECT_FALSE(auth.MaySend(host)) << host;
    EXPECT_FALSE(auth.IsTrusted(host)) << host;
  }

  // Destroying each Held withdraws its request, whatever outcome it ended with.
  first.reset();
  second.reset();
  silent.reset();
  left.reset();
  EXPECT_EQ(auth.HeldCount(), 0u) << "every way out withdraws the request";
}

TEST(SyncTransferAuth, HeldRequestsAreBoundedPerHostAndInAll) {
  TransferAuth auth({}, 600'000ms);
  std::vector<std::unique_ptr<TransferAuth::Held>> held;
  // Fills one host up to its own bound. Each Hold must succeed until then.
  for (size_t i = 0; i < kMaxHeldAuthPerHost; ++i) {
    held.push_back(auth.Hold("192.168.1.44", 1));
    ASSERT_NE(held.back(), nullptr);
  }
  EXPECT_EQ(auth.Hold("192.168.1.44", 1), nullptr) << "one host over its bound";
  // Erasing the first Held destroys it, which frees one slot for the same host.
  held.erase(held.begin());
  held.push_back(auth.Hold("192.168.1.44", 1));
  EXPECT_NE(held.back(), nullptr) << "an ended request makes room for the next";

  // Other hosts up to the bound in all.
  for (int h = 0; held.size() < kMaxHeldAuthTotal; ++h) {
    for (size_t i = 0; i < kMaxHeldAuthPerHost && held.size() < kMaxHeldAuthTotal; ++i) {
      held.push_back(auth.Hold("10.0.0." + std::to_string(h + 1), 1));
      ASSERT_NE(held.back(), nullptr);
    }
  }
  EXPECT_EQ(auth.HeldCount(), kMaxHeldAuthTotal);
  // Once the total is full, even a host with no holds is refused, and the failed Hold does not
  // change the count.
  EXPECT_EQ(auth.Hold("192.168.1.99", 1), nullptr) << "a new host once all are taken";
  EXPECT_EQ(auth.HeldCount(), kMaxHeldAuthTotal);
  held.pop_back();
  held.push_back(auth.Hold("192.168.1.99", 1));
  EXPECT_NE(held.back(), nullptr);
  // Destroying every Held must bring the per-host counts back to zero too. The refill of .44 up to
  // its bound, and the refusal after it, prove that.
  held.clear();
  EXPECT_EQ(auth.HeldCount(), 0u);
  for (size_t i = 0; i < kMaxHeldAuthPerHost; ++i) held.push_back(auth.Hold("192.168.1.44", 1));
  EXPECT_EQ(auth.Hold("192.168.1.44", 1), nullptr) << "the count per host starts over right";
}

// The parts of an /auth/request response these tests check. A header absent from the response
// reads as an empty string.
struct AuthAnswer {
  int status = 0;
  std::string body;
  std::string reason;        // X-Decline-Reason
  std::string digestWanted;  // X-Digest-Wanted
  std::string features;      // X-Lumodesk-Features
};

class SyncAuthRoute : public ::testing::Test {
 protected:
  // decide runs on the request thread when a request is raised, before the hold begins.
  void start(std::chrono::milliseconds hold = 40ms) {
    PeerServerOptions options;
    options.authHold = hold;
    ServerCallbacks callbacks;
    callbacks.downloadDirProvider = [this] { return dir_.path(); };
    // decide_ is copied under mu_ and called after the lock is released. The decision calls back
    // into the server, and the server's other callbacks take mu_, so calling it under the lock
    // could deadlock.
    callbacks.onTransferRequested = [this](const model::IncomingTransferRequest& r) {
      std::function<void(const model::IncomingTransferRequest&)> decide;
      {
        std::lock_guard lock(mu_);
        raised_.push_back(r);
        decide = decide_;
      }
      if (decide) decide(r);
    };
    callbacks.onPeerDiscovered = [this](const model::PeerDevice& p) {
      std::lock_guard lock(mu_);
      peers_.push_back(p);
    };
    callbacks.onTransferProgress = [this](const model::TransferProgress& p) {
      std::lock_guard lock(mu_);
      progress_.push_back(p);
    };
    callbacks.onTransferRequestEnded = [this](const std::string& id, Outcome why) {
      std::lock_guard lock(mu_);
      ended_.push_back(id);
      endedWhy_.push_back(why);
    };
    // Port 8922 is the port that shows up in peer IDs when a sender gives no port or an unusable
    // one, as the cases below expect. The fake clock runs on top of the fixed laptop environment.
    server_ = std::make_unique<PeerServer>(8922, "Studio", model::DevicePlatform::kLinux, callbacks,
                                           clock_.env(FixedEnv(Laptop())), options);
  }
  // The default 40 ms hold makes an unanswered request end quickly.
  void SetUp() override { start(); }

  // Serves the request on the calling thread. For a raised request, ServeHTTP returns only once
  // the hold has ended, so the answer is final when ask returns.
  AuthAnswer ask(http::Headers h, const std::string& remote = "192.168.1.44:51000",
                 const std::string& method = "POST") {
    http::Request req = http::MakeRequest(method, "/auth/request", {}, std::move(h));
    req.remoteAddress = remote;
    http::Recorder rec;
    server_->ServeHTTP(req, *rec.writer);
    // The recorder is read only after Done.
    rec.Done();
    return {rec.status, rec.body, rec.headers.Get("X-Decline-Reason"),
            rec.headers.Get("X-Digest-Wanted"), rec.headers.Get("X-Lumodesk-Features")};
  }
  AuthAnswer askFile(const std::string& remote = "192.168.1.44:51000") {
    return ask(headers({{"X-Sender-Name", "Pixel"}, {"X-Filename", "a.jpg"}}), remote);
  }
  // Swapped under mu_ because request threads read decide_ when they raise a request.
  void decideWith(std::function<void(const model::IncomingTransferRequest&)> decide) {
    std::lock_guard lock(mu_);
    decide_ = std::move(decide);
  }
  // Accepts without trusting, so an accepted host gets only the ten-minute approval.
  void acceptAll() {
    decideWith([this](const auto& r) { server_->AcceptTransfer(r.id, false); });
  }
  void declineAll() {
    decideWith([this](const auto& r) { server_->DeclineTransfer(r.id); });
  }
  size_t raisedCount() {
    std::lock_guard lock(mu_);
    return raised_.size();
  }

  // The order of declaration matters: server_ is declared last, so it is destroyed first, while
  // clock_, mu_ and the vectors its env and callbacks use still exist.
  FakeClock clock_;
  TempDir dir_;
  std::mutex mu_;
  std::vector<model::IncomingTransferRequest> raised_;
  std::vector<model::PeerDevice> peers_;
  std::vector<model::TransferProgress> progress_;
  std::vector<std::string> ended_;
  std::vector<Outcome> endedWhy_;
  std::function<void(const model::IncomingTransferRequest&)> decide_;
  std::unique_ptr<PeerServer> server_;
};

TEST_F(SyncAuthRoute, RaisedRequestShowsTheHeadersWithTheirFallbacks) {
  // Each case is raised, declined at once and answered 403, so nothing waits for the hold.
  declineAll();
  struct Case {
    std::string what;
    http::Headers h;
    std::string json;  // the raised request without its id
    std::string peerId;
  } cases[] = {
      {"every header",
       headers({{"X-Sender-Name", "Pixel+8"},
                {"X-Sender-Platform", " android "},
                {"X-Sender-Host", "192.168.1.44"},
                {"X-Sender-Port", "8930"},
                {"X-Filename", "IMG%201.jpg"},
                {"X-Filesize", "2048"},
                {"X-Verification-PIN", "482913"}}),
       R"({"senderName":"Pixel 8","senderPlatform":"ANDROID","platformLabel":"Android",)"
       R"("senderHost":"192.168.1.44","fileName":"IMG 1.jpg","fileSize":2048,)"
       R"("formattedSize":"2.0 KB","verificationPin":"482913")"
       R"(,"senderFingerprint":"","senderShortFingerprint":"","senderIdentity":""})",
       "192.168.1.44:8930"},
      {"no headers",
       {},
       R"({"senderName":"Unknown Device","senderPlatform":"UNKNOWN","platformLabel":"Device",)"
       R"("senderHost":"192.168.1.44","fileName":"file","fileSize":0,"formattedSize":"0 B",)"
       R"("verificationPin":"000000")"
       R"(,"senderFingerprint":"","senderShortFingerprint":"","senderIdentity":""})",
       "192.168.1.44:8922"},
      {"malformed and blank values",
       headers({{"X-Sender-Name", "%zz"},
                {"X-Sender-Port", "-3"},
                {"X-Filename", "   "},
                {"X-Filesize", "12x"},
                {"X-Verification-PIN", ""}}),
       R"({"senderName":"Unknown Device","senderPlatform":"UNKNOWN","platformLabel":"Device",)"
       R"("senderHost":"192.168.1.44","fileName":"file","fileSize":0,"formattedSize":"0 B",)"
       R"("verificationPin":"000000")"
       R"(,"senderFingerprint":"","senderShortFingerprint":"","senderIdentity":""})",
       "192.168.1.44:8922"},
      {"a negative size is no size", headers({{"X-Sender-Name", "Tab"}, {"X-Filesize", "-2048"}}),
       R"({"senderName":"Tab","senderPlatform":"UNKNOWN","platformLabel":"Device",)"
       R"("senderHost":"192.168.1.44","fileName":"file","fileSize":0,"formattedSize":"0 B",)"
       R"("verificationPin":"000000")"
       R"(,"senderFingerprint":"","senderShortFingerprint":"","senderIdentity":""})",
       "192.168.1.44:8922"},
      {"control and bidirectional characters are shown as '_'",
       headers({{"X-Sender-Name", "Evil%0APhone%1B%E2%80%8F"},
                {"X-Filename", "a%09b%C2%9B%E2%80%AEgpj.exe"}}),
       R"({"senderName":"Evil_Phone__","senderPlatform":"UNKNOWN","platformLabel":"Device",)"
       R"("senderHost":"192.168.1.44","fileName":"a_b__gpj.exe","fileSize":0,)"
       R"("formattedSize":"0 B","verificationPin":"000000")"
       R"(,"senderFingerprint":"","senderShortFingerprint":"","senderIdentity":""})",
       "192.168.1.44:8922"},
      {"any PIN text is shown as sent",
       headers({{"X-Sender-Name", "Tab"}, {"X-Verification-PIN", "not a pin"}}),
       R"({"senderName":"Tab","senderPlatform":"UNKNOWN","platformLabel":"Device",)"
       R"("senderHost":"192.168.1.44","fileName":"file","fileSize":0,"formattedSize":"0 B",)"
       R"("verificationPin":"not a pin")"
       R"(,"senderFingerprint":"","senderShortFingerprint":"","senderIdentity":""})",
       "192.168.1.44:8922"},
  };
  // Some worked examples from the cases. "Pixel+8" shows as "Pixel 8", because plus and %20 both
  // decode to a space. " android " is trimmed and shown in capitals. A size of 2048 is shown as
  // "2.0 KB". A missing, negative or non-numeric port falls back to 8922 in the peer ID.
  for (auto& c : cases) {
    AuthAnswer a = ask(c.h);
    EXPECT_EQ(a.status, 403) << c.what;
    EXPECT_EQ(a.body, "DECLINED") << c.what;
    // ask has returned, so the request thread has already filled raised_ and peers_. The lock only
    // matches the other readers.
    std::lock_guard lock(mu_);
    ASSERT_FALSE(raised_.empty()) << c.what;
    // The ID starts with the remote host and an underscore, and it changes from request to
    // request, so it is checked on its own and then removed before the JSON is compared.
    Json shown = model::ToJson(raised_.back());
    EXPECT_TRUE(shown["id"].get<std::string>().starts_with("192.168.1.44_")) << c.what;
    shown.erase("id");
    EXPECT_EQ(shown.dump(), c.json) << c.what;
    ASSERT_FALSE(peers_.empty()) << c.what;
    EXPECT_EQ(peers_.back().id, c.peerId) << c.what;
    EXPECT_EQ(peers_.back().name, raised_.back().senderName) << c.what;
  }
  // Only POST is served on /auth/request.
  EXPECT_EQ(ask({}, "192.168.1.44:51000", "GET").status, 405);
  // Every hold that the cases started has ended.
  EXPECT_EQ(server_->HeldRequests(), 0u);
}

TEST_F(SyncAuthRoute, TrustedHostIsApprovedWithoutAsking) {
  declineAll();
  // Trust is keyed on the remote address of the connection.
  server_->TrustPeer("192.168.1.44");
  AuthAnswer a = askFile();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ACCEPTED");
  EXPECT_EQ(raisedCount(), 0u);
  EXPECT_EQ(askFile("192.168.1.45:40000").status, 403) << "another host is still asked";
  EXPECT_EQ(raisedCount(), 1u);
  EXPECT_EQ(
      ask(headers({{"X-Sender-Host", "192.168.1.44"}, {"X-Filename", "a.jpg"}}), "10.20.0.5:40000")
          .status,
      403)
      << "a device on another network that declares the trusted address is asked too";
  EXPECT_EQ(raisedCount(), 2u);
}

TEST_F(SyncAuthRoute, AnAcceptApprovesTheHostForTenMinutesAndADeclineEndsIt) {
  // The first question is accepted, which approves .44. Every question after the switch to
  // declineAll would be declined, so any later ACCEPTED comes from the approval window.
  acceptAll();
  EXPECT_EQ(askFile().body, "ACCEPTED");
  EXPECT_EQ(raisedCount(), 1u);
  declineAll();
  // 599'999 ms after the accept, the window is still open.
  clock_.advance(599'999ms);
  EXPECT_EQ(askFile().body, "ACCEPTED") << "within the window, without asking";
  EXPECT_EQ(raisedCount(), 1u);
  clock_.advance(1ms);
  EXPECT_EQ(askFile().body, "DECLINED") << "after ten minutes the user is asked again";
  EXPECT_EQ(raisedCount(), 2u);

  // This accept is the third raised request and the one at 763 is the fourth, which gives the
  // count of 4 checked below.
  acceptAll();
  EXPECT_EQ(askFile().body, "ACCEPTED");
  clock_.advance(60s);
  // Revoking ends the approval with nine minutes of it left.
  server_->RevokePeer("192.168.1.44");
  declineAll();
  const AuthAnswer declined = askFile();
  EXPECT_EQ(declined.body, "DECLINED") << "revoked: asked again, and declined";
  EXPECT_EQ(declined.reason, "") << "the user's own decline says no more than the plain protocol";
  EXPECT_EQ(raisedCount(), 4u);
}

TEST_F(SyncAuthRoute, NoDecisionWithinTheHoldIsNoAnswerAndALateAcceptGrantsNothing) {
  std::string id;
  // Records the ID without answering, so the 40 ms hold runs out.
  decideWith([&](const auto& r) { id = r.id; });
  const AuthAnswer silent = askFile();
  EXPECT_EQ(silent.status, 403);
  EXPECT_EQ(silent.body, "DECLINED") << "plain peers still read a decline";
  EXPECT_EQ(silent.reason, "no-answer");
  EXPECT_EQ(server_->HeldRequests(), 0u);
  // Even an accept that asks for trust is refused once the hold has expired, and it leaves no
  // trust behind.
  EXPECT_FALSE(server_->AcceptTransfer(id, true));
  EXPECT_FALSE(server_->IsTrusted("192.168.1.44"));
  // The recorder is still the decision, so the second question expires too. That makes two
  // requests raised.
  EXPECT_EQ(askFile().reason, "no-answer") << "asked again: the late accept approved nothing";
  EXPECT_EQ(raisedCount(), 2u);
}

TEST_F(SyncAuthRoute, RequestsOverTheHostBoundAreDeclinedAtOnceWithoutAsking) {
  // A 600 s hold keeps the flood waiting for the whole test. No decision is set, so nobody answers
  // these requests.
  start(600s);
  std::vector<std::future<AuthAnswer>> waiting;
  for (size_t i = 0; i < kMaxHeldAuthPerHost; ++i) {
    // Each request blocks on its own thread for the length of its hold.
    waiting.push_back(std::async(std::launch::async, [&] { return askFile(); }));
  }
  // Polls until the server holds as many requests as one host may. Up to 1000 rounds of 10 ms.
  for (int i = 0; i < 1000 && server_->HeldRequests() < kMaxHeldAuthPerHost; ++i) {
    std::this_thread::sleep_for(10ms);  // a guard of 10 s, not a measurement
  }
  ASSERT_EQ(server_->HeldRequests(), kMaxHeldAuthPerHost);

  // The request over the host's bound is refused at once with the reason "busy", before anything
  // is raised.
  AuthAnswer over = askFile();
  EXPECT_EQ(over.status, 403);
  EXPECT_EQ(over.body, "DECLINED");
  EXPECT_EQ(over.reason, "busy") << "nobody declined it";
  EXPECT_EQ(raisedCount(), kMaxHeldAuthPerHost) << "the user is not asked";

  // Another host is still asked; accepting it is unaffected by the first host's flood.
  acceptAll();
  // A different remote host has its own count, so its request is raised and accepted while .44's
  // slots stay full.
  EXPECT_EQ(askFile("192.168.1.45:40000").body, "ACCEPTED");
  EXPECT_EQ(raisedCount(), kMaxHeldAuthPerHost + 1);

  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    // The first kMaxHeldAuthPerHost raised requests are the flood from .44. The request from .45
    // was raised after them.
    for (size_t i = 0; i < kMaxHeldAuthPerHost; ++i) ids.push_back(raised_[i].id);
  }
  // Each decline ends one waiting thread, which then reads DECLINED. The get calls also join the
  // std::async threads.
  for (const auto& id : ids) EXPECT_TRUE(server_->DeclineTransfer(id));
  for (auto& w : waiting) EXPECT_EQ(w.get().body, "DECLINED");
  EXPECT_EQ(server_->HeldRequests(), 0u);
}

TEST_F(SyncAuthRoute, ClientGoneEndsTheHold) {
  // A long hold shows that the stop ends the hold, not the clock.
  start(600s);
  std::stop_source gone;
  http::Request req = http::MakeRequest("POST", "/auth/request", {}, {});
  req.remoteAddress = "192.168.1.44:51000";
  req.stopToken = gone.get_token();
  // The decision runs when the request is raised, before the hold begins. Stopping here means the
  // hold starts already abandoned.
  decideWith([&](const auto&) { gone.request_stop(); });
  http::Recorder rec;
  server_->ServeHTTP(req, *rec.writer);
  rec.Done();
  EXPECT_EQ(rec.status, 403);
  EXPECT_EQ(rec.body, "DECLINED");
  EXPECT_EQ(server_->HeldRequests(), 0u);
  std::lock_guard lock(mu_);
  ASSERT_EQ(raised_.size(), 1u);
  // The end is reported exactly once, for the one raised ID, and the reason given is kAbandoned.
  EXPECT_EQ(ended_, std::vector<std::string>{raised_[0].id});
  EXPECT_EQ(endedWhy_, std::vector<Outcome>{Outcome::kAbandoned});
}

// Whoever shows a raised request learns when its decision stops mattering, however it ends, and
// how: the screen tells an expired request from one the user answered.
TEST_F(SyncAuthRoute, EveryWayOutOfAHoldReportsItsEndOnce) {
  struct Case {
    std::string what;
    std::function<void(const model::IncomingTransferRequest&)> decide;
    std::string body;
    Outcome outcome;
  } cases[] = {
      {"accepted", [this](const auto& r) { server_->AcceptTransfer(r.id, false); }, "ACCEPTED",
       Outcome::kAccepted},
      {"declined", [this](const auto& r) { server_->DeclineTransfer(r.id); }, "DECLINED",
       Outcome::kDeclined},
      {"no decision within the hold", {}, "DECLINED", Outcome::kExpired},
  };
  // A new host for each case: an accepted case approves its sender, so reusing a host would skip
  // the question in the next case.
  int sender = 50;
  for (auto& c : cases) {
    decideWith(c.decide);
    // Each case from a device of its own: an accept approves its sender.
    EXPECT_EQ(askFile(fmt::format("192.168.1.{}:40000", sender++)).body, c.body) << c.what;
    std::lock_guard lock(mu_);
    // By the time ask returns, every raised request has been reported as ended, one report each,
    // with the last report for the request just raised.
    ASSERT_EQ(ended_.size(), raised_.size()) << c.what;
    EXPECT_EQ(ended_.back(), raised_.back().id) << c.what;
    EXPECT_EQ(endedWhy_.back(), c.outcome) << c.what;
  }
  // A trusted host is answered without being raised, so it adds no end report.
  server_->TrustPeer("192.168.1.44");
  EXPECT_EQ(askFile().body, "ACCEPTED");
  std::lock_guard lock(mu_);
  EXPECT_EQ(ended_.size(), 3u) << "a request never raised never ends";
}

TEST_F(SyncAuthRoute, PrecheckOnlyWithExactlyOneAndADeclaredIdentity) {
  // A five-byte file in the download folder that a precheck can match.
  WriteText(dir_ / "report.pdf", "hello");
  // The first case expects this digest to match the file written just above.
  const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  server_->TrustPeer("192.168.1.44");
  struct Case {
    std::string what, precheck, sha, size;
    int status;
    std::string body;
  } cases[] = {
      {"digest of the file here", "1", digest, "5", 208,
       "DUPLICATE:Exact duplicate already on device (SHA-256)"},
      {"digest in capitals with blanks", "1", " " + ToUpperAscii(digest) + " ", "5", 208,
       "DUPLICATE:Exact duplicate already on device (SHA-256)"},
      {"another digest", "1", std::string(64, 'a'), "5", 200, "ACCEPTED"},
      {"precheck not offered", "", digest, "5", 200, "ACCEPTED"},
      {"precheck offered as a word", "yes", digest, "5", 200, "ACCEPTED"},
      {"nothing to compare", "1", "", "5", 200, "ACCEPTED"},
  };
  // The digest is compared after trimming and without regard to case. Only the exact value "1"
  // offers a precheck, and without a digest nothing is compared. A match answers 208.
  for (const auto& c : cases) {
    http::Headers h =
        headers({{"X-Sender-Name", "Pixel"}, {"X-Filename", "report.pdf"}, {"X-Filesize", c.size}});
    if (!c.precheck.empty()) h.Add("X-Supports-Precheck", c.precheck);
    if (!c.sha.empty()) h.Add("X-File-SHA256", c.sha);
    AuthAnswer a = ask(h);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
  }
  std::lock_guard lock(mu_);
  // Only the two 208 cases leave a record. Its byte counts come from the declared X-Filesize of 5.
  ASSERT_EQ(progress_.size(), 2u) << "one record per skipped file";
  EXPECT_EQ(model::ToJson(progress_[0]).dump(),
            R"({"fileName":"report.pdf","bytesTransferred":5,"totalBytes":5,"percentage":1,)"
            R"("isCompleted":true,"isError":false,)"
            R"j("message":"Skipped duplicate from Pixel (0 bytes transferred)"})j");
}

// The precheck looks under the name an upload of the file would be stored under: the header
// decoded once (an encoded "+" stays a plus) and the name shortened to fit a file name.
TEST_F(SyncAuthRoute, PrecheckLooksWhereTheUploadWouldStore) {
  // 251 + 4 = 255 characters. The offered name of 300 characters plus ".pdf" must be shortened to
  // exactly this stored name for the precheck to find it.
  const std::string longStored = std::string(251, 'r') + ".pdf";
  // "a%2Bb.pdf" decodes once to "a+b.pdf". The resulting plus is not decoded again into a space,
  // so this is the file the precheck must find.
  WriteText(dir_ / "a+b.pdf", "hello");
  WriteText(dir_ / longStored, "hello");
  const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  server_->TrustPeer("192.168.1.44");
  for (const std::string& name : {std::string("a%2Bb.pdf"), std::string(300, 'r') + ".pdf"}) {
    AuthAnswer a = ask(headers({{"X-Sender-Name", "Pixel"},
                                {"X-Filename", name},
                                {"X-Filesize", "5"},
                                {"X-Supports-Precheck", "1"},
                                {"X-File-SHA256", digest}}));
    EXPECT_EQ(a.status, 208) << name;
    EXPECT_EQ(a.body, "DUPLICATE:Exact duplicate already on device (SHA-256)") << name;
  }
}

// A device of our own leaves the digest out; the answer asks for it only to a sender that may
// send, and only when a file of that name and size is here, which is exactly when the digest can
// find a duplicate. No other sender learns what the folder holds.
TEST_F(SyncAuthRoute, TheDigestIsAskedForOnlyAfterConsentAndOnlyWhereItCanDecide) {
  WriteText(dir_ / "report.pdf", "hello");
  const std::string digest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  // The same list that the features route returns.
  const std::string ours = "keep-alive, digest-on-demand, if-approved, transfer-control, batch";
  server_->TrustPeer("192.168.1.44");
  // Only .44 is trusted. Any other sender is raised and declined.
  declineAll();
  struct Case {
    std::string what, remote, features, name, size, sha;
    int status;
    std::string body, wanted;
  } cases[] = {
      {"same name and size", "192.168.1.44:51000", ours, "report.pdf", "5", "", 200, "ACCEPTED",
       "sha256"},
      {"features in another order and case", "192.168.1.44:51000", " DIGEST-ON-DEMAND ,x",
       "report.pdf", "5", "", 200, "ACCEPTED", "sha256"},
      {"same name, another size", "192.168.1.44:51000", ours, "report.pdf", "6", "", 200,
       "ACCEPTED", ""},
      {"another name", "192.168.1.44:51000", ours, "other.pdf", "5", "", 200, "ACCEPTED", ""},
      {"then with the digest", "192.168.1.44:51000", ours, "report.pdf", "5", digest, 208,
       "DUPLICATE:Exact duplicate already on device (SHA-256)", ""},
      {"a plain peer without a digest", "192.168.1.44:51000", "", "report.pdf", "5", "", 200,
       "ACCEPTED", ""},
      {"keep-alive only", "192.168.1.44:51000", "keep-alive", "report.pdf", "5", "", 200,
       "ACCEPTED", ""},
      {"a sender nobody let in", "192.168.1.45:51000", ours, "report.pdf", "5", "", 403, "DECLINED",
       ""},
  };
  // X-Digest-Wanted is "sha256" only when all of these hold: the feature list contains
  // digest-on-demand (as a trimmed token, in any case), the sender may send, a file of the same
  // name and size is here, and no digest was sent.
  for (const auto& c : cases) {
    http::Headers h = headers({{"X-Sender-Name", "Pixel"},
                               {"X-Filename", c.name},
                               {"X-Filesize", c.size},
                               {"X-Supports-Precheck", "1"}});
    // A list with unknown tokens, or with keep-alive alone, still gets our full list back, but it
    // does not get a digest request.
    if (!c.features.empty()) h.Add("X-Lumodesk-Features", c.features);
    if (!c.sha.empty()) h.Add("X-File-SHA256", c.sha);
    AuthAnswer a = ask(h, c.remote);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(a.digestWanted, c.wanted) << c.what;
    // Our list goes back to any request that names one, and to no other.
    EXPECT_EQ(a.features, c.features.empty() ? "" : ours) << c.what;
  }
}

// A sender of our own with several files under way asks to be answered only if it may send
// without the user: then nobody is asked and nothing is held, and a host that may send is
// answered as ever. Without the header (or with another value) the user is asked as before.
TEST_F(SyncAuthRoute, AskedOnlyIfApprovedTheUserIsNeverAsked) {
  // Two kinds of rights for the cases below: .50 is trusted, and .51 is approved by the accept
  // that follows.
  server_->TrustPeer("192.168.1.50");
  acceptAll();
  EXPECT_EQ(askFile("192.168.1.51:51000").body, "ACCEPTED");  // approved for ten minutes
  ASSERT_EQ(raisedCount(), 1u);
  declineAll();
  struct Case {
    std::string what, remote, ifApproved;
    int status;
    std::string body, reason;
    size_t raised;  // requests raised for the user in all, after this one
  } cases[] = {
      {"a host nobody let in", "192.168.1.44:51000", "1", 403, "DECLINED", "not-approved", 1},
      {"padded", "192.168.1.44:51000", " 1 ", 403, "DECLINED", "not-approved", 1},
      {"a trusted host", "192.168.1.50:51000", "1", 200, "ACCEPTED", "", 1},
      {"an approved host", "192.168.1.51:51000", "1", 200, "ACCEPTED", "", 1},
      {"another value is no such request", "192.168.1.44:51000", "yes", 403, "DECLINED", "", 2},
      {"without the header", "192.168.1.44:51000", "", 403, "DECLINED", "", 3},
  };
  // Only the exact value "1", trimmed, asks for the if-approved reply. It refuses a host with
  // neither right with "not-approved" and raises nothing. Any other value leaves an ordinary
  // question, raised and declined with no reason.
  for (const auto& c : cases) {
    http::Headers h =
        headers({{"X-Sender-Name", "Pixel"},
                 {"X-Filename", "a.jpg"},
                 {"X-Lumodesk-Features", "keep-alive, digest-on-demand, if-approved"}});
    if (!c.ifApproved.empty()) h.Add("X-Lumodesk-If-Approved", c.ifApproved);
    AuthAnswer a = ask(h, c.remote);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(a.reason, c.reason) << c.what;
    EXPECT_EQ(raisedCount(), c.raised) << c.what;
  }
  std::lock_guard lock(mu_);
  // Only the requests that were raised ended: a refusal without asking never shows up.
  EXPECT_EQ(ended_.size(), 3u);
}

constexpr const char* kBatchFeatures = "keep-alive, digest-on-demand, if-approved, batch";
constexpr const char* kBatchId = "6f1c2a9e4b7d0c3f8a5e1b9d2c6f0a4b";

// An authorization from a device of our own: a file of a batch, declaring it when count is set.
http::Headers batchFile(const std::string& name, int64_t size, const std::string& id,
                        int64_t count = 0, int64_t bytes = 0, const std::string& names = {},
                        bool ifApproved = false) {
  http::Headers h = headers({{"X-Sender-Name", "Studio"},
                             {"X-Filename", name},
                             {"X-Filesize", std::to_string(size)},
                             {"X-Supports-Precheck", "1"},
                             {"X-Lumodesk-Features", kBatchFeatures}});
  // With if-approved, a request that nothing covers is refused with "not-approved" instead of
  // being raised, which is how the tests below see whether the batch let a file in.
  if (ifApproved) h.Add("X-Lumodesk-If-Approved", "1");
  if (!id.empty()) h.Add("X-Lumodesk-Batch-Id", id);
  if (count > 0) {
    h.Add("X-Lumodesk-Batch-Count", std::to_string(count));
    h.Add("X-Lumodesk-Batch-Bytes", std::to_string(bytes));
    if (!names.empty()) h.Add("X-Lumodesk-Batch-Names", names);
  }
  return h;
}

// One question for 200 files: the question shows the batch, its accept lets in those files
// however long they take (well past the ten minutes of an approval), and nothing else: a file
// that does not name the batch, or one past its count, is asked for as ever, and an upload
// without its "go ahead" is refused.
TEST_F(SyncAuthRoute, OneQuestionCoversTheWholeBatchAndNothingElse) {
  acceptAll();
  // Declares 200 files of 1000 bytes in all. The 200 files below are 5 bytes each, 200 × 5 = 1000,
  // so the batch is spent exactly on its declaration.
  const AuthAnswer first = ask(batchFile("a+0.jpg", 5, kBatchId, 200, 1000,
                                         "a+0.jpg/..%2F..%2Fsecret.txt/.hidden/evil%0Aname"));
  EXPECT_EQ(first.status, 200);
  ASSERT_EQ(raisedCount(), 1u);
  {
    std::lock_guard lock(mu_);
    const Json shown = model::ToJson(raised_.back());
    // Each name is cleaned as a received file name would be. "a+0.jpg" becomes "a 0.jpg". The
    // encoded "../../" is removed, leaving "secret.txt". The leading dot is dropped. The encoded
    // newline becomes "_".
    EXPECT_EQ(shown["batch"].dump(), R"({"count":200,"totalBytes":1000,"formattedSize":"1000.0 B",)"
                                     R"("names":["a 0.jpg","secret.txt","hidden","evil_name"]})")
        << "names cleaned as received file names are";
  }
  declineAll();  // from here on, a question would be declined
  // Accepting the batch question did not approve .44 for files outside the batch.
  EXPECT_EQ(ask(batchFile("other.jpg", 5, "", 0, 0, {}, true)).reason, "not-approved")
      << "the accept opened no window for files outside the batch";
  EXPECT_EQ(ask(batchFile("b.jpg", 5, kBatchId, 0, 0, {}, true), "192.168.1.45:51000").reason,
            "not-approved")
      << "nor for another host naming the batch";

  // Uploads come from another port on the same host, so a go-ahead is tied to the host, not to the
  // connection.
  const auto upload = [this](const std::string& name) {
    http::Request req = http::MakeRequest("POST", "/transfer", "hello",
                                          headers({{"X-Filename", name}, {"X-Filesize", "5"}}));
    req.remoteAddress = "192.168.1.44:51002";
    http::Recorder rec;
    server_->ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec.status;
  };
  // The accepted batch question let its own file's upload follow.
  EXPECT_EQ(upload("a 0.jpg"), 200);
  // 199 steps of 10 s come to 1990 s, well past the 600 s of an approval. Each ask must still pass
  // on the batch alone and grant the one upload that follows it.
  for (int i = 1; i < 200; ++i) {
    clock_.advance(10s);  // 33 minutes in all
    const std::string name = fmt::format("f{}.jpg", i);
    const AuthAnswer a = ask(batchFile(name, 5, kBatchId, 0, 0, {}, true));
    ASSERT_EQ(a.status, 200) << "file " << i << " at " << i * 10 << " s";
    ASSERT_EQ(upload(name), 200) << "file " << i;
  }
  EXPECT_EQ(raisedCount(), 1u) << "one question for the 200 files";
  // No ask granted this upload, so it is refused even though the batch is live.
  EXPECT_EQ(upload("extra.jpg"), 403) << "an upload without its go-ahead";
  // File 201 is past the count of 200, so the batch no longer covers it.
  EXPECT_EQ(ask(batchFile("f201.jpg", 5, kBatchId, 0, 0, {}, true)).reason, "not-approved")
      << "past the declared count";
  // Without if-approved the file is raised like any other, and declineAll declines it. That is the
  // second question in the whole test.
  EXPECT_EQ(ask(batchFile("f201.jpg", 5, kBatchId)).body, "DECLINED")
      << "...asked for as any other file";
  EXPECT_EQ(raisedCount(), 2u);
}

// A declined batch lets nothing in; an accepted one lets in no byte over what it declared, and a
// file asked for twice (the digest asked for) counts once. A batch of a sender that may send
// already keeps going when its approval ends.
TEST_F(SyncAuthRoute, ABatchHoldsToItsDeclarationAndADeclineEndsIt) {
  declineAll();
  // A batch of 3 files and 10 bytes. Declining it must leave no batch behind.
  const AuthAnswer declined = ask(batchFile("a.jpg", 5, kBatchId, 3, 10));
  EXPECT_EQ(declined.body, "DECLINED");
  EXPECT_EQ(declined.reason, "") << "the user's own decline";
  EXPECT_EQ(ask(batchFile("b.jpg", 5, kBatchId, 0, 0, {}, true)).reason, "not-approved");

  acceptAll();
  // Accepted: a.jpg uses 5 of the 10 declared bytes and 1 of the 3 files.
  ASSERT_EQ(ask(batchFile("a.jpg", 5, kBatchId, 3, 10)).status, 200);
  declineAll();
  // Asking again for a.jpg is not counted a second time, so 5 bytes stay available.
  EXPECT_EQ(ask(batchFile("a.jpg", 5, kBatchId, 0, 0, {}, true)).status, 200)
      << "the same file again, as with a digest asked for";
  // 5 + 6 = 11 bytes, over the declared 10, so the file is refused.
  EXPECT_EQ(ask(batchFile("b.jpg", 6, kBatchId, 0, 0, {}, true)).reason, "not-approved")
      << "one byte over the declared total";
  // 5 + 5 = 10 bytes, exactly the declared total.
  EXPECT_EQ(ask(batchFile("b.jpg", 5, kBatchId, 0, 0, {}, true)).status, 200);
  // A zero-byte third file reaches the count of 3 without exceeding the 10 bytes.
  EXPECT_EQ(ask(batchFile("c.jpg", 0, kBatchId, 0, 0, {}, true)).status, 200);
  EXPECT_EQ(raisedCount(), 2u);

  const std::string other = "0000111122223333";
  // An approval lets a new batch be declared without a question.
  server_->ApprovePeer("192.168.1.44");
  clock_.advance(300'000ms);
  EXPECT_EQ(ask(batchFile("d.jpg", 5, other, 2, 10)).status, 200) << "approved: not asked";
  // 300 s + 300 s = 600 s, the full window, so the approval ends here.
  clock_.advance(300'000ms);
  ASSERT_EQ(ask(batchFile("x.jpg", 5, "", 0, 0, {}, true)).reason, "not-approved")
      << "the approval has ended";
  // The second of the 2 declared files, with 5 + 5 = 10 bytes, is still covered by the batch after
  // the approval is gone.
  EXPECT_EQ(ask(batchFile("e.jpg", 5, other, 0, 0, {}, true)).status, 200)
      << "the batch outlives the approval it came in";
  server_->RevokePeer("192.168.1.44");
  ASSERT_EQ(ask(batchFile("a.jpg", 5, other, 0, 0, {}, true)).reason, "not-approved")
      << "revoked with the host";
  EXPECT_EQ(raisedCount(), 2u);
}

// The upload that follows a "go ahead" is stored even when the approval ends between the two, as
// for a file of several under way at once at the end of the window; but only that one upload, only
// soon after, and never after the user revoked or declined the host.
TEST(SyncTransferAuth, AGoAheadLetsItsOneUploadFollow) {
  FakeClock clock;
  TransferAuth auth(clock.env(), 600'000ms);
  const std::string host = "192.168.1.44";
  EXPECT_FALSE(auth.MayUpload(host)) << "nothing granted";
  auth.Approve(host);
  // Grants are given 10 ms before the window ends, and the window has ended when the uploads
  // arrive.
  clock.advance(599'990ms);
  auth.Grant(host);
  auth.Grant(host);
  clock.advance(10ms);
  ASSERT_FALSE(auth.MaySend(host));
  // Each MayUpload uses up one grant. Two grants allow two uploads and no third.
  EXPECT_TRUE(auth.MayUpload(host)) << "the first granted upload";
  EXPECT_TRUE(auth.MayUpload(host)) << "the second";
  EXPECT_FALSE(auth.MayUpload(host)) << "each grant is one upload";

  auth.Grant(host);
  // After exactly kUploadGrantLimit has passed, an unused grant no longer counts.
  clock.advance(kUploadGrantLimit);
  EXPECT_FALSE(auth.MayUpload(host)) << "a grant ends";

  // The approval ended long ago, yet these grants still count. Only their number is capped: any
  // Grant beyond the bound adds no upload.
  for (size_t i = 0; i < kMaxUploadGrantsPerHost + 3; ++i) auth.Grant(host);
  size_t uploads = 0;
  while (auth.MayUpload(host)) ++uploads;
  EXPECT_EQ(uploads, kMaxUploadGrantsPerHost) << "grants per host are bounded";

  auth.Grant(host);
  auth.Revoke(host);
  EXPECT_FALSE(auth.MayUpload(host)) << "revoked";
  auth.Grant(host);
  auth.RevokeAll();
  EXPECT_FALSE(auth.MayUpload(host)) << "all revoked";
  auth.Grant(host);
  // A user's decline of a held request from the host also removes the grant it already had.
  auto held = auth.Hold(host, 1);
  ASSERT_TRUE(held);
  ASSERT_TRUE(auth.Decline(held->id()));
  EXPECT_FALSE(auth.MayUpload(host)) << "declined by the user";
  EXPECT_FALSE(auth.MayUpload("192.168.1.45")) << "another host was never granted";
}

TEST_F(SyncAuthRoute, TheFeaturesRouteNamesWhatThisDeviceSpeaks) {
  // Both GET and POST are answered, and the route raises no question.
  for (const std::string& method : {"GET", "POST"}) {
    http::Request req = http::MakeRequest(method, "/lumodesk/features", {}, {});
    req.remoteAddress = "192.168.1.44:51000";
    http::Recorder rec;
    server_->ServeHTTP(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, 200) << method;
    EXPECT_EQ(rec.body, "OK") << method;
    EXPECT_EQ(rec.headers.Get("X-Lumodesk-Features"),
              "keep-alive, digest-on-demand, if-approved, transfer-control, batch")
        << method;
  }
  EXPECT_EQ(raisedCount(), 0u);
}

TEST_F(SyncAuthRoute, PrecheckFindsTheSamePhotoByItsCaptureTime) {
  // The photo here and the one offered differ in bytes (another export of the same shot).
  const auto shot = dedup::testing::jpegBytes(
      1,
      dedup::testing::tiffBlock(
          {.dateTimeOriginal = "2026:12:13 09:15:02", .make = "Google", .model = "Pixel 8 Pro"}));
  {
    std::ofstream out(dir_ / "IMG_1.jpg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(shot.data()),
              static_cast<std::streamsize>(shot.size()));
  }
  // The capture time is read back through the extractor, so the cases are stated as offsets from
  // it.
  const int64_t taken = *dedup::ExtractMetadata(dir_ / "IMG_1.jpg").captureTime;
  server_->TrustPeer("192.168.1.44");
  struct Case {
    int64_t capture;
    std::string model;
    int status;
    std::string body;
  } cases[] = {
      {taken + 1500, "pixel 8 pro", 208, "DUPLICATE:Exact photo already on device (EXIF)"},
      {taken + 1501, "Pixel 8 Pro", 200, "ACCEPTED"},
      {taken, "Galaxy S24", 200, "ACCEPTED"},
  };
  // The offered digest and size both differ from the file here, so only the capture time and
  // camera model can find a match. An offset of 1500 counts as the same shot and 1501 does not.
  // The model is compared without regard to case.
  for (const auto& c : cases) {
    AuthAnswer a = ask(headers({{"X-Sender-Name", "Pixel"},
                                {"X-Filename", "IMG_1.jpg"},
                                {"X-Filesize", "999"},
                                {"X-Supports-Precheck", "1"},
                                {"X-File-SHA256", std::string(64, 'b')},
                                {"X-Exif-Timestamp", std::to_string(c.capture)},
                                {"X-Camera-Model", c.model}}));
    EXPECT_EQ(a.status, c.status) << c.capture - taken << " " << c.model;
    EXPECT_EQ(a.body, c.body) << c.capture - taken << " " << c.model;
  }
}

TEST_F(SyncAuthRoute, RegeneratePinRevokesTrustAndApprovalsButNotHeldRequests) {
  // A 10 s hold keeps the request from .46 waiting while the PIN changes.
  start(10s);
  server_->TrustPeer("192.168.1.44");
  acceptAll();
  EXPECT_EQ(askFile("192.168.1.45:40000").body, "ACCEPTED");

  std::promise<std::string> raisedId;
  // Fulfilled once, when the request is raised, and left unanswered so the request stays held.
  decideWith([&](const auto& r) { raisedId.set_value(r.id); });
  auto held = std::async(std::launch::async, [&] { return askFile("192.168.1.46:40000"); });
  const std::string id = raisedId.get_future().get();
  // A new PIN removes .44's trust and .45's approval, but the request held from .46 is left alone.
  server_->RegeneratePin();
  EXPECT_TRUE(server_->AcceptTransfer(id, false));
  EXPECT_EQ(held.get().body, "ACCEPTED") << "a request held across the new PIN can be accepted";

  declineAll();
  EXPECT_EQ(askFile().body, "DECLINED") << "trust is gone";
  EXPECT_EQ(askFile("192.168.1.45:40000").body, "DECLINED") << "the approval is gone";
}

// Requests from several senders wait side by side: the snapshot shows the oldest and how many
// more wait, and each answer applies to the request it names.
class SyncManagerDecisions : public ::testing::Test {
 protected:
  // Each call builds a new Manager and destroys the one before, along with its server.
  void make(std::chrono::milliseconds hold) {
    ManagerEnvironment env;
    env.settingsPath = home_ / "config.json";
    env.hostName = [] { return std::optional<std::string>("studio"); };
    env.env = FixedEnv(Laptop());
    env.peerServer.authHold = hold;
    m_ = std::make_unique<Manager>(
        0, [this] { return home_.path(); }, nullptr, env);
    // Every held request is appended here, including those the snapshot does not show yet.
    m_->SetTransferEvents({.onRequestHeld = [this](const model::IncomingTransferRequest& r) {
      std::lock_guard lock(mu_);
      raised_.push_back(r);
    }});
  }
  // The ID of the request raised from host (the desktop hears of every one, shown or not).
  // Waits for it (a guard of 10 s): the desktop hears right after the snapshot shows it.
  std::string raisedFrom(const std::string& host) {
    // Up to 2000 rounds of 5 ms, about 10 s, before giving up with an empty ID.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu_);
        for (const auto& r : raised_) {
          if (r.senderHost == host) return r.id;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return "";
  }
  // A request from the remote address, answered on its own thread. stop: the client leaving.
  std::future<AuthAnswer> ask(const std::string& remote, const std::string& file,
                              std::stop_token stop = {}) {
    // remote, file and stop are captured by value, because the thread can outlive the caller's
    // arguments.
    return std::async(std::launch::async, [this, remote, file, stop] {
      http::Request req = http::MakeRequest(
          "POST", "/auth/request", {}, headers({{"X-Sender-Name", "Pixel"}, {"X-Filename", file}}));
      req.remoteAddress = remote;
      req.stopToken = stop;
      http::Recorder rec;
      m_->PeerServer().ServeHTTP(req, *rec.writer);
      rec.Done();
      return AuthAnswer{rec.status, rec.body, rec.headers.Get("X-Decline-Reason"),
                        rec.headers.Get("X-Digest-Wanted"), rec.headers.Get("X-Lumodesk-Features")};
    });
  }
  // Waits (a guard of 10 s) until the snapshot holds `count` requests in all.
  model::SyncSnapshot waiting(int64_t count) {
    for (int i = 0; i < 2000; ++i) {
      auto snap = m_->Snapshot();
      // A snapshot shows at most one request. The total is that one plus incomingWaiting, or zero
      // when none is shown.
      if ((snap.incomingRequest ? 1 + snap.incomingWaiting : 0) == count) return snap;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "never " << count << " requests waiting";
    return m_->Snapshot();
  }

  // m_ is declared last, so it is destroyed first, while mu_ and raised_, which its callback uses,
  // and the home folder still exist.
  TempDir home_;
  std::mutex mu_;
  std::vector<model::IncomingTransferRequest> raised_;  // guarded by mu_
  std::unique_ptr<Manager> m_;
};

TEST_F(SyncManagerDecisions, EachAnswerAppliesToTheRequestItNames) {
  // The long hold only guards the test: every request below gets an answer long before 20 s.
  make(20s);  // a guard: every request below is answered
  auto first = ask("192.168.1.44:50000", "a.jpg");
  const std::string firstId = waiting(1).incomingRequest->id;
  auto second = ask("192.168.1.45:50000", "b.jpg");
  auto snap = waiting(2);
  EXPECT_EQ(snap.incomingRequest->id, firstId) << "the oldest is shown; a newer one waits";
  EXPECT_EQ(snap.incomingWaiting, 1);

  // Answering the newer one by its ID leaves the shown one waiting.
  const std::string newerId = raisedFrom("192.168.1.45");
  // true trusts the host, as the check on .45 below shows.
  ASSERT_TRUE(m_->AcceptIncomingTransfer(newerId, true));
  EXPECT_EQ(second.get().body, "ACCEPTED");
  EXPECT_TRUE(m_->PeerServer().IsTrusted("192.168.1.45"));
  snap = waiting(1);
  EXPECT_EQ(snap.incomingRequest->id, firstId) << "the shown request still waits";

  // An empty ID answers the request shown, which is still the first one.
  ASSERT_TRUE(m_->AcceptIncomingTransfer("", false)) << "empty ID: the shown (oldest) request";
  EXPECT_EQ(first.get().body, "ACCEPTED");
  EXPECT_FALSE(m_->PeerServer().IsTrusted("192.168.1.44")) << "accepted without trust";
  // Once the first request is answered, the third one is the only request waiting, so it becomes
  // the one shown.
  auto third = ask("192.168.1.46:50000", "c.jpg");
  waiting(1);

  // An answer to a request that no longer waits is an error and grants nothing.
  auto stale = m_->AcceptIncomingTransfer(newerId, true);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "This request is no longer waiting");
  EXPECT_FALSE(m_->DeclineIncomingTransfer(firstId));

  // An empty ID declines the shown request, which is now the third one.
  ASSERT_TRUE(m_->DeclineIncomingTransfer(""));
  const AuthAnswer declined = third.get();
  EXPECT_EQ(declined.body, "DECLINED");
  EXPECT_EQ(declined.reason, "") << "the user declined it";
  // .45 is trusted, so even from a new port it is accepted without a question.
  EXPECT_EQ(ask("192.168.1.45:50001", "d.jpg").get().body, "ACCEPTED") << "trusted: not asked";
  EXPECT_FALSE(m_->Snapshot().incomingRequest);
  EXPECT_EQ(m_->PeerServer().HeldRequests(), 0u);
}

TEST_F(SyncManagerDecisions, ARequestThatEndsUnansweredLeavesTheScreenAndGrantsNothing) {
  std::stop_source gone;
  make(20s);
  auto left = ask("192.168.1.45:50000", "b.jpg", gone.get_token());
  const std::string leftId = waiting(1).incomingRequest->id;
  // The client leaves while its request waits. It still reads "no-answer", and the request leaves
  // the screen as withdrawn.
  gone.request_stop();
  EXPECT_EQ(left.get().reason, "no-answer");
  auto snap = waiting(0);
  EXPECT_FALSE(snap.incomingRequest) << "withdrawn: no longer shown";
  // The ended request keeps its ID, sender name and file name, so the screen can tell the user
  // which request ended and why.
  ASSERT_EQ(snap.endedRequests.size(), 1u);
  EXPECT_EQ(snap.endedRequests[0].id, leftId);
  EXPECT_EQ(snap.endedRequests[0].senderName, "Pixel");
  EXPECT_EQ(snap.endedRequests[0].fileName, "b.jpg");
  EXPECT_EQ(snap.endedRequests[0].reason, "withdrawn");
  auto late = m_->AcceptIncomingTransfer(leftId, true);
  ASSERT_FALSE(late);
  // A late accept fails with the reason the request ended, and the host is not trusted.
  EXPECT_EQ(late.error().message, "Request from Pixel was withdrawn");
  EXPECT_FALSE(m_->PeerServer().IsTrusted("192.168.1.45"));

  // A new Manager with a 300 ms hold, so the next request ends by expiring. Its ended list starts
  // empty, which is why exactly one entry is expected.
  make(300ms);
  auto expiring = ask("192.168.1.46:50000", "c.jpg");
  const std::string expiredId = waiting(1).incomingRequest->id;
  EXPECT_EQ(expiring.get().reason, "no-answer");
  snap = waiting(0);
  ASSERT_EQ(snap.endedRequests.size(), 1u);
  // A request that timed out is reported as "expired", not as "withdrawn", so the screen can tell
  // the two apart.
  EXPECT_EQ(snap.endedRequests[0].reason, "expired");
  late = m_->AcceptIncomingTransfer(expiredId, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Request from Pixel expired");
  EXPECT_FALSE(m_->PeerServer().IsTrusted("192.168.1.46"));
  // Not approved either: the next request asks again (and, unanswered, ends the same way).
  EXPECT_EQ(ask("192.168.1.46:50001", "d.jpg").get().reason, "no-answer");
}

}  // namespace
}  // namespace lumodesk::sync
