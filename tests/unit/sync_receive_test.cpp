// Receiving files: the staging file and the name rules, placement that never replaces, the upload
// route through ServeHTTP on a fake clock, and uploads over real sockets (SyncNet*, in the test
// binary's private network namespace), a full disk included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "core/path.h"
#include "core/text.h"
#include "http/testing.h"
#include "http_testing.h"
#include "netns_support.h"
#include "sync/peer_server/peer_server.h"
#include "sync/peer_server/receive.h"
#include "sync/peer_server/web_client.h"
#include "sync_server_reports.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using namespace std::chrono_literals;
using lumodesk::testing::ListNames;
using lumodesk::testing::ReadText;
using lumodesk::testing::RunInChild;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

// A name CreateStagingFile draws by itself: ".transfer_", thirteen digits, an underscore, eight
// lowercase hex digits and ".tmp", a hidden file in the receive folder.
const std::regex kStagingName(R"(\.transfer_\d{13}_[0-9a-f]{8}\.tmp)");

// ReceivedFileName percent-decodes the header, with "+" read as a space, and keeps only the part
// after the last "/" or "\", so "..%2F..%2Fetc%2Fpasswd" decodes to "../../etc/passwd" and keeps
// "passwd". Control characters, NUL and bidirectional marks become "_". A name longer than 255
// bytes is cut to 255. A name left with only dots, spaces or separators is replaced by a generated
// one.
TEST(SyncReceiveNames, CleanedNamesAndTheOnesNeverUsed) {
  struct Case {
    std::string header, name;  // name "" stands for a "download_<ms>" name
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"My%20Photo+1.jpg", "My Photo 1.jpg"},
      {"..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"C:%5CUsers%5Ca%5Cphoto.jpg", "photo.jpg"},
      {"%zz.txt", "%zz.txt"},    // undecodable: the raw text, cleaned
      {"a%00b.txt", "a_b.txt"},  // a NUL is a control character like the others
      {"%00", "_"},
      {"line%0Abreak%1B%5B2J.txt", "line_break_[2J.txt"},
      {"invoice%E2%80%AEfdp.exe", "invoice_fdp.exe"},
      {std::string(256, 'C'), std::string(255, 'C')},
      {"+..", ""},
      {"+.+", ""},
      {"..", ""},
      {"a%2F..", ""},
      {"+++", ""},
  };
  const std::regex generated(R"(download_\d{13})");
  for (const auto& c : cases) {
    std::string got = ReceivedFileName(c.header);
    // An empty expectation means only the shape of the name is checked, because the generated
    // digits differ between runs.
    if (c.name.empty()) {
      EXPECT_TRUE(std::regex_match(got, generated)) << c.header << " gave " << got;
    } else {
      EXPECT_EQ(got, c.name) << c.header;
    }
  }
}

// Each staging file must be created new, with O_EXCL semantics. A name already in use is skipped,
// whether a regular file, a link to a real file or a dangling link, and nothing is written through
// a link.
TEST(SyncReceiveStaging, ExclusiveNeverFollowingATakenName) {
  TempDir dir;
  // With no generator, CreateStagingFile draws its own name.
  auto fresh = CreateStagingFile(dir.path());
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_TRUE(std::regex_match(BaseName(fresh->path), kStagingName)) << fresh->path;
  // Only the owner read and write bits are checked; other bits may be set or not.
  EXPECT_EQ(lumodesk::testing::ModeOf(fresh->path) & 0600, 0600u);

  // A file and a link planted under the names drawn first are left alone; a third name is used.
  TempDir elsewhere;
  // The link target lives in another directory, so any write through the link would show up there.
  WriteText(elsewhere / "target", "keep me");
  WriteText(dir / ".transfer_1_planted1.tmp", "planted");
  // Exclusive creation fails on any existing name, a symlink included, so this name is refused
  // like the regular file.
  ASSERT_EQ(::symlink((elsewhere / "target").c_str(), (dir / ".transfer_1_planted2.tmp").c_str()),
            0);
  // A dangling link is the case a create without O_EXCL would follow, creating the missing target.
  ASSERT_EQ(::symlink((elsewhere / "missing").c_str(), (dir / ".transfer_1_dangling.tmp").c_str()),
            0);
  // The generator returns these in order, so the first three tries meet taken names and the fourth
  // is free.
  std::vector<std::string> names = {".transfer_1_planted1.tmp", ".transfer_1_planted2.tmp",
                                    ".transfer_1_dangling.tmp", ".transfer_1_free.tmp"};
  // It is captured by reference, so each retry inside CreateStagingFile advances it by one.
  size_t next = 0;
  auto staged = CreateStagingFile(dir.path(), [&] { return names[next++]; });
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged->path, dir / ".transfer_1_free.tmp");
  // The returned descriptor must be open for writing. Three bytes written prove it.
  ASSERT_EQ(::write(staged->fd.get(), "new", 3), 3);
  EXPECT_EQ(ReadText(dir / ".transfer_1_planted1.tmp"), "planted");
  EXPECT_EQ(ReadText(elsewhere / "target"), "keep me");
  // The dangling link's target was never created, so no open went through the link.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing"));

  // This generator always returns a taken name. The call must stop and report the open error
  // instead of retrying forever.
  auto taken = CreateStagingFile(dir.path(), [] { return ".transfer_1_planted2.tmp"; });
  ASSERT_FALSE(taken);
  // The error text is the operation, the path and the lowercase system message.
  EXPECT_EQ(taken.error().message, "open " + (dir / ".transfer_1_planted2.tmp") + ": file exists");
  EXPECT_EQ(ReadText(elsewhere / "target"), "keep me");
}

// moveFileSafely never replaces an existing target. On refusal it sets *taken, and both files keep
// their content, so the caller can pick another name.
TEST(SyncReceivePlacement, RenameNeverReplaces) {
  TempDir dir;
  WriteText(dir / "staged", "new");
  WriteText(dir / "photo.jpg", "old");
  bool taken = false;
  auto st = moveFileSafely(dir / "staged", dir / "photo.jpg", &taken);
  // A refused move is a failed status, not a success with the flag set.
  ASSERT_FALSE(st);
  EXPECT_TRUE(taken);
  EXPECT_EQ(ReadText(dir / "photo.jpg"), "old");
  EXPECT_EQ(ReadText(dir / "staged"), "new");

  // The flag is written on success too. It was true from the call before and must read false now.
  ASSERT_TRUE(moveFileSafely(dir / "staged", dir / "photo_1.jpg", &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(ReadText(dir / "photo_1.jpg"), "new");
  // The source name is gone after the move; only the old file and the new one remain.
  EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"photo.jpg", "photo_1.jpg"}));
}

// Across file systems: two small tmpfs mounts in a private mount namespace of a child process.
TEST(SyncReceivePlacement, CopyAcrossFileSystemsNeverReplacesAndLeavesNothingOnFailure) {
  // Mounting tmpfs and creating a mount namespace need real root, not a user namespace.
  if (!lumodesk::testing::Env().realRoot) GTEST_SKIP() << "needs root: mounts tmpfs in a child";
  TempDir a, b;
  // The lambda runs in a child process. Its mounts and namespace end with the child, and only the
  // returned string comes back. Each early return names the setup step that failed.
  std::string out = RunInChild([&]() -> std::string {
    // With a mount namespace of its own, the tmpfs mounts below never appear in the parent's view
    // of a and b.
    if (::unshare(CLONE_NEWNS) != 0) return "unshare failed";
    // Making "/" recursively private stops the mounts from propagating back to the parent
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private";
    // Two separate tmpfs mounts mean a rename from a to b fails with EXDEV, so moveFileSafely has
    // to copy. b is 64 KiB, small enough to fill.
    if (::mount("tmpfs", a.path().c_str(), "tmpfs", 0, "size=1m") != 0) return "mount a";
    if (::mount("tmpfs", b.path().c_str(), "tmpfs", 0, "size=64k") != 0) return "mount b";
    std::string report;
    // Collects one line per check, so a single comparison at the end shows every step.
    auto note = [&](const std::string& line) { report += line + "\n"; };

    WriteText(a / "staged", "content");
    bool taken = false;
    auto st = moveFileSafely(a / "staged", b / "doc.txt", &taken);
    note(st ? "moved" : st.error().message);
    // "content 0" means the target holds the copy and the source no longer exists.
    note(ReadText(b / "doc.txt") + " " + std::to_string(std::filesystem::exists(a / "staged")));

    WriteText(a / "staged", "again");
    // The target now exists, so even across file systems the copy is refused: "refused taken=1
    // content again" keeps both files.
    st = moveFileSafely(a / "staged", b / "doc.txt", &taken);
    note(std::string(st ? "moved" : "refused") + " taken=" + std::to_string(taken) + " " +
         ReadText(b / "doc.txt") + " " + ReadText(a / "staged"));

    // Larger than the target file system: the half-copied file goes again, the source stays.
    lumodesk::testing::WriteSparse(a / "big", "x", 512 << 10);
    // 512 << 10 is 524,288 bytes, eight times b's 64 KiB, so writing the copy hits ENOSPC. "0 1"
    // means the partial target was removed and the source kept.
    st = moveFileSafely(a / "big", b / "big", &taken);
    note(st ? "moved" : st.error().message);
    note(std::to_string(std::filesystem::exists(b / "big")) + " " +
         std::to_string(std::filesystem::exists(a / "big")));

    // The copy is synced whole before the source goes; a copy the disk will not sync goes again
    // and the source stays, so a crash can never leave neither.
    WriteText(a / "kept", "durable?");
    // The text stays "never" if the sync hook is not called, which the expected report would show.
    std::string synced = "never";
    // The fourth argument is called with the copy's descriptor in place of a real sync. Returning
    // EIO makes the sync fail. It records the copy's size at that moment.
    st = moveFileSafely(a / "kept", b / "kept.txt", &taken, [&](int fd) {
      struct stat info {};
      synced = ::fstat(fd, &info) == 0 ? std::to_string(info.st_size) : "fstat failed";
      return EIO;
    });
    note(st ? "moved" : st.error().message);
    // "8 0 durable?" means the copy held all eight bytes of "durable?" when the sync was tried,
    // the copy was then removed, and the source is intact.
    note(synced + " " + std::to_string(std::filesystem::exists(b / "kept.txt")) + " " +
         ReadText(a / "kept"));
    return report;
  });
  // The failures read "write <path>: ..." and "sync <path>: ...", each naming the target path on
  // b.
  EXPECT_EQ(out, "moved\ncontent 0\nrefused taken=1 content again\nwrite " + (b / "big") +
                     ": no space left on device\n0 1\nsync " + (b / "kept.txt") +
                     ": input/output error\n8 0 durable?\n");
}

// WebClientPeer turns an upload from a browser into a peer. It returns nothing for this machine's
// own addresses and for loopback.
TEST(SyncWebClient, BrowserPeersByAgentAndNoneForThisMachine) {
  const std::set<std::string> own = {"127.0.0.1", "0.0.0.0", "localhost", "192.168.1.20"};
  // The same fixed laptop environment is used as in the route tests below.
  const auto resolve = FixedEnv(Laptop()).Resolver();
  struct Case {
    std::string remote, agent, name;
    std::string id, shownName, platform;  // id "" when nothing is reported
  } cases[] = {
      {"192.168.1.44:5000", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", "", "192.168.1.44:web",
       "iPhone (Web)", "IOS"},
      {"192.168.1.44:5000", "Mozilla/5.0 (Linux; Android 14)", "Device", "192.168.1.44:web",
       "Android (Web)", "ANDROID"},
      {"192.168.1.44:5000", "Mozilla/5.0 (Macintosh; Intel Mac OS X)", "", "192.168.1.44:web",
       "Mac (Web)", "MAC"},
      {"192.168.1.44:5000", "Mozilla/5.0 (Windows NT 10.0)", "iPhone", "192.168.1.44:web",
       "iPhone (Web)", "WINDOWS"},
      {"192.168.1.44:5000", "curl/8.0", "", "192.168.1.44:web", "Web Client (192.168.1.44)",
       "UNKNOWN"},
      {"192.168.1.44:5000", "X11; Linux x86_64", "Studio", "192.168.1.44:web", "Studio (Web)",
       "LINUX"},
      {"127.0.0.1:5000", "Mozilla/5.0 (iPhone)", "", "", "", ""},
      {"127.8.0.2:5000", "Mozilla/5.0 (iPhone)", "", "", "", ""},
      {"192.168.1.20:5000", "Mozilla/5.0 (iPhone)", "", "", "", ""},
  };
  // The platform always comes from the User-Agent. A given name, except "Device", replaces the
  // device word: a Windows agent named "iPhone" shows "iPhone (Web)" but stays WINDOWS. With
  // neither, the name is "Web Client (<host>)".
  for (const auto& c : cases) {
    // The peer's port is the 8922 passed here, not the remote's source port 5000.
    auto peer = WebClientPeer(c.remote, c.agent, c.name, own, 8922, 77, resolve);
    if (c.id.empty()) {
      EXPECT_FALSE(peer) << c.remote;
      continue;
    }
    ASSERT_TRUE(peer) << c.remote << " " << c.agent;
    // The id is the remote host without its port, followed by ":web".
    EXPECT_EQ(peer->id, c.id);
    EXPECT_EQ(peer->name, c.shownName) << c.agent;
    EXPECT_EQ(model::PlatformName(peer->platform), c.platform) << c.agent;
    EXPECT_EQ(peer->port, 8922);
    // Only the host part of the remote address is offered as a way to reach the peer.
    EXPECT_EQ(peer->candidateHosts, std::vector<std::string>{"192.168.1.44"});
  }
}

using Reports = test::ServerReports;

// A body handed over in chunks, the fake clock moving 100 ms before each.
class SyncReceiveRoute : public ::testing::Test {
 protected:
  // Time in the server's Env is read from clockMs_. The clock moves only when the body reader
  // advances it, so progress timing is exact and independent of real time.
  SyncReceiveRoute() {
    const Env env = test::WithMonotonicClock(FixedEnv(Laptop()), [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs_.load()));
    });
    // The server is never started. Requests go straight to ServeHTTP, and dir_ is the receive
    // folder the report callbacks are given.
    server_ = std::make_unique<PeerServer>(8922, "Studio", model::DevicePlatform::kLinux,
                                           reports_.callbacks(dir_.path()), env);
  }
  // A POST to /transfer from the given remote address. The body is fed chunk by chunk through
  // bodyReader, and contentLength is what the request declares, or none for a chunked body.
  http::Recorder upload(http::Headers h, std::vector<std::string> chunks,
                        std::optional<uint64_t> contentLength,
                        const std::string& remote = "192.168.1.44:51000") {
    http::Request req = http::MakeRequest("POST", "/transfer", {}, std::move(h));
    req.remoteAddress = remote;
    req.contentLength = contentLength;
    // Shared, so every copy of the reader keeps the same read position.
    auto next = std::make_shared<size_t>(0);
    req.bodyReader = [this, chunks, next](std::span<char> buf) -> Result<size_t> {
      // Returning 0 marks the end of the body.
      if (*next == chunks.size()) return size_t{0};
      // The clock moves 100 ms before each chunk is handed over, so the server sees each chunk
      // arrive 100 ms after the one before.
      clockMs_ += 100;
      const std::string& c = chunks[(*next)++];
      std::copy(c.begin(), c.end(), buf.begin());
      return c.size();
    };
    http::Recorder rec;
    // ServeHTTP handles the whole request before returning. Done then closes the recorder so
    // status and body can be read.
    server_->ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec;
  }

  // Milliseconds since the steady clock's epoch; only the body reader advances it.
  std::atomic<int64_t> clockMs_{5'000'000};
  TempDir dir_;
  Reports reports_;
  // Declared last, so it is destroyed first, before the reports and folder its callbacks use.
  std::unique_ptr<PeerServer> server_;
};

// Ten 1000-byte chunks, 100 ms apart. A record is due once 150 ms have passed since the last one,
// so records come after chunks 2, 4, 6, 8 and 10, at 2000, 4000 and so on. A completion record
// follows them.
TEST_F(SyncReceiveRoute, ProgressEvery150MsWithTheDeclaredOrTheReceivedTotal) {
  server_->ApprovePeer("192.168.1.44");
  const std::vector<std::string> chunks(10, std::string(1000, 'z'));
  struct Case {
    std::string what, filesize;
    std::optional<uint64_t> contentLength;
    std::vector<std::string> expect;  // bytes/total percentage message, after the start record
  } cases[] = {
      {"X-Filesize",
       "10000",
       10000,
       {"2000/10000 0.2 Receiving from Pixel (20%)...",
        "4000/10000 0.4 Receiving from Pixel (40%)...",
        "6000/10000 0.6 Receiving from Pixel (60%)...",
        "8000/10000 0.8 Receiving from Pixel (80%)...",
        "10000/10000 1 Receiving from Pixel (100%)...", "10000/10000 1 Received from Pixel"}},
      {"Content-Length only",
       "",
       10000,
       {"2000/10000 0.2 Receiving from Pixel (20%)...",
        "4000/10000 0.4 Receiving from Pixel (40%)...",
        "6000/10000 0.6 Receiving from Pixel (60%)...",
        "8000/10000 0.8 Receiving from Pixel (80%)...",
        "10000/10000 1 Receiving from Pixel (100%)...", "10000/10000 1 Received from Pixel"}},
      {"chunked, no size",
       "",
       std::nullopt,
       {"2000/2000 1 Receiving from Pixel (100%)...", "4000/4000 1 Receiving from Pixel (100%)...",
        "6000/6000 1 Receiving from Pixel (100%)...", "8000/8000 1 Receiving from Pixel (100%)...",
        "10000/10000 1 Receiving from Pixel (100%)...", "10000/10000 1 Received from Pixel"}},
  };
  // Each upload gets its own name, f1.bin to f3.bin, so the same content under the same name is
  // never skipped as a duplicate.
  int n = 0;
  for (const auto& c : cases) {
    {
      // Callbacks append under mu, so the list is cleared under the same lock.
      std::lock_guard lock(reports_.mu);
      reports_.progress.clear();
    }
    http::Headers h;
    h.Add("X-Sender-Name", "Pixel");
    h.Add("X-Filename", "f" + std::to_string(++n) + ".bin");
    if (!c.filesize.empty()) h.Add("X-Filesize", c.filesize);
    http::Recorder rec = upload(h, chunks, c.contentLength);
    EXPECT_EQ(rec.status, 200) << c.what;
    EXPECT_EQ(rec.body, "OK") << c.what;
    std::lock_guard lock(reports_.mu);
    ASSERT_FALSE(reports_.progress.empty());
    const auto& first = reports_.progress.front();
    EXPECT_EQ(first.message, "Receiving from Pixel...") << c.what;
    // The start record's total is X-Filesize, else Content-Length, else 0.
    EXPECT_EQ(first.totalBytes, c.filesize.empty() && !c.contentLength ? 0 : 10000) << c.what;
    std::vector<std::string> got;
    for (size_t i = 1; i < reports_.progress.size(); ++i) {
      const auto& p = reports_.progress[i];
      got.push_back(
          fmt::format("{}/{} {} {}", p.bytesTransferred, p.totalBytes, p.percentage, p.message));
    }
    EXPECT_EQ(got, c.expect) << c.what;
  }
  // The last case, chunked with no size, still stores all ten chunks.
  EXPECT_EQ(ReadText(dir_ / "f3.bin"), std::string(10000, 'z'));
}

// An X-Filesize with a sign, a suffix or a value past the 64-bit range is treated as missing.
// Content-Length then stands in when there is one; otherwise the total stays 0.
TEST_F(SyncReceiveRoute, ASizeThatIsNoCountOfBytesIsUndeclared) {
  server_->ApprovePeer("192.168.1.44");
  const std::vector<std::string> chunks(2, std::string(1000, 'z'));
  struct Case {
    std::string filesize;
    std::optional<uint64_t> contentLength;
    int64_t total;  // of the start record and of the records after it
  } cases[] = {
      {"-10000", std::nullopt, 0},
      {"-10000", 2000, 2000},  // the Content-Length stands in, as for a missing size
      {"+2000", std::nullopt, 0},
      {"2k", std::nullopt, 0},
      {"99999999999999999999", std::nullopt, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filesize);
    // Records from the previous case are dropped so front() is this upload's start record.
    reports_.clear();
    http::Headers h;
    h.Add("X-Sender-Name", "Pixel");
    h.Add("X-Filename", "s" + std::to_string(++n) + ".bin");
    h.Add("X-Filesize", c.filesize);
    http::Recorder rec = upload(h, chunks, c.contentLength);
    EXPECT_EQ(rec.status, 200);
    std::lock_guard lock(reports_.mu);
    ASSERT_GE(reports_.progress.size(), 2u);
    EXPECT_EQ(reports_.progress.front().totalBytes, c.total);
    // Undeclared, the bytes received so far stand for the total.
    const auto& later = reports_.progress[1];
    // With no declared total, each later record uses the bytes received so far as its total.
    EXPECT_EQ(later.totalBytes, c.total > 0 ? c.total : later.bytesTransferred);
    // A size such as "-10000" must never lead to a negative share.
    EXPECT_GE(later.percentage, 0);
  }
}

// Approval belongs to the connection's own address, regardless of its port and of the
// X-Sender-Host it declares. Only an accepted upload that carries a User-Agent reports a browser
// peer.
TEST_F(SyncReceiveRoute, OnlyAHostThatMaySendIsServedAndOurOwnClientIsNoBrowser) {
  auto send = [&](const std::string& remote, bool userAgent) {
    http::Headers h;
    h.Add("X-Sender-Name", "Pixel");
    h.Add("X-Sender-Host", "192.168.1.44");
    h.Add("X-Filename", "note.txt");
    if (userAgent) h.Add("User-Agent", "Mozilla/5.0 (Linux; Android 14)");
    return upload(h, {"hello"}, 5, remote);
  };
  // Before any approval the upload is refused with 403 and "DECLINED". Nothing is created and
  // nothing is reported.
  http::Recorder refused = send("192.168.1.44:51000", true);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "DECLINED");
  EXPECT_TRUE(ListNames(dir_.path()).empty()) << "not even a staging file";
  {
    std::lock_guard lock(reports_.mu);
    EXPECT_TRUE(reports_.progress.empty());
    EXPECT_TRUE(reports_.peers.empty());
  }

  server_->ApprovePeer("192.168.1.44");
  // The declared host does not stand in for the connection's: another machine on the same
  // network that names an approved host is still refused.
  EXPECT_EQ(send("192.168.1.45:51000", true).status, 403);
  // Nor one that reaches us from another network, where the declared host would be the better
  // address to reach it by: consent belongs to the connection's own address.
  EXPECT_EQ(send("10.20.0.5:51000", false).status, 403);
  // Only the address counts. Two different source ports of an approved host are both served.
  EXPECT_EQ(send("192.168.1.44:51000", false).status, 200);
  // Same name and the same "hello" as the upload just before, so it is answered 200 and reported
  // as a skipped duplicate.
  EXPECT_EQ(send("192.168.1.44:51001", true).status, 200);
  server_->RevokePeer("192.168.1.44");
  // After revocation the same host is refused again.
  EXPECT_EQ(send("192.168.1.44:51002", false).status, 403);

  EXPECT_EQ(ListNames(dir_.path()), (std::vector<std::string>{"note.txt"}));
  std::lock_guard lock(reports_.mu);
  // Refused uploads report no peer, even those with a User-Agent. Of the two accepted ones, only
  // the one at port 51001 had a User-Agent.
  ASSERT_EQ(reports_.peers.size(), 1u) << "only the upload with a User-Agent reports a browser";
  EXPECT_EQ(reports_.peers[0].id, "192.168.1.44:web");
  // The shown name comes from X-Sender-Name, not from the agent's device word.
  EXPECT_EQ(reports_.peers[0].name, "Pixel (Web)");
  ASSERT_EQ(reports_.files.size(), 2u);
  EXPECT_EQ(reports_.files[1].name, "note.txt (Duplicate Skipped)");
  // A sender is recorded for each accepted upload, the skipped duplicate included.
  EXPECT_EQ(reports_.senders, (std::vector<std::string>{"Pixel", "Pixel"}));
}

// Names from a hostile sender: too long for a file name (also once the collision suffix is
// added), taken by a link that points nowhere, or holding control characters. Each upload is
// stored, under a name that fits and shows what it is, and nothing is written through a link.
TEST_F(SyncReceiveRoute, HostileNamesAreStoredUnderNamesThatFit) {
  // The host must be approved, or every case below would be refused.
  server_->ApprovePeer("192.168.1.44");
  TempDir elsewhere;
  // note.txt is a dangling link out of the receive folder. Following it would create planted.txt
  // elsewhere.
  ASSERT_EQ(::symlink((elsewhere / "planted.txt").c_str(), (dir_ / "note.txt").c_str()), 0);
  const std::string han = "\xE4\xB8\xAD";  // U+4E2D, three bytes
  std::string han90, han83, han81;
  for (int i = 0; i < 90; ++i) han90 += han;
  for (int i = 0; i < 83; ++i) han83 += han;
  for (int i = 0; i < 81; ++i) han81 += han;
  // A name of exactly 255 bytes, so the fourth case collides with a name already at the limit.
  WriteText(dir_ / (std::string(251, 'x') + ".jpg"), "another photo");

  struct Case {
    std::string what, header, body, stored;
  } cases[] = {
      {"274 bytes", QueryEscape(han90 + ".jpg"), "first", han83 + ".jpg"},
      {"274 bytes, a different file", QueryEscape(han90 + ".jpg"), "second", han81 + "_Pixel.jpg"},
      {"256 bytes", std::string(256, 'C'), "third", std::string(255, 'C')},
      {"255 bytes, taken", std::string(251, 'x') + ".jpg", "fourth",
       std::string(245, 'x') + "_Pixel.jpg"},
      {"taken by a dangling link", "note.txt", "fifth", "note_Pixel.txt"},
      {"control characters", "a%0Ab%E2%80%AEc.txt", "sixth", "a_b_c.txt"},
  };
  // Cases share the folder and run in order. The second case collides with the file the first one
  // stored. 274 bytes are cut to 83 characters plus ".jpg", 253 bytes, since 84 would make 256 and
  // cuts fall between characters. With "_Pixel", 81 characters make 243 + 10 = 253 bytes. 245 "x"
  // plus "_Pixel.jpg" is 255.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    http::Headers h;
    h.Add("X-Sender-Name", "Pixel");
    h.Add("X-Filename", c.header);
    // Content-Length equals the body, so each upload has a declared total.
    http::Recorder rec = upload(h, {c.body}, c.body.size());
    EXPECT_EQ(rec.status, 200);
    EXPECT_EQ(rec.body, "OK");
    EXPECT_EQ(ReadText(dir_ / c.stored), c.body);
    std::lock_guard lock(reports_.mu);
    ASSERT_EQ(reports_.files.size(), 1u);
    EXPECT_EQ(reports_.files[0].name, c.stored);
  }
  // Nothing was written through the link, and the link itself was left in place.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "planted.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "note.txt"));
}

// A sender's name is shown in the banner, the list of peers and the record of received files,
// and a file's name in the banner: control and bidirectional characters in them show as "_".
TEST_F(SyncReceiveRoute, ControlCharactersInNamesAreShownAsUnderscores) {
  // "Evil%0A%1B%5B31mPhone%E2%80%AE" decodes to a newline, an ESC, the text "[31m", "Phone" and
  // U+202E. The newline, the ESC and U+202E each become "_", giving "Evil__[31mPhone_". In the
  // file name, %C2%85 is U+0085, a C1 control, so "report_.pdf".
  server_->ApprovePeer("192.168.1.44");
  http::Headers h;
  h.Add("X-Sender-Name", "Evil%0A%1B%5B31mPhone%E2%80%AE");
  h.Add("X-Filename", "report%C2%85.pdf");
  h.Add("User-Agent", "Mozilla/5.0 (Linux; Android 14)");
  http::Recorder rec = upload(h, {"data"}, 4);
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(ReadText(dir_ / "report_.pdf"), "data");
  std::lock_guard lock(reports_.mu);
  std::vector<std::string> progress;
  for (const auto& p : reports_.progress) progress.push_back(p.fileName + ": " + p.message);
  EXPECT_EQ(progress, (std::vector<std::string>{"report_.pdf: Receiving from Evil__[31mPhone_...",
                                                "report_.pdf: Received from Evil__[31mPhone_"}));
  EXPECT_EQ(reports_.senders, std::vector<std::string>{"Evil__[31mPhone_"});
  ASSERT_EQ(reports_.peers.size(), 1u);
  EXPECT_EQ(reports_.peers[0].name, "Evil__[31mPhone_ (Web)");
}

// Uploads over real sockets in a network namespace of the test's own, where 192.168.1.44 and .45
// (on lo) stand for two devices on this laptop's Wi-Fi; .44 is approved. Loopback addresses are
// no LAN hosts, so they cannot be approved.
class SyncNetReceive : public ::testing::Test {
 protected:
  // Port 0 lets the kernel choose a free port, read back through Port(). The host is approved only
  // once the server is running.
  void start() {
    server_ = std::make_unique<PeerServer>(0, "Studio", model::DevicePlatform::kLinux,
                                           reports_.callbacks(folder_), FixedEnv(Laptop()));
    ASSERT_TRUE(server_->Start());
    server_->ApprovePeer("192.168.1.44");
  }
  // Downloads is not created here. The tests show the server creates it on its first accepted
  // upload, and that a refused upload leaves dir_ empty.
  void SetUp() override {
    ASSERT_TRUE(ns_.ok());
    folder_ = dir_ / "Downloads";
    // The addresses are added as /32 on lo inside the namespace, so connections can come from
    // them. The server is started in the same namespace so its socket is reachable there.
    ns_.Run([&] {
      lumodesk::testing::ip({"link", "set", "lo", "up"});
      lumodesk::testing::ip({"addr", "add", "192.168.1.44/32", "dev", "lo"});
      lumodesk::testing::ip({"addr", "add", "192.168.1.45/32", "dev", "lo"});
      start();
    });
  }
  // Stops the server before the members it uses are destroyed.
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // A connection from the address to the server, made inside the namespace; -1 on failure.
  int connectFrom(const char* from) {
    return lumodesk::testing::ConnectFrom(ns_, from, server_->Port());
  }
  // With a length, Content-Length and X-Filesize are equal; without one the body is chunked. The
  // declared X-Sender-Host is loopback, and Connection: close makes the server close after
  // answering.
  static std::string head(const std::string& name, std::optional<size_t> length) {
    std::string h =
        "POST /transfer HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/octet-stream\r\n";
    h += length ? fmt::format("Content-Length: {}\r\nX-Filesize: {}\r\n", *length, *length)
                : std::string("Transfer-Encoding: chunked\r\n");
    return h + "X-Filename: " + QueryEscape(name) +
           "\r\nX-Sender-Name: Pixel\r\nX-Sender-Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
  }
  // The whole answer to an upload of body (chunked: in three chunks).
  std::string upload(const std::string& name, const std::string& body, bool chunked = false,
                     const char* from = "192.168.1.44") {
    int fd = connectFrom(from);
    if (fd < 0) return "no connection";
    if (!chunked) {
      http::test::SendText(fd, head(name, body.size()) + body);
    } else {
      http::test::SendText(fd, head(name, std::nullopt));
      // This makes at most three chunks: 200,001 bytes give chunks of 66,668, 66,668 and 66,665.
      // An empty body sends only the final zero chunk.
      const size_t third = body.size() / 3 + 1;
      for (size_t off = 0; off < body.size(); off += third) {
        std::string piece = body.substr(off, third);
        // Chunk sizes are written in hex, as HTTP chunked encoding requires.
        http::test::SendText(fd, fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n");
      }
      http::test::SendText(fd, "0\r\n\r\n");
    }
    std::string answer = http::test::ReadUntilClose(fd);
    ::close(fd);
    return answer;
  }
  // Deterministic filler bytes that depend only on n and seed, so a stored file can be compared
  // with what was sent.
  static std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
  }

  // Declared first, so it is destroyed last, after the server that runs inside it.
  lumodesk::testing::Netns ns_;
  TempDir dir_;
  std::string folder_;
  Reports reports_;
  std::unique_ptr<PeerServer> server_;
};

// True when the status line matches and the answer ends with the given body right after the blank
// line that ends the headers.
bool answered(const std::string& answer, const std::string& status, const std::string& body) {
  return answer.starts_with("HTTP/1.1 " + status + "\r\n") && answer.ends_with("\r\n\r\n" + body);
}

// Uploads run in order against one folder. The second report.pdf has other bytes and is stored
// beside it. "../report.pdf" reduces to report.pdf with the same bytes, so it is skipped but still
// answered 200 OK.
TEST_F(SyncNetReceive, FilesArriveWholeUnderTheirNamesOrBesideADifferentOne) {
  const std::string report = bytes(700'000, 1);
  const std::string other = bytes(300'000, 2);
  const std::string notes = bytes(200'001, 3);
  std::string a = upload("report.pdf", report);
  EXPECT_TRUE(answered(a, "200 OK", "OK")) << a;
  a = upload("report.pdf", other);
  EXPECT_TRUE(answered(a, "200 OK", "OK")) << a;
  a = upload("../report.pdf", report);  // the same bytes again: dropped
  EXPECT_TRUE(answered(a, "200 OK", "OK")) << a;
  // An empty body with Content-Length 0 still gives an empty file.
  EXPECT_TRUE(answered(upload("empty.txt", ""), "200 OK", "OK"));
  EXPECT_TRUE(answered(upload("notes.txt", notes, true), "200 OK", "OK"));

  EXPECT_EQ(ListNames(folder_),
            (std::vector<std::string>{"empty.txt", "notes.txt", "report.pdf", "report_Pixel.pdf"}));
  EXPECT_TRUE(ReadText(folder_ + "/report.pdf") == report);
  EXPECT_TRUE(ReadText(folder_ + "/report_Pixel.pdf") == other);
  EXPECT_TRUE(ReadText(folder_ + "/notes.txt") == notes);
  EXPECT_EQ(ReadText(folder_ + "/empty.txt"), "");
  // The receive folder was created by the server with mode 0755.
  EXPECT_EQ(lumodesk::testing::ModeOf(folder_), 0755u);

  std::lock_guard lock(reports_.mu);
  std::vector<std::string> names;
  for (const auto& f : reports_.files) names.push_back(f.name + " " + std::to_string(f.size));
  // The skipped duplicate is reported with its size and the "(Duplicate Skipped)" mark.
  EXPECT_EQ(names, (std::vector<std::string>{"report.pdf 700000", "report_Pixel.pdf 300000",
                                             "report.pdf (Duplicate Skipped) 700000", "empty.txt 0",
                                             "notes.txt 200001"}));
  // head never sends a User-Agent.
  EXPECT_TRUE(reports_.peers.empty()) << "no User-Agent: no browser peer";
}

// .45 was never approved, and .44 is revoked just before its upload. Both are refused before
// anything is stored.
TEST_F(SyncNetReceive, WithoutApprovalNothingIsWritten) {
  for (const char* from : {"192.168.1.45", "192.168.1.44"}) {
    if (std::string(from) == "192.168.1.44") server_->RevokePeer("192.168.1.44");
    std::string a = upload("x.bin", bytes(500'000, 4), false, from);
    EXPECT_TRUE(answered(a, "403 Forbidden", "DECLINED")) << from << ": " << a;
  }
  // Nothing is created, not even the receive folder.
  EXPECT_TRUE(ListNames(dir_.path()).empty()) << "not even the receive folder";
  std::lock_guard lock(reports_.mu);
  EXPECT_TRUE(reports_.progress.empty());
}

// The sender declares 4 MiB, sends 1 MiB and closes. The interrupted upload must end in an error
// record and leave no staging file.
TEST_F(SyncNetReceive, ASenderGoneMidUploadLeavesNoStagingFile) {
  int fd = connectFrom("192.168.1.44");
  ASSERT_GE(fd, 0);
  http::test::SendText(fd, head("movie.mp4", 4 << 20) + bytes(1 << 20, 5));
  {
    // Once the server has begun to store it, the sender dies.
    std::unique_lock lock(reports_.mu);
    // Waits up to 10 s for the first progress record, so the close comes after storing began.
    reports_.changed.wait_for(lock, 10s, [&] { return !reports_.progress.empty(); });
  }
  ::close(fd);
  model::TransferProgress last = reports_.final();
  EXPECT_TRUE(last.isError);
  EXPECT_EQ(last.message, "Transfer interrupted: unexpected EOF");
  EXPECT_EQ(last.fileName, "movie.mp4");
  EXPECT_EQ(last.totalBytes, 4 << 20);
  EXPECT_EQ(last.bytesTransferred, 1 << 20);
  // 1 MiB of a declared 4 MiB gives 0.25, and bytesTransferred counts every byte sent before the
  // close.
  EXPECT_DOUBLE_EQ(last.percentage, 0.25) << "a failed record tells how far it got";
  EXPECT_TRUE(ListNames(folder_).empty());
}

TEST_F(SyncNetReceive, AStoredFileEndsWhereTheBodysLengthSays) {
  // The body comes after its head, as from a sender, so that it is moved inside the kernel; what
  // a sender sends past its Content-Length is no part of the file, and an X-Filesize that says
  // otherwise changes nothing but the progress totals.
  const std::string body = bytes((2 << 20) + 3, 6);
  struct Case {
    const char* name;
    std::string declared;  // X-Filesize
    std::string after;     // sent after the body
  } cases[] = {
      {"bytes after the body", std::to_string(body.size()), std::string(5000, 'x')},
      {"a smaller X-Filesize", "1000", ""},
      {"a larger X-Filesize", std::to_string(body.size() * 2), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first seven characters give "bytes a.bin", "a small.bin" and "a large.bin", three
    // distinct names.
    const std::string name = std::string(c.name).substr(0, 7) + ".bin";
    int fd = connectFrom("192.168.1.44");
    ASSERT_GE(fd, 0);
    http::test::SendText(
        fd, fmt::format("POST /transfer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n"
                        "X-Filesize: {}\r\nX-Filename: {}\r\nConnection: close\r\n\r\n",
                        body.size(), c.declared, name));
    // The pause lets the head be read and handled before the body arrives, as from a real sender.
    std::this_thread::sleep_for(50ms);
    http::test::SendText(fd, body + c.after);
    std::string a = http::test::ReadUntilClose(fd);
    ::close(fd);
    // Unread bytes at the close may reset the connection before the answer is read.
    if (c.after.empty()) EXPECT_TRUE(answered(a, "200 OK", "OK")) << a;
    // The file holds exactly the Content-Length bytes, whatever X-Filesize said and whatever
    // followed. On failure the stored size is printed.
    EXPECT_TRUE(ReadText(folder_ + "/" + name) == body) << ReadText(folder_ + "/" + name).size();
    model::TransferProgress last = reports_.final();
    EXPECT_TRUE(last.isCompleted);
    EXPECT_EQ(last.bytesTransferred, static_cast<int64_t>(body.size()));
  }
}

// "5\r\nhello\r\n" is a valid chunk, but "zz" is no hex chunk size. The server answers 400 and
// reports "bad chunk", and the staged part is removed.
TEST_F(SyncNetReceive, AMalformedChunkedBodyIsInterruptedAndLeavesNothing) {
  int fd = connectFrom("192.168.1.44");
  ASSERT_GE(fd, 0);
  http::test::SendText(fd, head("movie.mp4", std::nullopt) + "5\r\nhello\r\nzz\r\nmore\r\n");
  std::string a = http::test::ReadUntilClose(fd);
  ::close(fd);
  EXPECT_TRUE(answered(a, "400 Bad Request", "Transfer interrupted\n")) << a;
  model::TransferProgress last = reports_.final();
  EXPECT_TRUE(last.isError);
  EXPECT_EQ(last.message, "Transfer interrupted: bad chunk");
  EXPECT_TRUE(ListNames(folder_).empty());
}

TEST_F(SyncNetReceive, AFullDiskAnswersWriteErrorAndLeavesNothing) {
  if (!lumodesk::testing::Env().realRoot) GTEST_SKIP() << "needs root: mounts a small tmpfs";
  // The server from SetUp is stopped so a new one can be started inside the small tmpfs's mount
  // namespace.
  server_->Stop();
  // The mount point must exist before tmpfs can be mounted on it.
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  // The server runs in a mount namespace of its own, where a 256 KiB tmpfs is the receive folder;
  // every thread it starts stays there. The tmpfs is seen from here through a descriptor of it.
  std::string failure;
  int tmpfs = -1;
  ns_.Run([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      failure = std::string("mount namespace: ") + std::strerror(errno);
      return;
    }
    // Opened inside the new namespace, this descriptor lets the test thread, which does not see
    // the mount, list the tmpfs through /proc/self/fd.
    tmpfs = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    start();
  });
  ASSERT_EQ(failure, "");
  ASSERT_GE(tmpfs, 0);
  const std::string seen = "/proc/self/fd/" + std::to_string(tmpfs);

  // Declared too big for the disk: refused before a staging file exists, with why for our senders.
  std::string a = upload("big.bin", bytes(1 << 20, 6));
  // 1 MiB declared against a 256 KiB disk is refused up front with 500. The X-Decline-Reason
  // header names the cause.
  EXPECT_TRUE(answered(a, "500 Internal Server Error", "Write error\n")) << a;
  EXPECT_NE(a.find("\r\nX-Decline-Reason: no-space\r\n"), std::string::npos) << a;
  model::TransferProgress early = reports_.final();
  EXPECT_TRUE(early.isError);
  EXPECT_TRUE(early.message.starts_with("Transfer interrupted: not enough space (needs 1.1 MB, "))
      << early.message;
  EXPECT_EQ(early.bytesTransferred, 0);
  EXPECT_TRUE(ListNames(seen).empty());

  // Undeclared (chunked): the disk fills while the body comes.
  a = upload("big.bin", bytes(1 << 20, 6), true);
  // With no size declared, the space check cannot refuse early. The write fails mid-body, and the
  // staging file is removed.
  EXPECT_TRUE(answered(a, "500 Internal Server Error", "Write error\n")) << a;
  EXPECT_NE(a.find("\r\nX-Decline-Reason: no-space\r\n"), std::string::npos) << a;
  model::TransferProgress last = reports_.final();
  EXPECT_TRUE(last.isError);
  EXPECT_TRUE(last.message.starts_with("Transfer interrupted: write " + folder_ + "/.transfer_"))
      << last.message;
  EXPECT_TRUE(last.message.ends_with(": no space left on device")) << last.message;
  EXPECT_GT(last.bytesTransferred, 0);
  // A failed record with no declared total has a percentage of 0, not a share of the bytes
  // received.
  EXPECT_EQ(last.percentage, 0) << "no share of a size that was not declared";
  EXPECT_EQ(last.fileName, "big.bin");
  EXPECT_TRUE(ListNames(seen).empty());

  // Both failures freed their space, so a small file still fits.
  a = upload("small.txt", "fits");
  EXPECT_TRUE(answered(a, "200 OK", "OK")) << a;
  EXPECT_EQ(ListNames(seen), std::vector<std::string>{"small.txt"});
  EXPECT_EQ(ReadText(seen + "/small.txt"), "fits");
  // Stopped while the tmpfs descriptor is still open, before it is closed below.
  server_->Stop();
  ::close(tmpfs);
}

// A client that leaves while its authorization request is held ends the hold at once.
TEST(SyncNetAuth, AClientThatLeavesEndsItsHeldRequest) {
  // Fulfilled from the server's transfer-request callback, so the test knows the request is being
  // held.
  std::promise<void> raised;
  ServerCallbacks callbacks;
  callbacks.onTransferRequested = [&](const model::IncomingTransferRequest&) {
    raised.set_value();
  };
  PeerServerOptions options;
  // The hold is ten minutes, far beyond the wait below, so only the client leaving can end it in
  // time.
  options.authHold = 600s;
  PeerServer server(0, "Studio", model::DevicePlatform::kLinux, callbacks, FixedEnv(Laptop()),
                    options);
  ASSERT_TRUE(server.Start());
  // Connects over loopback in the test's own namespace, not through the SyncNetReceive namespace.
  int fd = http::test::Connect(static_cast<uint16_t>(server.Port()));
  ASSERT_GE(fd, 0);
  http::test::SendText(fd,
                       "POST /auth/request HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sender-Name: Pixel\r\n"
                       "X-Filename: a.jpg\r\nX-Filesize: 10\r\nX-Verification-PIN: 123456\r\n"
                       "X-Supports-Precheck: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // Blocks until the request is raised; by then it must be one held request.
  raised.get_future().wait();
  EXPECT_EQ(server.HeldRequests(), 1u);
  ::close(fd);
  // Polls up to 2000 times at 5 ms, about 10 s, for the hold to end after the close.
  for (int i = 0; i < 2000 && server.HeldRequests() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.HeldRequests(), 0u);
  server.Stop();
}

}  // namespace
}  // namespace lumodesk::sync
