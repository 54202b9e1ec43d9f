// Sending over real sockets to stand-in peers. Each test makes a fresh network namespace whose
// wlan0 holds this laptop's address (192.168.1.20/24) and the other end of its veth pair the
// peers' addresses; a stand-in
// peer is a raw listener on one of them that records what it reads and answers as told. Peers at
// addresses without a listener refuse connections. Nothing leaves the namespace.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netns_support.h"
#include "sync/manager/manager.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_client.h"
#include "sync/peer_client/peer_links.h"
#include "sync/peer_client/peer_send.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::ip;
using lumodesk::testing::ListenOnEphemeralPort;
using lumodesk::testing::Netns;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using std::chrono::milliseconds;
using test::FixedEnv;
using test::Laptop;

constexpr const char* kAccepted = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nACCEPTED";
// Only a guard against a hang; no test measures time.
constexpr auto kPatience = std::chrono::seconds(30);

// Builds a reply with the given status, a placeholder reason phrase and no body. For example,
// answer(403) gives "HTTP/1.1 403 X\r\nContent-Length: 0\r\n\r\n".
std::string answer(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n\r\n";
}

// A peer server stand-in: one connection at a time, the request head recorded exactly.
class StandIn {
 public:
  // Answers an authorization given its head; may block (the peer's user deciding).
  std::function<std::string(const std::string& head)> onAuth = [](auto&) { return kAccepted; };
  // Called when a connection is accepted, before anything is read.
  std::function<void()> onAccept;
  // The status sent back for every upload that is read to its end. The 507 case uses it to test an
  // upload the peer refuses after its whole body arrived.
  int uploadStatus = 200;
  // Cuts an upload whose head it holds: after the first bytes of its body the connection is
  // reset, as when the peer dies or the network drops it mid-file.
  std::function<bool(const std::string& head)> cutUpload;

  explicit StandIn(const std::string& address) {
    fd_ = ListenOnEphemeralPort(address, &port);
    peer.id = address + ":" + std::to_string(port);
    peer.name = "Pixel";
    peer.host = address;
    peer.port = port;
    peer.candidateHosts = {address};
  }
  // Shutting down the listening socket makes the blocked accept4 fail on Linux, which ends the
  // loop, so the join cannot hang on an idle listener. The socket is closed only after the join,
  // so the loop never works on a closed descriptor. A loop thread held inside onAuth would still
  // block this join.
  ~StandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    if (loop_.joinable()) loop_.join();
    ::close(fd_);
  }
  // One thread serves connections strictly one after another, so a second connection waits until
  // the first is closed. onAccept runs before serve, so it sees the client's state at the moment
  // of connecting. The close after serve is what a client reads as the end of an answer, including
  // an empty one.
  void Start() {
    loop_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        if (onAccept) onAccept();
        serve(c);
        ::close(c);
      }
    });
  }
  // Returns a copy taken under the lock, because the loop thread may be appending at the same
  // time.
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // The probes of our own devices, each on a connection of its own.
  std::vector<std::string> Probes() {
    // Probes are kept apart from heads_, so that Heads() counts only real requests.
    std::lock_guard lock(mu_);
    return probes_;
  }

  // Set by the constructor to the port the kernel chose, and used in the expected Host headers.
  int port = 0;
  // The device description the tests pass to SendFile or addOrMergePeer. Tests change it, or a
  // copy of it, to rename the peer or to point it at other hosts.
  model::PeerDevice peer;

 private:
  // Reads until the blank line that ends the head. head keeps the closing CRLFCRLF (end + 4), and
  // body starts with whatever bytes came in the same reads. If the client closes before the head
  // is complete, nothing is recorded and nothing is answered.
  void serve(int c) {
    std::string data;
    char buf[65536];
    size_t end;
    // The whole buffer is searched again after each read. That is fine for heads of a few hundred
    // bytes.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    // With the blank line at index end, the head is bytes 0 to end+3, so later comparisons can
    // test for the exact trailing "\r\n\r\n".
    std::string head = data.substr(0, end + 4);
    std::string body = data.substr(end + 4);
    // A peer of the plain protocol knows no other routes: our devices' probe gets its 404.
    if (head.starts_with("GET /lumodesk/features ")) {
      {
        std::lock_guard lock(mu_);
        probes_.push_back(head);
      }
      // The Content-Length of 19 is the exact byte count of "404 page not found\n", so the client
      // can read the whole reply.
      const std::string notFound =
          "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: 19\r\n\r\n404 page not found\n";
      (void)!::send(c, notFound.data(), notFound.size(), MSG_NOSIGNAL);
      // Returning closes the connection, so every probe uses a connection of its own and counts
      // once in the accept total.
      return;
    }
    {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
    std::string reply;
    // The authorization body is never read, because the tests expect its head to carry
    // "Content-Length: 0".
    if (head.starts_with("POST /auth/request ")) {
      // An empty reply sends no bytes, and then the close gives the client an early EOF. This is
      // the "no answer" case.
      reply = onAuth(head);
    } else if (cutUpload && cutUpload(head)) {
      // Reads until at least 64 KiB of body is held, or until EOF. For a body larger than that,
      // the reset then arrives mid-file. A cut body is never added to bodies_.
      while (body.size() < 65536) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
      }
      // A linger of zero seconds makes the following close drop the unsent data and send a RST
      // instead of a normal FIN.
      const linger reset{1, 0};  // the close that follows sends a reset
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    } else {
      // 16 is the length of "Content-Length: ". stoul stops at the "\r" after the digits. A head
      // without this header is treated as length 0, so only the bytes already read count as the
      // body.
      size_t at = head.find("Content-Length: ");
      size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
      // Stops at EOF even if the body is still short. The short body is still recorded, so a test
      // sees how far the upload got.
      while (body.size() < length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        body.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(body);
      }
      reply = answer(uploadStatus);
    }
    (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  // The listening socket. Accepted connections are local to serve and are closed by the loop.
  int fd_ = -1;
  std::thread loop_;
  // Guards heads_, bodies_ and probes_, which the loop thread writes and the test thread reads.
  std::mutex mu_;
  std::vector<std::string> heads_;
  std::vector<std::string> bodies_;
  std::vector<std::string> probes_;
};

// The progress records of one send, as its callback saw them.
struct Records {
  // Guards seen. The callback may run on another thread than the one that reads seen, as happens
  // under the Manager.
  std::mutex mu;
  std::vector<model::TransferProgress> seen;
  // The callback captures this, so the Records must outlive every send it is given to.
  ProgressFn fn() {
    return [this](const model::TransferProgress& p) {
      std::lock_guard lock(mu);
      seen.push_back(p);
    };
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& p : seen) out.push_back(p.message);
    return out;
  }
  // Returns an empty record before any progress arrives. So the first onAccept check compares
  // against an empty message and does not touch an empty vector.
  model::TransferProgress last() {
    std::lock_guard lock(mu);
    return seen.empty() ? model::TransferProgress{} : seen.back();
  }
};

// Searching for "\r\n" + name + ": " skips the request line and matches whole header names only;
// the first match wins. The + 4 skips the CRLF and the ": ". For example, "\r\nX-Verification-PIN:
// 123456\r\n" gives "123456". A missing header gives "".
std::string headerValue(const std::string& head, const std::string& name) {
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// The shared fixture: one namespace per test, a temporary directory for the files to send, and a
// PeerClient preset with the sender's identity.
class SyncNetSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp skips the test body, so no test runs outside a namespace.
    ASSERT_TRUE(ns_.ok()) << "cannot make a network namespace";
    // .44 and .45 carry listeners in the tests, while .46 and .50 do not, so connections to those
    // two are refused. Both links are brought up last, after their addresses are added.
    ns_.Run([] {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "veth-w"});
      ip({"addr", "add", "192.168.1.20/24", "dev", "wlan0"});
      for (const char* a : {"192.168.1.44", "192.168.1.45", "192.168.1.46", "192.168.1.50"})
        ip({"addr", "add", std::string(a) + "/32", "dev", "veth-w"});
      for (const char* dev : {"wlan0", "veth-w"}) ip({"link", "set", dev, "up"});
    });
  }
  // The tests expect the name to appear form-encoded as "Studio+PC", and myPort to be sent as
  // X-Sender-Port: 8930.
  static PeerClient client() {
    PeerClient c;
    c.senderName = "Studio PC";
    c.myPort = 8930;
    c.env = FixedEnv(Laptop());
    return c;
  }

  // Created per test. Files are written to tmp_ outside Run, and the sends inside Run read them,
  // so the file system is the same on both sides.
  Netns ns_;
  TempDir tmp_;
};

TEST_F(SyncNetSend, TheDigestComesFirstAndThePinShowsWhileThePeerDecides) {
  WriteText(tmp_ / "a b.txt", "hello");
  ns_.Run([&] {
    StandIn pixel("192.168.1.44");
    Records rec;
    std::string atAccept, atAuth;
    // Keeps only the first accept, which is the authorization connection. The upload connection
    // would otherwise overwrite it with a later message.
    pixel.onAccept = [&] {
      if (atAccept.empty()) atAccept = rec.last().message;
    };
    // Runs while the client waits for the answer, so the message captured here is what stays on
    // screen during the peer's decision.
    pixel.onAuth = [&](const std::string&) {
      atAuth = rec.last().message;
      return std::string(kAccepted);
    };
    pixel.Start();
    auto sent = SendFile(client(), tmp_ / "a b.txt", pixel.peer, rec.fn());
    ASSERT_TRUE(sent) << sent.error().message;

    auto heads = pixel.Heads();
    // Two requests, each on its own connection: the authorization first, then the upload.
    ASSERT_EQ(heads.size(), 2u);
    const std::string pin = headerValue(heads[0], "X-Verification-PIN");
    // The PIN is taken from the request rather than predicted, and only its six-character length
    // is fixed.
    ASSERT_EQ(pin.size(), 6u);
    const std::string waiting = "Waiting for Pixel to accept (PIN: " + pin + ")...";
    // The digest was done before the peer saw a connection, and the PIN is on screen through the
    // whole wait.
    EXPECT_EQ(atAccept, waiting);
    EXPECT_EQ(atAuth, waiting);
    // The first record is sent before any connection; the wait message comes second; the only
    // percentage comes at the last byte of a 5-byte file.
    EXPECT_EQ(rec.messages(), (std::vector<std::string>{
                                  "Checking a b.txt with Pixel...", waiting, "Sending to Pixel...",
                                  "Sending to Pixel (100%)...", "Sent to Pixel!"}));
    const std::string hostPort = "192.168.1.44:" + std::to_string(pixel.port);
    // Spaces in the name and the file name are sent as '+'. The file's digest travels in the
    // authorization head.
    EXPECT_EQ(heads[0],
              "POST /auth/request HTTP/1.1\r\nHost: " + hostPort +
                  "\r\nX-Sender-Name: Studio+PC\r\nX-Sender-Platform: LINUX\r\n"
                  "X-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8930\r\nX-Filename: a+b.txt\r\n"
                  "X-Filesize: 5\r\nX-Verification-PIN: " +
                  pin +
                  "\r\nX-Supports-Precheck: 1\r\nX-File-SHA256: "
                  "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
    // The upload head carries the body length and repeats the file name and size, with no PIN and
    // no sender port.
    EXPECT_EQ(heads[1], "POST /transfer HTTP/1.1\r\nHost: " + hostPort +
                            "\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n"
                            "X-Filename: a+b.txt\r\nX-Filesize: 5\r\nX-Sender-Name: Studio+PC\r\n"
                            "X-Sender-Host: 192.168.1.20\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(pixel.Bodies(), std::vector<std::string>{"hello"});
    // The final record counts all 5 of 5 bytes and keeps the file name with its space, not
    // encoded.
    auto done = rec.last();
    EXPECT_TRUE(done.isCompleted);
    EXPECT_FALSE(done.isError);
    EXPECT_EQ(done.percentage, 1.0);
    EXPECT_EQ(done.bytesTransferred, 5);
    EXPECT_EQ(done.totalBytes, 5);
    EXPECT_EQ(done.fileName, "a b.txt");
  });
}

// A peer that speaks only the plain protocol meets one probe per run, which it answers with its
// 404, and then exactly what it always got: the digest before the authorization, "Connection:
// close", and a connection of its own for every request.
TEST_F(SyncNetSend, APlainPeerIsProbedOncePerRunAndThenGetsThePlainRequests) {
  WriteText(tmp_ / "a b.txt", "hello");
  ns_.Run([&] {
    StandIn pixel("192.168.1.44");
    std::atomic<int> accepted{0};
    pixel.onAccept = [&] { ++accepted; };
    pixel.Start();
    // Shared by both runs, so the file's digest can come from the cache in the second run too.
    DigestCache digests;
    for (int run = 1; run <= 2; ++run) {
      // A fresh PeerLinks per run forgets the probe result. That is why each run probes once more.
      PeerLinks links(FixedEnv(Laptop()));
      PeerClient me = client();
      me.digests = &digests;
      me.links = &links;
      for (int file = 0; file < 2; ++file) {
        Records rec;
        // A send that would ask our own peers to answer only if approved asks a plain peer as
        // ever, and shows its PIN: such a peer asks its user.
        SendAsk ask{.ifApproved = file == 1};
        // SendFile's fifth argument is left at its default.
        ASSERT_TRUE(SendFile(me, tmp_ / "a b.txt", pixel.peer, rec.fn(), {}, &ask));
        EXPECT_FALSE(ask.notApproved);
        const auto messages = rec.messages();
        EXPECT_EQ(messages.front(), "Checking a b.txt with Pixel...");
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [](const std::string& m) {
                                  return m.starts_with("Waiting for Pixel to accept (PIN: ");
                                }))
            << "file " << file;
        EXPECT_EQ(rec.last().message, "Sent to Pixel!");
      }
      // An empty feature set is how the links remember a peer that answered the probe with 404.
      EXPECT_EQ(links.Known(pixel.peer.id), PeerFeatures{}) << "remembered as plain";
      // No connection is kept open to a plain peer, because every request asks for Connection:
      // close.
      EXPECT_EQ(links.KeptCount(), 0u);
      // Probes accumulate over runs: 1 after the first run, 2 after the second. Both files of a
      // run share that run's single probe.
      EXPECT_EQ(pixel.Probes().size(), static_cast<size_t>(run));
    }
    const std::string hostPort = "192.168.1.44:" + std::to_string(pixel.port);
    // The probe announces this client's features, and the plain peer ignores them.
    EXPECT_EQ(pixel.Probes()[0], "GET /lumodesk/features HTTP/1.1\r\nHost: " + hostPort +
                                     "\r\nX-Lumodesk-Features: keep-alive, digest-on-demand, "
                                     "if-approved, transfer-control, batch\r\n"
                                     "Content-Length: 0\r\n\r\n");
    auto heads = pixel.Heads();
    // 2 runs × 2 files × (authorization + upload) = 8 heads.
    ASSERT_EQ(heads.size(), 8u);
    // Even indexes are authorizations and odd ones are uploads. Each PIN is read from its own
    // head, because it may change from send to send.
    for (size_t i = 0; i < heads.size(); i += 2) {
      const std::string pin = headerValue(heads[i], "X-Verification-PIN");
      EXPECT_EQ(heads[i],
                "POST /auth/request HTTP/1.1\r\nHost: " + hostPort +
                    "\r\nX-Sender-Name: Studio+PC\r\nX-Sender-Platform: LINUX\r\n"
                    "X-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8930\r\nX-Filename: a+b.txt\r\n"
                    "X-Filesize: 5\r\nX-Verification-PIN: " +
                    pin +
                    "\r\nX-Supports-Precheck: 1\r\nX-File-SHA256: "
                    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(heads[i + 1].ends_with("\r\nConnection: close\r\n\r\n")) << heads[i + 1];
      // Nothing of the extended protocol leaks into the uploads sent to a plain peer.
      EXPECT_EQ(heads[i + 1].find("X-Lumodesk"), std::string::npos);
    }
    // Two probes and eight requests, each on a connection of its own.
    EXPECT_EQ(accepted.load(), 10);
    EXPECT_EQ(digests.Reads(), 1);  // one file version, hashed once for all four sends
  });
}

TEST_F(SyncNetSend, AnswersOfThePeerAndWhatTheyLeaveShown) {
  WriteText(tmp_ / "f.txt", "0123456789");
  // One row per peer answer. The row gives the result of SendFile, the last record's fields, and
  // the number of requests the peer saw.
  struct Case {
    std::string what;
    std::string authReply;  // empty: the peer closes without answering
    int uploadStatus;
    bool ok;
    std::string last;
    bool completed, error;
    int64_t bytes;
    // 2 when an upload followed the authorization, 1 when the authorization answer ended the send.
    size_t connections;
  } cases[] = {
      {"accepted", kAccepted, 200, true, "Sent to Pixel!", true, false, 10, 2},
      {"accepted, stored as 201", kAccepted, 201, true, "Sent to Pixel!", true, false, 10, 2},
      {"already there", answer(208), 200, true, "Skipped \u2014 already on Pixel (0 bytes sent)",
       true, false, 10, 1},
      {"declined", answer(403), 200, false, "Transfer declined by Pixel", false, true, 0, 1},
      {"other status", answer(500), 200, false, "Authorization failed or timed out (HTTP 500)",
       false, true, 0, 1},
      {"no answer", "", 200, false, "Authorization error: read response: unexpected EOF", false,
       true, 0, 1},
      {"upload refused", kAccepted, 507, false, "Transfer failed with HTTP 507", false, true, 10,
       2},
  };
  for (const auto& c : cases) {
    ns_.Run([&] {
      StandIn pixel("192.168.1.44");
      pixel.onAuth = [&](const std::string&) { return c.authReply; };
      pixel.uploadStatus = c.uploadStatus;
      pixel.Start();
      Records rec;
      auto sent = SendFile(client(), tmp_ / "f.txt", pixel.peer, rec.fn());
      EXPECT_EQ(sent.has_value(), c.ok) << c.what;
      // The record may say more than the error ("Authorization error: " and the read error).
      if (!sent) {
        // The error may be only the tail of the record's message. The "no answer" record adds a
        // prefix before the read error.
        EXPECT_TRUE(c.last.ends_with(sent.error().message)) << sent.error().message;
      }
      auto last = rec.last();
      EXPECT_EQ(last.message, c.last) << c.what;
      EXPECT_EQ(last.isCompleted, c.completed) << c.what;
      EXPECT_EQ(last.isError, c.error) << c.what;
      EXPECT_EQ(last.bytesTransferred, c.bytes) << c.what;
      EXPECT_EQ(last.totalBytes, 10) << c.what;
      // A failed record too tells how far the file got.
      EXPECT_EQ(last.percentage, static_cast<double>(c.bytes) / 10) << c.what;
      EXPECT_EQ(pixel.Heads().size(), c.connections) << c.what;
    });
  }
}

TEST_F(SyncNetSend, ProgressEveryEightyMillisecondsOfTheMonotonicClockAndAtTheLastByte) {
  // Five chunks of the read/write loop: four full ones and one byte. sendfile moves what the
  // socket takes per call, so its records follow the calls: each tells the truth, they rise, and
  // with a clock that stands still only the last byte is reported.
  const std::string content(4 * kSendChunkBytes + 1, 'x');
  WriteText(tmp_ / "big.bin", content);
  WriteText(tmp_ / "empty.bin", "");
  struct Case {
    std::string file;
    // With 80 ms, every chunk passes the 80 ms threshold. With 50 ms, 100 ms has passed at every
    // second chunk, giving 49% and 99%, and then the last byte gives 100%.
    milliseconds step;  // how far the clock moves at each look
    std::vector<std::string> percents;
  } cases[] = {
      {"big.bin", milliseconds(0), {"Sending to Pixel (100%)..."}},
      {"big.bin",
       milliseconds(80),
       {"Sending to Pixel (24%)...", "Sending to Pixel (49%)...", "Sending to Pixel (74%)...",
        "Sending to Pixel (99%)...", "Sending to Pixel (100%)..."}},
      {"big.bin",
       milliseconds(50),
       {"Sending to Pixel (49%)...", "Sending to Pixel (99%)...", "Sending to Pixel (100%)..."}},
      // Only the head goes: nothing between "Sending to" and "Sent to".
      {"empty.bin", milliseconds(80), {}},
  };
  for (const auto& c : cases) {
    ns_.Run([&] {
      StandIn pixel("192.168.1.44");
      pixel.Start();
      PeerClient me = client();
      // The fake clock starts at the epoch and moves by step at each call. It is captured by
      // reference, so it keeps running across both copy modes.
      auto t = std::chrono::steady_clock::time_point{};
      me.env = test::WithMonotonicClock(me.env, [&] { return t += c.step; });
      for (BodyCopy mode : {BodyCopy::kSendfile, BodyCopy::kReadWrite}) {
        me.bodyCopy = mode;
        Records rec;
        ASSERT_TRUE(SendFile(me, tmp_ / c.file, pixel.peer, rec.fn()));
        auto messages = rec.messages();
        // At least the checking, waiting and sending messages plus the final one. Any percentages
        // sit between index 3 and the last entry.
        ASSERT_GE(messages.size(), 4u);
        EXPECT_EQ(messages[2], "Sending to Pixel...");
        EXPECT_EQ(messages.back(), "Sent to Pixel!");
        const std::vector<std::string> percents(messages.begin() + 3, messages.end() - 1);
        // The read/write loop matches the table exactly, and so does any case expecting at most
        // one percentage. Only sendfile runs that expect several records get the looser checks
        // below.
        if (mode == BodyCopy::kReadWrite || c.percents.size() <= 1) {
          EXPECT_EQ(percents, c.percents) << c.file << " " << c.step.count();
          continue;
        }
        // Locks the Records directly to read whole records, not just their messages.
        std::lock_guard lock(rec.mu);
        const std::vector<model::TransferProgress> sending(rec.seen.begin() + 3,
                                                           rec.seen.end() - 1);
        ASSERT_FALSE(sending.empty());
        for (size_t i = 0; i < sending.size(); ++i) {
          const auto& p = sending[i];
          const int64_t size = static_cast<int64_t>(content.size());
          EXPECT_EQ(p.totalBytes, size);
          // Each record must report strictly more bytes than the one before it.
          if (i > 0) EXPECT_GT(p.bytesTransferred, sending[i - 1].bytesTransferred);
          const double fraction =
              static_cast<double>(p.bytesTransferred) / static_cast<double>(size);
          // The percentage is truncated toward zero, as the 24% of the table shows.
          EXPECT_EQ(p.message,
                    fmt::format("Sending to Pixel ({}%)...", static_cast<int>(fraction * 100)));
        }
        EXPECT_EQ(sending.back().bytesTransferred, static_cast<int64_t>(content.size()));
      }
      auto bodies = pixel.Bodies();
      ASSERT_EQ(bodies.size(), 2u);
      // Two uploads per case, one per copy mode. Each must carry the whole file, or nothing for
      // empty.bin.
      for (const auto& body : bodies) EXPECT_EQ(body, c.file == "big.bin" ? content : "");
    });
  }
}

TEST_F(SyncNetSend, TheSecondHostIsUsedWhenTheFirstRefusesAndUnreachablePeersFail) {
  WriteText(tmp_ / "f.txt", "data");
  ns_.Run([&] {
    StandIn pixel("192.168.1.44");
    pixel.Start();
    model::PeerDevice peer = pixel.peer;
    // host names a refused address, and candidateHosts tries that same address first.
    peer.host = "192.168.1.50";  // nobody listens there
    peer.candidateHosts = {"192.168.1.50", "192.168.1.44"};
    Records rec;
    ASSERT_TRUE(SendFile(client(), tmp_ / "f.txt", peer, rec.fn()));
    auto heads = pixel.Heads();
    // The refused attempt leaves no head, and both requests reach .44 with its own Host header.
    ASSERT_EQ(heads.size(), 2u);
    const std::string host = "192.168.1.44:" + std::to_string(pixel.port);
    EXPECT_EQ(headerValue(heads[0], "Host"), host);
    EXPECT_EQ(headerValue(heads[1], "Host"), host);

    // Only an unreachable candidate remains. The test expects the error to name peer.host and the
    // port, and to end with the refusal.
    peer.candidateHosts = {"192.168.1.46"};
    auto failed = SendFile(client(), tmp_ / "f.txt", peer, rec.fn());
    ASSERT_FALSE(failed);
    const std::string prefix =
        "Cannot reach Pixel (192.168.1.50:" + std::to_string(pixel.port) + "): ";
    EXPECT_TRUE(failed.error().message.starts_with(prefix)) << failed.error().message;
    EXPECT_TRUE(failed.error().message.ends_with("connection refused")) << failed.error().message;
    EXPECT_EQ(rec.last().message, failed.error().message);
    EXPECT_TRUE(rec.last().isError);
    EXPECT_EQ(pixel.Heads().size(), 2u);
  });
}

TEST_F(SyncNetSend, MissingFilesAndFoldersAreNotSent) {
  std::filesystem::create_directories(tmp_ / "folder");
  // A path that does not exist and a directory get the same "File not found" error.
  for (const char* name : {"missing.txt", "folder"}) {
    ns_.Run([&] {
      StandIn pixel("192.168.1.44");
      pixel.Start();
      Records rec;
      auto sent = SendFile(client(), tmp_ / name, pixel.peer, rec.fn());
      ASSERT_FALSE(sent);
      const std::string msg = std::string("File not found: ") + name;
      EXPECT_EQ(sent.error().message, msg);
      // The error is the only record: no checking message is sent first, and no byte count is
      // known.
      ASSERT_EQ(rec.seen.size(), 1u);
      EXPECT_EQ(rec.seen[0].message, msg);
      EXPECT_TRUE(rec.seen[0].isError);
      EXPECT_EQ(rec.seen[0].totalBytes, 0);
      EXPECT_EQ(rec.seen[0].fileName, name);
      // No connection was made.
      EXPECT_TRUE(pixel.Heads().empty());
    });
  }
}

// The manager's jobs against stand-in peers.
class SyncNetSendJobs : public SyncNetSend {
 protected:
  // Settings go into tmp_, and the history file is written beside them, which the last test reads
  // back. The Manager reports the host name "studio".
  std::unique_ptr<Manager> manager() {
    ManagerEnvironment env;
    env.settingsPath = tmp_ / "config.json";
    env.hostName = [] { return std::optional<std::string>("studio"); };
    env.env = FixedEnv(Laptop());
    return std::make_unique<Manager>(
        0, [] { return std::string("."); }, nullptr, env);
  }
  // Waits for the job's last record: one whose message starts with an end text.
  static model::TransferProgress waitForEnd(Manager& m, const std::string& start) {
    // Polls until the deadline and sleeps 5 ms between snapshots, because the job runs on threads
    // of the Manager.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      auto p = m.Snapshot().transferProgress;
      // Matches by prefix only, so a caller can wait for a summary whose tail varies, such as an
      // error text.
      if (p && p->message.starts_with(start)) return *p;
      std::this_thread::sleep_for(milliseconds(5));
    }
    auto p = m.Snapshot().transferProgress;
    // A non-fatal failure that returns an empty record, so the caller's checks report what went
    // wrong instead of stopping the test.
    ADD_FAILURE() << "no record starting with " << start << "; the last: " << (p ? p->message : "");
    return {};
  }
};

TEST_F(SyncNetSendJobs, ParallelWithOneUnreachablePeerKeepsTheSourceAndReadsTheFileOnce) {
  const std::string file = tmp_ / "photo.jpg";
  WriteText(file, std::string(200000, 'p'));
  ns_.Run([&] {
    StandIn a("192.168.1.44"), b("192.168.1.45");
    a.peer.name = "Alpha";
    b.peer.name = "Beta";
    a.Start();
    b.Start();
    model::PeerDevice gone = a.peer;
    gone.name = "Gone";
    // .46 has no listener, so this third device is refused.
    gone.id = "192.168.1.46:8922";
    gone.host = "192.168.1.46";
    gone.port = 8922;
    gone.candidateHosts = {"192.168.1.46"};
    auto m = manager();
    for (const auto& p : {a.peer, b.peer, gone}) m->addOrMergePeer(p);
    // The list holds four ids but only three devices: the repeated id is sent to once. The final
    // true asks for a move.
    ASSERT_TRUE(
        m->SendFilesToPeersWithOptions({a.peer.id, gone.id, b.peer.id, a.peer.id}, {file}, true));
    // Two sends succeed and one fails, so the summary is neither completed nor an error, and the
    // source stays.
    auto end = waitForEnd(*m, "Sent to 2/3");
    EXPECT_EQ(end.message, "Sent to 2/3 devices (1 failed; source kept)");
    EXPECT_FALSE(end.isCompleted);
    EXPECT_FALSE(end.isError);
    EXPECT_EQ(end.fileName, "photo.jpg");
    EXPECT_TRUE(std::filesystem::exists(file));
    // No source was removed, so the version of the source files is unchanged.
    EXPECT_EQ(m->Snapshot().sourceFilesVersion, 0);
    // Both uploads used one reading of the file's digest.
    EXPECT_EQ(m->Digests().Reads(), 1);
    EXPECT_EQ(a.Bodies().size(), 1u);  // the repeated id is used once
    EXPECT_EQ(b.Bodies().size(), 1u);
    m->Shutdown();
  });
}

TEST_F(SyncNetSendJobs, MoveRemovesOnlyWhatEveryDeviceGot) {
  const std::string one = tmp_ / "one.txt", two = tmp_ / "two.txt";
  WriteText(one, "first");
  WriteText(two, "second");
  ns_.Run([&] {
    StandIn a("192.168.1.44"), b("192.168.1.45");
    a.peer.name = "Alpha";
    b.peer.name = "Beta";
    // b declines the second file only.
    b.onAuth = [](const std::string& head) {
      return head.find("X-Filename: two.txt") != std::string::npos ? answer(403)
                                                                   : std::string(kAccepted);
    };
    a.Start();
    b.Start();
    auto m = manager();
    m->addOrMergePeer(a.peer);
    m->addOrMergePeer(b.peer);
    ASSERT_TRUE(m->SendFilesToPeersWithOptions({a.peer.id, b.peer.id}, {one, two}, true));
    auto end = waitForEnd(*m, "Sent to 1/2");
    EXPECT_EQ(end.message, "Sent to 1/2 devices (1 failed; source kept)");
    EXPECT_EQ(end.fileName, "one.txt (+1 more)");
    // one.txt reached both devices and is removed. two.txt reached only one and stays.
    EXPECT_FALSE(std::filesystem::exists(one));  // both devices have it
    EXPECT_TRUE(std::filesystem::exists(two));
    // One removal raises the version of the source files to 1.
    EXPECT_EQ(m->Snapshot().sourceFilesVersion, 1);

    // Both accept: both removed, and the summary says so.
    WriteText(one, "first");
    b.onAuth = [](const std::string&) { return std::string(kAccepted); };
    ASSERT_TRUE(m->SendFilesToPeersWithOptions({a.peer.id, b.peer.id}, {one, two}, true));
    end = waitForEnd(*m, "Moved");
    EXPECT_EQ(end.message, "Moved 2 file(s) to 2/2 devices (removed from this device)!");
    EXPECT_TRUE(end.isCompleted);
    EXPECT_FALSE(std::filesystem::exists(one));
    EXPECT_FALSE(std::filesystem::exists(two));
    // The second job removes two more files, but the version moves only from 1 to 2, once for the
    // job.
    EXPECT_EQ(m->Snapshot().sourceFilesVersion, 2);
    m->Shutdown();
  });
}

TEST_F(SyncNetSendJobs, ABrowserPeerIsStagedAndNothingIsDeleted) {
  const std::string file = tmp_ / "a.txt";
  WriteText(file, "abc");
  ns_.Run([&] {
    StandIn a("192.168.1.44");
    a.Start();
    model::PeerDevice phone;
    // An id ending in ":web" marks a browser device. .77 is not an address in the namespace, and
    // the test expects the file to be staged there, not connected to.
    phone.id = "192.168.1.77:web";
    phone.name = "iPhone (Web)";
    phone.host = "192.168.1.77";
    phone.port = 8922;
    phone.candidateHosts = {"192.168.1.77"};
    auto m = manager();
    m->addOrMergePeer(a.peer);
    m->addOrMergePeer(phone);
    ASSERT_TRUE(m->SendFilesToPeersWithOptions({phone.id, a.peer.id}, {file}, true));
    // Staged at once, before the answer.
    EXPECT_EQ(m->PeerServer().SharedFilePaths(), std::vector<std::string>{file});
    auto end = waitForEnd(*m, "Sent to 1/1");
    // Only the reachable device counts among devices, and the staged browser shares its own tail.
    // A staged file keeps its source even in a move.
    EXPECT_EQ(end.message, "Sent to 1/1 devices (+ staged for 1 web)!");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(a.Bodies(), std::vector<std::string>{"abc"});
    m->Shutdown();
  });
}

TEST_F(SyncNetSendJobs, SequentialMoveToOneDevice) {
  const std::string one = tmp_ / "one.txt", two = tmp_ / "two.txt", tool = tmp_ / "tool.sh";
  WriteText(one, "1");
  WriteText(two, "2");
  WriteText(tool, "3");
  ns_.Run([&] {
    StandIn a("192.168.1.44");
    // The peer has one.txt already: a skip counts as delivered.
    a.onAuth = [](const std::string& head) {
      return head.find("X-Filename: one.txt") != std::string::npos ? answer(208)
                                                                   : std::string(kAccepted);
    };
    a.Start();
    auto m = manager();
    m->addOrMergePeer(a.peer);
    // The files are sent in the listed order: one.txt, then tool.sh, then two.txt.
    ASSERT_TRUE(m->SendFilesToPeersWithOptions({a.peer.id}, {one, tool, two}, true));
    auto end = waitForEnd(*m, "Moved 2 files");
    EXPECT_EQ(end.message, "Moved 2 files to Pixel (removed from this device)");
    EXPECT_EQ(end.fileName, "two.txt");
    EXPECT_FALSE(std::filesystem::exists(one));
    EXPECT_FALSE(std::filesystem::exists(two));
    EXPECT_TRUE(std::filesystem::exists(tool));  // sent, but protected
    // one.txt was skipped without an upload, so only tool.sh and two.txt carry bodies, in send
    // order.
    EXPECT_EQ(a.Bodies(), (std::vector<std::string>{"3", "2"}));
    // Two files removed, so the version of the source files moves by 2.
    EXPECT_EQ(m->Snapshot().sourceFilesVersion, 2);
    m->Shutdown();
  });
}

TEST_F(SyncNetSendJobs, ABatchToOneDeviceWithAFailedFileEndsSayingSoAndKeepsItsSource) {
  const std::string first = tmp_ / "first.bin", second = tmp_ / "second.txt",
                    third = tmp_ / "third.txt";
  struct Case {
    std::string what;
    bool move;
    std::function<void(StandIn&)> setUp;
    std::string summary;  // what the message starts with
    std::vector<std::string> bodies;
    std::vector<std::string> left;  // the sources still there
  } cases[] = {
      {"the first upload cut, in move mode",
       true,
       [&](StandIn& pixel) {
         // Only the upload of first.bin is cut. Its authorization is accepted as usual.
         pixel.cutUpload = [](const std::string& head) {
           return head.find("X-Filename: first.bin") != std::string::npos;
         };
       },
       "Sent 2 of 3 files to Pixel \u2014 first.bin failed: ",
       {"2", "3"},
       {first}},
      {"the second source removed while the first is asked for, the third declined",
       false,
       [&](StandIn& pixel) {
         // second.txt is deleted while first.bin's authorization is pending, so the job finds it
         // missing when its turn comes.
         pixel.onAuth = [&](const std::string& head) {
           if (head.find("X-Filename: first.bin") != std::string::npos)
             std::filesystem::remove(second);
           return head.find("X-Filename: third.txt") != std::string::npos ? answer(403)
                                                                          : std::string(kAccepted);
         };
       },
       "Sent 1 of 3 files to Pixel \u2014 2 failed (second.txt: file not found, ...)",
       {"big"},
       {first, third}},
  };
  // The sources are written again for each case, because a case may remove some of them.
  for (const auto& c : cases) {
    // Large enough that the cut comes while it is still being written.
    lumodesk::testing::WriteSparse(first, "big", 32 << 20);
    WriteText(second, "2");
    WriteText(third, "3");
    ns_.Run([&] {
      StandIn pixel("192.168.1.44");
      c.setUp(pixel);
      pixel.Start();
      auto m = manager();
      m->addOrMergePeer(pixel.peer);
      ASSERT_TRUE(m->SendFilesToPeersWithOptions({pixel.peer.id}, {first, second, third}, c.move));
      auto end = waitForEnd(*m, c.summary);
      EXPECT_TRUE(end.message.starts_with(c.summary)) << c.what << ": " << end.message;
      EXPECT_TRUE(end.isError) << c.what;
      EXPECT_FALSE(end.isCompleted) << c.what;
      EXPECT_EQ(end.fileName, "first.bin (+2 more)") << c.what;
      auto bodies = pixel.Bodies();
      // Bodies are cut to three bytes to compare just the start. A cut upload is not recorded, so
      // in the first case only "2" and "3" appear.
      for (auto& body : bodies) body = body.substr(0, 3);
      EXPECT_EQ(bodies, c.bodies) << c.what;
      for (const auto& path : {first, second, third}) {
        const bool kept = std::find(c.left.begin(), c.left.end(), path) != c.left.end();
        EXPECT_EQ(std::filesystem::exists(path), kept) << c.what << ": " << path;
      }
      // In move mode the two delivered files are removed and the version moves by 2. A copy
      // removes nothing.
      EXPECT_EQ(m->Snapshot().sourceFilesVersion, c.move ? 2 : 0) << c.what;
      m->Shutdown();
    });
  }
}

TEST_F(SyncNetSendJobs, ParallelCountsAMissingSourceAsAFailure) {
  const std::string file = tmp_ / "a.txt";
  WriteText(file, "abc");
  ns_.Run([&] {
    StandIn a("192.168.1.44"), b("192.168.1.45");
    a.Start();
    b.Start();
    b.peer.name = "Beta";
    auto m = manager();
    m->addOrMergePeer(a.peer);
    m->addOrMergePeer(b.peer);
    ASSERT_TRUE(
        m->SendFilesToPeersWithOptions({a.peer.id, b.peer.id}, {file, tmp_ / "gone.txt"}, true));
    auto end = waitForEnd(*m, "Sent to 0/2");
    EXPECT_EQ(end.message, "Sent to 0/2 devices (2 failed; source kept)");
    EXPECT_TRUE(end.isError);
    EXPECT_FALSE(end.isCompleted);
    // Both devices have a.txt: it goes, as a move asks.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(a.Bodies(), std::vector<std::string>{"abc"});
    EXPECT_EQ(b.Bodies(), std::vector<std::string>{"abc"});
    m->Shutdown();
  });
}

TEST_F(SyncNetSendJobs, ShutdownEndsASendHeldByThePeer) {
  const std::string file = tmp_ / "a.txt";
  WriteText(file, "abc");
  ns_.Run([&] {
    std::mutex mu;
    std::condition_variable cv;
    bool asked = false, release = false;
    StandIn a("192.168.1.44");
    a.onAuth = [&](const std::string&) {
      std::unique_lock lock(mu);
      asked = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return answer(403);
    };
    a.Start();
    auto m = manager();
    m->addOrMergePeer(a.peer);
    ASSERT_TRUE(m->SendFilesToPeersWithOptions({a.peer.id}, {file}, false));
    {
      std::unique_lock lock(mu);
      // Shutdown comes only after the request is known to be held by the peer.
      ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return asked; }));
    }
    m->Shutdown();  // returns while the peer still holds the request
    // Shutdown leaves an error record behind, and the test expects it to begin with "Authorization
    // error: ".
    auto last = m->Snapshot().transferProgress;
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isError);
    EXPECT_TRUE(last->message.starts_with("Authorization error: ")) << last->message;
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  });
}

// Each file of a send leaves one entry in the recent transfers, with the outcome the peer gave:
// stored, already there, declined by its user, refused for another reason (nobody answered), or
// never sent; the entry keeps the path and the device, so that a retry can send it again.
TEST_F(SyncNetSendJobs, EachFileEndsInTheRecentTransfersWithItsOutcome) {
  struct Case {
    std::string file, auth, outcome, message;
  } cases[] = {
      {"stored.txt", kAccepted, "sent", "Sent to Pixel!"},
      {"there.txt", answer(208), "skipped", "Skipped \u2014 already on Pixel (0 bytes sent)"},
      {"declined.txt", answer(403), "declined", "Transfer declined by Pixel"},
      {"unanswered.txt",
       "HTTP/1.1 403 Forbidden\r\nX-Decline-Reason: no-answer\r\nContent-Length: 0\r\n\r\n",
       "failed", "No answer from Pixel"},
      {"missing.txt", kAccepted, "failed", "File not found: missing.txt"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    paths.push_back(tmp_ / c.file);
    // Each file holds its own name, so its size is the length of that name. missing.txt is never
    // written.
    if (c.file != "missing.txt") WriteText(paths.back(), c.file);
  }
  ns_.Run([&] {
    StandIn peer("192.168.1.44");
    // The file name is matched with its trailing CRLF, so the name must match up to the end of the
    // header, not just its start.
    peer.onAuth = [&](const std::string& head) {
      for (const auto& c : cases) {
        if (head.find("X-Filename: " + c.file + "\r\n") != std::string::npos) return c.auth;
      }
      return std::string(kAccepted);
    };
    peer.Start();
    auto m = manager();
    m->addOrMergePeer(peer.peer);
    // The history version read before the send, to prove that the send raised it.
    const int64_t before = m->Snapshot().historyVersion;
    ASSERT_TRUE(m->SendFilesToPeersWithOptions({peer.peer.id}, paths, false));
    // The stored file and the skipped file count as sent: 2 of 5.
    waitForEnd(*m, "Sent 2 of 5");
    const auto view = m->History();
    EXPECT_EQ(m->Snapshot().historyVersion, view.version);
    EXPECT_GT(view.version, before);
    ASSERT_EQ(view.entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      // Newest first: the last file's entry leads.
      const TransferRecord& r = view.entries[std::size(cases) - 1 - i];
      const Case& c = cases[i];
      EXPECT_EQ(r.direction, "send") << c.file;
      EXPECT_EQ(r.outcome, c.outcome) << c.file;
      EXPECT_EQ(r.fileName, c.file) << c.file;
      EXPECT_EQ(r.path, paths[i]) << c.file;
      EXPECT_EQ(r.message, c.message) << c.file;
      EXPECT_EQ(r.peerId, peer.peer.id) << c.file;
      EXPECT_EQ(r.peerName, "Pixel") << c.file;
      EXPECT_EQ(r.size, c.file == "missing.txt" ? 0 : static_cast<int64_t>(c.file.size()))
          << c.file;
    }
    m->Shutdown();
  });
  // Written beside the settings file as it went.
  EXPECT_EQ(LoadHistory(tmp_ / "history.json").size(), std::size(cases));
}

}  // namespace
}  // namespace lumodesk::sync
