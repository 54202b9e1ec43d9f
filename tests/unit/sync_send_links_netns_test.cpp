// Sends between our own devices over real sockets: the probe, one kept connection for the files of
// a send, dialling again when the peer has closed a kept one, and the digest only where the
// receiver asks for it. The stand-in of our own peer serves several requests per connection and
// records each connection's heads; the last test sends to a real peer server. Each test makes a
// fresh network namespace in which wlan0 holds this laptop's address (192.168.1.20/24) and the
// other end of its veth pair the peer's; nothing leaves it.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dedup/dedup.h"
#include "netns_support.h"
#include "sync/manager/manager.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_client.h"
#include "sync/peer_client/peer_links.h"
#include "sync/peer_client/peer_send.h"
#include "sync/peer_server/peer_server.h"
#include "sync_server_reports.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::ip;
using lumodesk::testing::ListenOnEphemeralPort;
using lumodesk::testing::Netns;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

// The list this build names in its own requests, and the one the stand-in answers with (a device
// of ours from before transfer control and batches were known; their headers have tests of their
// own).
const std::string ownList =
    std::string("X-Lumodesk-Features: ") + FormatFeatures(kOwnFeatures) + "\r\n";
constexpr const char* kStandIn =
    "X-Lumodesk-Features: keep-alive, digest-on-demand, if-approved\r\n";

// What the stand-in does with a connection once it has answered an upload on it.
enum class AfterUpload {
  kKeep,            // waits for the next request
  kClose,           // closes at once, as at its idle limit
  kCloseUnasked,    // reads the next request and closes without an answer
  kResetUnasked,    // reads the next request and resets the connection
  kCloseFreshAuth,  // never answers an authorization: the peer closes instead
};

// A peer of our own: answers the probe with its list, keeps connections open between requests,
// and records the request heads of each connection.
class OwnStandIn {
 public:
  AfterUpload after = AfterUpload::kKeep;
  // Answers an authorization with this extra header line ("" for none), given its head.
  std::function<std::string(const std::string& head)> authExtra = [](auto&) { return ""; };
  // Closes the connection once it has answered with an extra header line, as a peer whose idle
  // limit passes while the sender reads the file for its digest.
  bool closeAfterExtra = false;
  // The list it answers with: an earlier build of ours may name fewer words.
  std::string features = kStandIn;

  explicit OwnStandIn(const std::string& address) {
    fd_ = ListenOnEphemeralPort(address, &port);
    peer.id = address + ":" + std::to_string(port);
    peer.name = "Pixel";
    peer.host = address;
    peer.port = port;
    peer.candidateHosts = {address};
    // Each connection on a thread of its own, as the real server does.
    loop_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        const size_t index = connections_.size();
        connections_.emplace_back();
        serving_.emplace_back([this, c, index] {
          serve(c, index);
          ::close(c);
        });
      }
    });
  }
  // The client must have closed what it keeps open first.
  ~OwnStandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    loop_.join();
    for (auto& t : serving_) t.join();
    ::close(fd_);
  }
  // The request heads of each connection, in the order they came.
  std::vector<std::vector<std::string>> Connections() {
    std::lock_guard lock(mu_);
    return connections_;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

  int port = 0;
  model::PeerDevice peer;

 private:
  void serve(int c, size_t index) {
    std::string data;
    bool uploaded = false;
    for (;;) {
      size_t end;
      while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        char buf[65536];
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<size_t>(n));
      }
      const std::string head = data.substr(0, end + 4);
      data.erase(0, end + 4);
      {
        std::lock_guard lock(mu_);
        connections_[index].push_back(head);
      }
      if (uploaded && after != AfterUpload::kKeep) {
        if (after == AfterUpload::kResetUnasked) {
          const linger reset{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        return;
      }
      std::string reply;
      bool closeNow = false;
      if (head.starts_with("GET /lumodesk/features ")) {
        reply = std::string("HTTP/1.1 200 OK\r\n") + features + "Content-Length: 2\r\n\r\nOK";
      } else if (head.starts_with("POST /auth/request ")) {
        if (after == AfterUpload::kCloseFreshAuth) return;
        const std::string extra = authExtra(head);
        closeNow = closeAfterExtra && !extra.empty();
        reply = std::string("HTTP/1.1 200 OK\r\n") + features + extra +
                "Content-Length: 8\r\n\r\nACCEPTED";
      } else {
        size_t at = head.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        while (data.size() < length) {
          char buf[65536];
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) return;
          data.append(buf, static_cast<size_t>(n));
        }
        {
          std::lock_guard lock(mu_);
          bodies_.push_back(data.substr(0, length));
        }
        data.erase(0, length);
        reply = std::string("HTTP/1.1 200 OK\r\n") + features + "Content-Length: 2\r\n\r\nOK";
        uploaded = true;
      }
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (closeNow || (uploaded && after == AfterUpload::kClose)) return;
    }
  }

  int fd_ = -1;
  std::thread loop_;
  std::vector<std::thread> serving_;  // guarded by mu_ until loop_ has ended
  std::mutex mu_;
  std::vector<std::vector<std::string>> connections_;
  std::vector<std::string> bodies_;
};

struct Messages {
  std::mutex mu;
  std::vector<std::string> seen;
  ProgressFn fn() {
    return [this](const model::TransferProgress& p) {
      std::lock_guard lock(mu);
      seen.push_back(p.message);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
};

// The first word and path of a request head: "POST /auth/request".
std::string route(const std::string& head) { return head.substr(0, head.find(" HTTP/1.1")); }

class SyncNetLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok()) << "cannot make a network namespace";
    ns_.Run([] {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "veth-w"});
      ip({"addr", "add", "192.168.1.20/24", "dev", "wlan0"});
      ip({"addr", "add", "192.168.1.44/32", "dev", "veth-w"});
      for (const char* dev : {"wlan0", "veth-w"}) ip({"link", "set", dev, "up"});
    });
  }
  PeerClient client() {
    PeerClient c;
    c.senderName = "Studio PC";
    c.myPort = 8930;
    c.env = FixedEnv(Laptop());
    c.digests = &digests_;
    c.links = &links_;
    return c;
  }

  Netns ns_;
  TempDir tmp_;
  DigestCache digests_;
  PeerLinks links_{FixedEnv(Laptop())};
};

TEST_F(SyncNetLinks, TheFilesOfASendGoOverOneConnectionAfterOneProbeWithoutDigests) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) WriteText(tmp_ / name, name);
  ns_.Run([&] {
    OwnStandIn pixel("192.168.1.44");
    Messages rec;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
      auto sent = SendFile(client(), tmp_ / name, pixel.peer, rec.fn());
      ASSERT_TRUE(sent) << name << ": " << sent.error().message;
    }
    auto connections = pixel.Connections();
    ASSERT_EQ(connections.size(), 1u);
    std::vector<std::string> routes;
    for (const auto& head : connections[0]) routes.push_back(route(head));
    EXPECT_EQ(routes,
              (std::vector<std::string>{"GET /lumodesk/features", "POST /auth/request",
                                        "POST /transfer", "POST /auth/request", "POST /transfer",
                                        "POST /auth/request", "POST /transfer"}));
    EXPECT_EQ(pixel.Bodies(), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    const std::string& auth = connections[0][3];
    const std::string pin = auth.substr(auth.find("X-Verification-PIN: ") + 20, 6);
    const std::string hostPort = "192.168.1.44:" + std::to_string(pixel.port);
    EXPECT_EQ(auth, "POST /auth/request HTTP/1.1\r\nHost: " + hostPort +
                        "\r\nX-Sender-Name: Studio+PC\r\nX-Sender-Platform: LINUX\r\n"
                        "X-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8930\r\n"
                        "X-Filename: two.txt\r\nX-Filesize: 7\r\nX-Verification-PIN: " +
                        pin + "\r\nX-Supports-Precheck: 1\r\nContent-Length: 0\r\n" + ownList +
                        "\r\n");
    EXPECT_EQ(connections[0][4],
              "POST /transfer HTTP/1.1\r\nHost: " + hostPort +
                  "\r\nContent-Type: application/octet-stream\r\nContent-Length: 7\r\n"
                  "X-Filename: two.txt\r\nX-Filesize: 7\r\nX-Sender-Name: Studio+PC\r\n"
                  "X-Sender-Host: 192.168.1.20\r\n" +
                  ownList + "\r\n");
    // Nothing was hashed, and no "Checking" stage is shown once the peer is known.
    EXPECT_EQ(digests_.Reads(), 0);
    auto messages = rec.take();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Checking three.txt with Pixel..."), 0);
    EXPECT_EQ(messages.back(), "Sent to Pixel!");
    EXPECT_EQ(links_.KeptCount(), 1u);
    // What both speak: the stand-in is an earlier build without transfer-control.
    EXPECT_EQ(links_.Known(pixel.peer.id),
              (PeerFeatures{.keepAlive = true, .digestOnDemand = true, .ifApproved = true}));
    links_.CloseAll();  // the stand-in waits on what it keeps open
  });
}

TEST_F(SyncNetLinks, APeerThatClosesAKeptConnectionBetweenFilesIsDialledAgain) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) WriteText(tmp_ / name, name);
  struct Case {
    std::string what;
    AfterUpload after;
    // Request heads of each connection: the closing ones also hold the unanswered request.
    std::vector<size_t> heads;
  } cases[] = {
      {"closed at once after each file", AfterUpload::kClose, {3, 2, 2}},
      {"closed on the next request, unanswered", AfterUpload::kCloseUnasked, {4, 3, 2}},
      {"reset on the next request", AfterUpload::kResetUnasked, {4, 3, 2}},
  };
  for (const auto& c : cases) {
    ns_.Run([&] {
      OwnStandIn pixel("192.168.1.44");
      pixel.after = c.after;
      links_.Forget(pixel.peer.id);
      Messages rec;
      for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        auto sent = SendFile(client(), tmp_ / name, pixel.peer, rec.fn());
        ASSERT_TRUE(sent) << c.what << ", " << name << ": " << sent.error().message;
        EXPECT_EQ(rec.take().back(), "Sent to Pixel!") << c.what << ", " << name;
      }
      EXPECT_EQ(pixel.Bodies(), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}))
          << c.what;
      std::vector<size_t> heads;
      for (const auto& conn : pixel.Connections()) heads.push_back(conn.size());
      EXPECT_EQ(heads, c.heads) << c.what;
      links_.CloseAll();
    });
  }
}

// Only a kept connection is tried again: one that the peer closes at its first authorization is
// an answer that did not come, as with any peer.
TEST_F(SyncNetLinks, AFreshConnectionClosedBeforeItsAnswerFailsTheFile) {
  WriteText(tmp_ / "one.txt", "one");
  ns_.Run([&] {
    OwnStandIn pixel("192.168.1.44");
    pixel.after = AfterUpload::kCloseFreshAuth;
    Messages rec;
    auto sent = SendFile(client(), tmp_ / "one.txt", pixel.peer, rec.fn());
    ASSERT_FALSE(sent);
    EXPECT_EQ(rec.take().back(), "Authorization error: read response: unexpected EOF");
    ASSERT_EQ(pixel.Connections().size(), 1u);
    EXPECT_EQ(pixel.Connections()[0].size(), 2u);  // the probe and the authorization
    EXPECT_EQ(links_.KeptCount(), 0u);
  });
}

TEST_F(SyncNetLinks, TheDigestGoesOnlyWhenThePeerAsksForItOnTheSameConnection) {
  WriteText(tmp_ / "a.txt", "hello");
  ns_.Run([&] {
    OwnStandIn pixel("192.168.1.44");
    pixel.authExtra = [](const std::string& head) {
      return head.find("X-File-SHA256") == std::string::npos ? "X-Digest-Wanted: sha256\r\n" : "";
    };
    Messages rec;
    ASSERT_TRUE(SendFile(client(), tmp_ / "a.txt", pixel.peer, rec.fn()));
    auto connections = pixel.Connections();
    ASSERT_EQ(connections.size(), 1u);
    ASSERT_EQ(connections[0].size(), 4u);
    EXPECT_EQ(connections[0][1].find("X-File-SHA256"), std::string::npos);
    EXPECT_NE(
        connections[0][2].find("\r\nX-File-SHA256: "
                               "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
                               "\r\n"),
        std::string::npos);
    EXPECT_EQ(route(connections[0][3]), "POST /transfer");
    EXPECT_EQ(digests_.Reads(), 1);
    auto messages = rec.take();
    auto checking = std::find(messages.begin(), messages.end(), "Checking a.txt with Pixel...");
    auto waiting = std::find_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.starts_with("Waiting"); });
    // Shown while the peer is probed, and again while the asked-for digest is computed.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Checking a.txt with Pixel..."), 2);
    EXPECT_LT(checking, waiting);
    EXPECT_EQ(messages.back(), "Sent to Pixel!");
    links_.CloseAll();
  });
  // The peer closed the connection while the digest was computed: asked again on a new one.
  WriteText(tmp_ / "b.txt", "hello");
  ns_.Run([&] {
    OwnStandIn pixel("192.168.1.44");
    pixel.authExtra = [](const std::string& head) {
      return head.find("X-File-SHA256") == std::string::npos ? "X-Digest-Wanted: sha256\r\n" : "";
    };
    pixel.closeAfterExtra = true;
    Messages rec;
    auto sent = SendFile(client(), tmp_ / "b.txt", pixel.peer, rec.fn());
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(rec.take().back(), "Sent to Pixel!");
    auto connections = pixel.Connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].size(), 2u);  // the probe and the authorization without the digest
    ASSERT_EQ(connections[1].size(), 2u);
    EXPECT_NE(connections[1][0].find("X-File-SHA256"), std::string::npos);
    EXPECT_EQ(pixel.Bodies(), std::vector<std::string>{"hello"});
    links_.CloseAll();
  });
}

// A send job of many small files to one of our own devices: the first goes alone (it is the one
// the user is asked for), then several at once over kept connections; every file arrives once,
// and the job ends as a job sent one file at a time ends.
TEST_F(SyncNetLinks, AJobOfSmallFilesGoesSeveralAtOnceAfterTheFirst) {
  struct Case {
    std::string what;
    bool move;
    bool missing;  // the fourth source is gone before the job starts
    std::string end;
  } cases[] = {
      {"moved", true, false, "Moved 12 files to Pixel (removed from this device)"},
      {"one source missing", false, true, "Sent 11 of 12 files to Pixel \u2014 f03.txt failed: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths, contents;
    for (int i = 0; i < 12; ++i) {
      paths.push_back(tmp_ / fmt::format("f{:02}.txt", i));
      contents.push_back(fmt::format("file {}", i));
      WriteText(paths.back(), contents.back());
    }
    if (c.missing) {
      std::filesystem::remove(paths[3]);
      contents.erase(contents.begin() + 3);
    }
    ns_.Run([&] {
      OwnStandIn pixel("192.168.1.44");
      ManagerEnvironment env;
      env.settingsPath = tmp_ / "config.json";
      env.hostName = [] { return std::optional<std::string>("studio"); };
      env.env = FixedEnv(Laptop());
      auto m = std::make_unique<Manager>(
          0, [] { return std::string("."); }, nullptr, env);
      m->addOrMergePeer(pixel.peer);
      ASSERT_TRUE(m->SendFilesToPeersWithOptions({pixel.peer.id}, paths, c.move));
      std::optional<model::TransferProgress> end;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        end = m->Snapshot().transferProgress;
        if (end && end->message.starts_with(c.end)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(end) << c.what;
      EXPECT_TRUE(end->message.starts_with(c.end)) << c.what << ": " << end->message;
      auto bodies = pixel.Bodies();
      auto expected = contents;
      std::sort(bodies.begin(), bodies.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(bodies, expected) << c.what;
      // The first file alone, then more than one connection at once.
      EXPECT_GT(pixel.Connections().size(), 1u) << c.what;
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(std::filesystem::exists(paths[i]), !c.move && !(c.missing && i == 3))
            << c.what << ": " << paths[i];
      }
      EXPECT_EQ(m->Snapshot().sourceFilesVersion, c.move ? 12 : 0) << c.what;
      m->Shutdown();
    });
  }
}

// Files go several at once only to a peer that answers without asking its user when told so, and
// every authorization of theirs but the first's says so; to an earlier build of ours that does not
// name if-approved they go one at a time over one kept connection, none of them saying it.
TEST_F(SyncNetLinks, SeveralFilesAtOnceOnlyToAPeerThatAnswersWithoutAsking) {
  struct Case {
    std::string what, features;
    bool lanes;
  } cases[] = {
      {"all our features", kStandIn, true},
      {"without if-approved", "X-Lumodesk-Features: keep-alive, digest-on-demand\r\n", false},
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) {
    paths.push_back(tmp_ / fmt::format("f{:02}.txt", i));
    WriteText(paths.back(), fmt::format("file {}", i));
  }
  for (const auto& c : cases) {
    ns_.Run([&] {
      OwnStandIn pixel("192.168.1.44");
      pixel.features = c.features;
      ManagerEnvironment env;
      env.settingsPath = tmp_ / "config.json";
      env.hostName = [] { return std::optional<std::string>("studio"); };
      env.env = FixedEnv(Laptop());
      auto m = std::make_unique<Manager>(
          0, [] { return std::string("."); }, nullptr, env);
      m->addOrMergePeer(pixel.peer);
      ASSERT_TRUE(m->SendFilesToPeersWithOptions({pixel.peer.id}, paths, false));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (pixel.Bodies().size() < paths.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      m->Shutdown();
      EXPECT_EQ(pixel.Bodies().size(), paths.size()) << c.what;
      std::vector<std::string> auths;
      for (const auto& conn : pixel.Connections()) {
        for (const auto& head : conn)
          if (route(head) == "POST /auth/request") auths.push_back(head);
      }
      ASSERT_EQ(auths.size(), paths.size()) << c.what;
      size_t asking = 0;
      for (const auto& head : auths) {
        if (head.find("X-Lumodesk-If-Approved") == std::string::npos) {
          ++asking;
          continue;
        }
        EXPECT_NE(head.find("\r\nX-Lumodesk-If-Approved: 1\r\nContent-Length: 0\r\n"),
                  std::string::npos)
            << c.what << ": " << head;
        EXPECT_NE(head.find("X-Filename: f"), std::string::npos);
        EXPECT_EQ(head.find("X-Filename: f00.txt"), std::string::npos)
            << c.what << ": the first file is the one the user is asked for";
      }
      EXPECT_EQ(asking, c.lanes ? 1u : paths.size()) << c.what;
      EXPECT_EQ(pixel.Connections().size() > 1, c.lanes) << c.what;
    });
  }
}

// A long job to one of our own devices outlasts the approval the user gave for its first file: the
// files under way at once are refused without a question, and the rest go on one at a time, so
// that the user is asked once more, not once per file under way; no file fails, and after that
// one accept every file arrives, each once, even those let through just before the end. The
// receiver's approval runs on a clock that reaches the end of the window as the fifth file
// arrives. That is a receiver of ours from before batches; one that speaks of them lets the whole
// job in with the first answer, and is never asked again, however long the job takes.
TEST_F(SyncNetLinks, AnApprovalEndingMidJobAsksTheUserOnceAndFailsNoFile) {
  for (const bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "a receiver that speaks of batches" : "a receiver from before batches");
    const std::string folder = tmp_ / (batches ? "Downloads-batch" : "Downloads");
    std::filesystem::create_directories(folder);
    constexpr int kFiles = 24;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back(tmp_ / fmt::format("p{:02}.jpg", i));
      WriteText(paths.back(), fmt::format("photo {}", i));
    }
    ns_.Run([&] {
      std::atomic<int64_t> clockMs{1'000'000};
      const Env serverEnv = test::WithMonotonicClock(FixedEnv(Laptop()), [&clockMs] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load()));
      });
      std::mutex mu;
      std::condition_variable changed;
      std::vector<std::string> asked;  // requests raised for the receiving user
      size_t received = 0;
      PeerServer* receiver = nullptr;
      ServerCallbacks callbacks;
      callbacks.downloadDirProvider = [&folder] { return folder; };
      callbacks.onTransferRequested = [&](const model::IncomingTransferRequest& r) {
        bool first;
        {
          std::lock_guard lock(mu);
          asked.push_back(r.id);
          first = asked.size() == 1;
        }
        changed.notify_all();
        // The first file's question is answered at once; the next is left to the test.
        if (first) receiver->AcceptTransfer(r.id, false);
      };
      callbacks.onFileReceived = [&](const model::FileItem&, const std::string&) {
        {
          std::lock_guard lock(mu);
          // The approval given for the first file ends as the fifth arrives.
          ++received;
          if (received == 1) clockMs += 599'999;
          if (received == 5) clockMs += 1;
        }
        changed.notify_all();
      };
      PeerServerOptions options;
      options.features.batch = batches;
      PeerServer server(0, "Pixel", model::DevicePlatform::kLinux, callbacks, serverEnv, options);
      receiver = &server;
      ASSERT_TRUE(server.Start());
      model::PeerDevice pixel;
      pixel.id = "192.168.1.44:" + std::to_string(server.Port());
      pixel.name = "Pixel";
      pixel.host = "192.168.1.44";
      pixel.port = server.Port();

      ManagerEnvironment env;
      env.settingsPath = tmp_ / "config.json";
      env.hostName = [] { return std::optional<std::string>("studio"); };
      env.env = FixedEnv(Laptop());
      auto m = std::make_unique<Manager>(
          0, [] { return std::string("."); }, nullptr, env);
      m->addOrMergePeer(pixel);
      ASSERT_TRUE(m->SendFilesToPeersWithOptions({pixel.id}, paths, false));
      std::unique_lock lock(mu);
      if (!batches) {
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked.size() >= 2; }))
            << "asked " << asked.size() << " times, " << received << " files received";
        const std::string second = asked[1];
        const size_t receivedWhenAsked = received;
        lock.unlock();
        EXPECT_GE(receivedWhenAsked, 5u);
        EXPECT_LT(receivedWhenAsked, static_cast<size_t>(kFiles));
        ASSERT_TRUE(server.AcceptTransfer(second, false));
        lock.lock();
      }
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return received == static_cast<size_t>(kFiles); }))
          << received << " files received";
      EXPECT_EQ(asked.size(), batches ? 1u : 2u)
          << "one question for the first file, and without batches one when the approval ended";
      lock.unlock();
      // The job's own end: the last file's record, not a summary of failures.
      std::optional<model::TransferProgress> end;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        end = m->Snapshot().transferProgress;
        if (end && (end->isError || (end->isCompleted && end->fileName == "p23.jpg"))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(end);
      EXPECT_FALSE(end->isError) << end->message;
      EXPECT_EQ(end->message, "Sent to Pixel!");
      m->Shutdown();
      server.Stop();
    });
    std::vector<std::string> names, expected;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    for (int i = 0; i < kFiles; ++i) {
      expected.push_back(fmt::format("p{:02}.jpg", i));
      EXPECT_EQ(lumodesk::testing::ReadText(std::filesystem::path(folder) / expected.back()),
                fmt::format("photo {}", i));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << "each file once";
  }
}

// Against the real peer server: what the receive folder holds decides whether the digest is
// computed at all, and an exact copy is still skipped before any byte goes.
TEST_F(SyncNetLinks, AReceiverWithTheSameFileSkipsItAndOtherwiseNothingIsHashed) {
  const std::string folder = tmp_ / "Downloads";
  const std::string file = tmp_ / "a.txt";
  WriteText(file, "hello");
  struct Case {
    std::string what;
    std::string there;  // a.txt in the receive folder before the send; "" none
    std::string last;
    int64_t reads;
    size_t files;  // in the receive folder afterwards
  } cases[] = {
      {"nothing of that name", "", "Sent to Pixel!", 0, 1},
      {"the same bytes", "hello", "Skipped \u2014 already on Pixel (0 bytes sent)", 1, 1},
      {"the same size, other bytes", "HELLO", "Sent to Pixel!", 1, 2},
      {"another size", "hello!", "Sent to Pixel!", 0, 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!c.there.empty()) WriteText(std::filesystem::path(folder) / "a.txt", c.there);
    ns_.Run([&] {
      test::ServerReports reports;
      PeerServer server(0, "Pixel", model::DevicePlatform::kLinux, reports.callbacks(folder),
                        FixedEnv(Laptop()));
      ASSERT_TRUE(server.Start());
      server.TrustPeer("192.168.1.20");
      model::PeerDevice peer;
      peer.id = "192.168.1.44:" + std::to_string(server.Port());
      peer.name = "Pixel";
      peer.host = "192.168.1.44";
      peer.port = server.Port();
      DigestCache digests;
      PeerLinks links(FixedEnv(Laptop()));
      PeerClient me = client();
      me.digests = &digests;
      me.links = &links;
      Messages rec;
      auto sent = SendFile(me, file, peer, rec.fn());
      ASSERT_TRUE(sent) << c.what << ": " << sent.error().message;
      EXPECT_EQ(rec.take().back(), c.last) << c.what;
      EXPECT_EQ(digests.Reads(), c.reads) << c.what;
      // What was there stays; a different file of the name arrives beside it.
      EXPECT_EQ(lumodesk::testing::ReadText(std::filesystem::path(folder) / "a.txt"),
                c.there.empty() ? "hello" : c.there)
          << c.what;
      size_t files = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++files;
      }
      EXPECT_EQ(files, c.files) << c.what;
      links.CloseAll();
      server.Stop();
    });
  }
}

}  // namespace
}  // namespace lumodesk::sync

namespace lumodesk::sync {
namespace {

// A cancel in each phase of an upload, from each side, to a real peer server, with a sender of
// ours and with a plain one (a client without links speaks the plain protocol). Whatever the
// moment, the two sides tell the same story: a file that arrived is never called cancelled, and
// a cancelled one leaves nothing behind, not even its staging file.
TEST_F(SyncNetLinks, CancelInEachPhaseFromEachSide) {
  enum Phase { kBeforeBody, kMidBody, kReceiverMidBody, kAfterBody };
  struct Case {
    const char* what;
    Phase phase;
    bool ours;
    std::string sender;    // the sender's last message; "" when either ending may come
    std::string receiver;  // the receiver's last; "" for none, "*" for either ending
  } cases[] = {
      {"before the body, ours", kBeforeBody, true, "Cancelled", ""},
      {"before the body, plain", kBeforeBody, false, "Cancelled", ""},
      {"mid-body by the sender, ours", kMidBody, true, "Cancelled", "Cancelled by Studio PC"},
      {"mid-body by the sender, plain", kMidBody, false, "Cancelled", "Transfer interrupted: "},
      {"mid-body by the receiver, ours", kReceiverMidBody, true, "Cancelled by Pixel", "Cancelled"},
      {"mid-body by the receiver, plain", kReceiverMidBody, false, "Transfer failed with HTTP 409",
       "Cancelled"},
      {"at the last byte, ours", kAfterBody, true, "", "*"},
      {"at the last byte, plain", kAfterBody, false, "Sent to Pixel!", "Received from Studio PC"},
  };
  const std::string folder = tmp_ / "Downloads";
  const std::string file = tmp_ / "big.bin";
  const int64_t size = 24 << 20;
  WriteText(file, std::string(static_cast<size_t>(size), 'x'));
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ns_.Run([&] {
      test::ServerReports reports;
      PeerServer* server = nullptr;
      std::atomic<bool> receiverCancelled{false};
      ServerCallbacks callbacks = reports.callbacks(folder);
      callbacks.onTransferProgress = [&](const model::TransferProgress& p) {
        reports.add(reports.progress, p);
        if (c.phase == kReceiverMidBody && !p.transferId.empty() && p.bytesTransferred > 0 &&
            !receiverCancelled.exchange(true)) {
          EXPECT_TRUE(server->CancelUpload(p.transferId)) << c.what;
        }
      };
      PeerServerOptions options;
      options.progressInterval = std::chrono::milliseconds(0);
      PeerServer real(0, "Pixel", model::DevicePlatform::kLinux, callbacks, FixedEnv(Laptop()),
                      options);
      server = &real;
      ASSERT_TRUE(real.Start());
      real.TrustPeer("192.168.1.20");
      model::PeerDevice peer;
      peer.id = "192.168.1.44:" + std::to_string(real.Port());
      peer.name = "Pixel";
      peer.host = "192.168.1.44";
      peer.port = real.Port();
      PeerLinks links(FixedEnv(Laptop()));
      PeerClient me = client();
      me.links = c.ours ? &links : nullptr;
      // Every piece of the body is reported: the cancel can come between any two.
      auto ticks = std::make_shared<std::atomic<int64_t>>(0);
      me.env = test::WithMonotonicClock(FixedEnv(Laptop()), [ticks] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(100 * ++*ticks));
      });
      std::stop_source stop;
      std::vector<std::string> said;
      auto fn = [&](const model::TransferProgress& p) {
        said.push_back(p.message);
        const bool running = !p.isCompleted && !p.isError;
        if ((c.phase == kBeforeBody && p.message == "Sending to Pixel...") ||
            (c.phase == kMidBody && running && p.bytesTransferred > 0 &&
             p.bytesTransferred < size) ||
            (c.phase == kAfterBody && running && p.bytesTransferred == size)) {
          stop.request_stop();
        }
      };
      auto sent = SendFile(me, file, peer, fn, stop.get_token());
      ASSERT_FALSE(said.empty()) << c.what;
      const std::string senderSaid = said.back();
      const model::TransferProgress last = c.receiver.empty() ? reports.last() : reports.final();
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(folder))
        left.push_back(e.path().filename().string());
      const bool arrived = senderSaid == "Sent to Pixel!";
      EXPECT_EQ(sent.has_value(), arrived) << c.what;
      if (!c.sender.empty()) EXPECT_EQ(senderSaid, c.sender) << c.what;
      if (c.receiver.empty()) {
        EXPECT_TRUE(reports.messages().empty()) << c.what;
      } else if (c.receiver == "*") {
        EXPECT_EQ(last.message, arrived ? "Received from Studio PC" : "Cancelled by Studio PC")
            << c.what << " (the sender said " << senderSaid << ")";
      } else {
        EXPECT_TRUE(last.message.starts_with(c.receiver)) << c.what << ": " << last.message;
      }
      // Only a plain sender's cut reads as an interruption; nothing is said before the body.
      const bool told = c.phase != kBeforeBody && !(c.phase == kMidBody && !c.ours);
      EXPECT_EQ(last.isCancelled, !arrived && told) << c.what;
      EXPECT_EQ(left, arrived ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{})
          << c.what;
      links.CloseAll();
      real.Stop();
    });
  }
}

}  // namespace
}  // namespace lumodesk::sync
