// Receiving under faults: the staging files a killed run leaves and their removal at the next
// start, uploads refused before a byte is stored (no staging file possible, a receive folder
// replaced after the sender asked), a body that stalls, and a network cut in the middle of an
// upload between two real managers in network namespaces of the test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/text.h"
#include "http/testing.h"
#include "http_testing.h"
#include "netns_support.h"
#include "sync/manager/manager.h"
#include "sync/peer_server/peer_server.h"
#include "sync/peer_server/receive.h"
#include "sync/peer_server/staging_sweep.h"
#include "sync_server_reports.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using namespace std::chrono_literals;
using lumodesk::testing::ip;
using lumodesk::testing::ListNames;
using lumodesk::testing::Netns;
using lumodesk::testing::ReadText;
using lumodesk::testing::SetMtimeMs;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

// Only a guard against a hang; no test measures time.
constexpr auto kPatience = 30s;

// Polls pred every 5 ms until it holds or the guard runs out.
template <typename Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(SyncStagingSweep, OnlyExactStagingNames) {
  struct Case {
    const char* name;
    bool staging;
  } cases[] = {
      {".transfer_1734000000000_0a1b2c3d.tmp", true},
      {".transfer_0000000000000_ffffffff.tmp", true},
      {"transfer_1734000000000_0a1b2c3d.tmp", false},    // not hidden
      {".transfer_173400000000_0a1b2c3d.tmp", false},    // 12 digits
      {".transfer_17340000000000_0a1b2c3d.tmp", false},  // 14 digits
      {".transfer_1734000000000_0A1B2C3D.tmp", false},   // upper-case hex
      {".transfer_1734000000000_0a1b2c3.tmp", false},    // 7 hex digits
      {".transfer_1734000000000_0a1b2c3g.tmp", false},
      {".transfer_1734000000000_0a1b2c3d.tmp.part", false},
      {".transfer_1734000000000_0a1b2c3d.TMP", false},
      {".transfer_1734000000000-0a1b2c3d.tmp", false},
      {".transfer_17340000000x0_0a1b2c3d.tmp", false},
      {".transfer__0a1b2c3d.tmp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStagingFileName(c.name), c.staging) << c.name;
  // What uploads create is what the sweep recognises.
  EXPECT_TRUE(IsStagingFileName(StagingFileName()));
}

TEST(SyncStagingSweep, RemovesOldStagingFilesAndNothingElse) {
  TempDir tmp;
  const std::string real = tmp / "disk/Downloads";
  std::filesystem::create_directories(real);
  const std::string folder = tmp / "Downloads";  // the receive folder may itself be a link
  std::filesystem::create_directory_symlink(real, folder);
  const int64_t start = NowMs();
  const timespec cutoff{static_cast<time_t>(start / 1000),
                        static_cast<long>(start % 1000) * 1000000};

  const std::string left1 = ".transfer_1734000000000_0a1b2c3d.tmp";
  const std::string left2 = ".transfer_1734000000001_ffff0000.tmp";
  WriteText(real + "/" + left1, std::string(100000, 'x'));  // what a killed upload left
  WriteText(real + "/" + left2, "");
  const std::string newer = ".transfer_1734000000002_12345678.tmp";  // written after the start
  WriteText(real + "/" + newer, "in progress");
  SetMtimeMs(real + "/" + newer, start + 60'000);
  const std::vector<std::string> alike = {"transfer_1734000000000_0a1b2c3d.tmp",
                                          ".transfer_1734000000000_0A1B2C3D.tmp",
                                          ".transfer_1734000000000_0a1b2c3d.tmp.part",
                                          ".transfer_17340000000_0a1b2c3d.tmp",
                                          "report.pdf",
                                          ".hidden"};
  for (const auto& name : alike) WriteText(real + "/" + name, name);
  // A folder, a link to a file elsewhere and a FIFO, each named like a staging file.
  const std::string dirLike = ".transfer_1734000000003_aaaaaaaa.tmp";
  std::filesystem::create_directory(real + "/" + dirLike);
  WriteText(real + "/" + dirLike + "/inside.txt", "kept");
  const std::string target = tmp / "elsewhere.txt";
  WriteText(target, "not ours");
  const std::string linkLike = ".transfer_1734000000004_bbbbbbbb.tmp";
  std::filesystem::create_symlink(target, real + "/" + linkLike);
  const std::string fifoLike = ".transfer_1734000000005_cccccccc.tmp";
  ASSERT_EQ(::mkfifo((real + "/" + fifoLike).c_str(), 0644), 0);
  // Everything but the newer one is an hour old, so that only its name or kind keeps it.
  const int64_t old = start - 3'600'000;
  for (const auto& name : {left1, left2, dirLike, fifoLike}) SetMtimeMs(real + "/" + name, old);
  for (const auto& name : alike) SetMtimeMs(real + "/" + name, old);
  SetMtimeMs(target, old);
  const timespec linkTimes[2] = {{old / 1000, 0}, {old / 1000, 0}};
  ::utimensat(AT_FDCWD, (real + "/" + linkLike).c_str(), linkTimes, AT_SYMLINK_NOFOLLOW);

  EXPECT_EQ(SweepStagingFiles(folder, cutoff), 2u);
  std::vector<std::string> want = alike;
  for (const auto& name : {newer, dirLike, linkLike, fifoLike}) want.push_back(name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListNames(real), want);
  EXPECT_EQ(ReadText(real + "/" + dirLike + "/inside.txt"), "kept");
  EXPECT_EQ(ReadText(target), "not ours");
  EXPECT_EQ(ReadText(real + "/" + newer), "in progress");
  EXPECT_EQ(SweepStagingFiles(folder, cutoff), 0u) << "a second sweep finds nothing";
  EXPECT_EQ(SweepStagingFiles(tmp / "missing", cutoff), 0u);
}

using Reports = test::ServerReports;

// Requests through ServeHTTP from 192.168.1.44, a host this device trusts.
class SyncFaultsRoute : public ::testing::Test {
 protected:
  SyncFaultsRoute() {
    server_ = std::make_unique<PeerServer>(8922, "Studio", model::DevicePlatform::kLinux,
                                           reports_.callbacks([this] {
                                             std::lock_guard lock(folderMu_);
                                             return folder_;
                                           }),
                                           FixedEnv(Laptop()), syncThroughHooks());
    server_->TrustPeer("192.168.1.44");
    setFolder(tmp_ / "Downloads");
  }
  // The disk syncs, through hooks a test may set (the route runs on the test's thread).
  PeerServerOptions syncThroughHooks() {
    PeerServerOptions o;
    o.syncFile = [this](int fd) { return syncFile_ ? syncFile_(fd) : SyncFileToDisk(fd); };
    o.syncFolder = [this](const std::string& folder) {
      return syncFolder_ ? syncFolder_(folder) : SyncFolderToDisk(folder);
    };
    return o;
  }
  void setFolder(std::string folder) {
    std::lock_guard lock(folderMu_);
    folder_ = std::move(folder);
  }
  http::Recorder serve(const std::string& path, const std::string& name, std::string body) {
    http::Headers h;
    h.Add("X-Sender-Name", "Pixel");
    h.Add("X-Filename", name);
    h.Add("X-Filesize", std::to_string(body.size()));
    http::Request req = http::MakeRequest("POST", path, body, std::move(h));
    req.remoteAddress = "192.168.1.44:51000";
    req.contentLength = body.size();
    http::Recorder rec;
    server_->ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec;
  }
  // The exchange of a sender: ask, then upload.
  http::Recorder send(const std::string& name, const std::string& body) {
    http::Recorder asked = serve("/auth/request", name, "");
    EXPECT_EQ(asked.status, 200) << asked.body;
    return serve("/transfer", name, body);
  }

  TempDir tmp_;
  Reports reports_;
  std::mutex folderMu_;
  std::string folder_;  // guarded by folderMu_
  std::function<int(int)> syncFile_;
  std::function<int(const std::string&)> syncFolder_;
  std::unique_ptr<PeerServer> server_;
};

// A received file is reported only once its content and then its name are on the disk. A disk
// that refuses either sync keeps no new file, reports nothing received and answers an error: a
// crash after a "Received" can then never lose the file to the start-up sweep of staging names.
TEST_F(SyncFaultsRoute, NothingIsReportedReceivedBeforeItAndItsNameAreOnTheDisk) {
  const std::string downloads = tmp_ / "Downloads";
  // The folder's names, a staging name shown as "<staging>", and the files reported so far.
  auto scene = [&] {
    std::string out = "[";
    for (const auto& n : ListNames(downloads)) {
      out += (out.size() > 1 ? " " : "") + (n.starts_with(".transfer_") ? "<staging>" : n);
    }
    std::lock_guard lock(reports_.mu);
    return out + "] " + std::to_string(reports_.files.size()) + " received";
  };
  struct Case {
    std::string what;
    std::string existing;  // content of a photo.jpg there before, if any
    int fileErr, folderErr;
    int status;
    std::string body;
    std::vector<std::string> syncs;  // what each sync saw, in order
    std::string after;               // scene() once answered
    std::string error;               // the failure's report after "Transfer interrupted: "
  } cases[] = {
      {"both synced",
       "",
       0,
       0,
       200,
       "OK",
       {"file of 5 bytes in [<staging>] 0 received", "folder [photo.jpg] 0 received"},
       "[photo.jpg] 1 received",
       ""},
      {"content refused",
       "",
       EIO,
       0,
       500,
       "Failed to finalize staging file\n",
       {"file of 5 bytes in [<staging>] 0 received"},
       "[] 0 received",
       "sync " + downloads + "/.transfer_"},
      {"name refused",
       "",
       0,
       EIO,
       500,
       "Failed to save received file\n",
       {"file of 5 bytes in [<staging>] 0 received", "folder [photo.jpg] 0 received"},
       "[] 0 received",
       "sync " + downloads + ": input/output error"},
      {"name refused beside the user's file of that name",
       "old",
       0,
       ENOSPC,
       500,
       "Failed to save received file\n",
       {"file of 5 bytes in [<staging> photo.jpg] 0 received",
        "folder [photo.jpg photo_Pixel.jpg] 0 received"},
       "[photo.jpg] 0 received",
       "sync " + downloads + ": no space left on device"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(downloads);
    std::filesystem::create_directories(downloads);
    if (!c.existing.empty()) WriteText(downloads + "/photo.jpg", c.existing);
    reports_.clear();
    std::vector<std::string> syncs;
    syncFile_ = [&](int fd) {
      struct stat st {};
      EXPECT_EQ(::fstat(fd, &st), 0);
      syncs.push_back(fmt::format("file of {} bytes in {}", st.st_size, scene()));
      return c.fileErr != 0 ? c.fileErr : SyncFileToDisk(fd);
    };
    syncFolder_ = [&](const std::string& folder) {
      EXPECT_EQ(folder, downloads) << c.what;
      syncs.push_back("folder " + scene());
      return c.folderErr != 0 ? c.folderErr : SyncFolderToDisk(folder);
    };
    http::Recorder rec = send("photo.jpg", "bytes");
    EXPECT_EQ(rec.status, c.status) << c.what;
    EXPECT_EQ(rec.body, c.body) << c.what;
    EXPECT_EQ(syncs, c.syncs) << c.what;
    EXPECT_EQ(scene(), c.after) << c.what;
    if (!c.existing.empty()) EXPECT_EQ(ReadText(downloads + "/photo.jpg"), c.existing) << c.what;
    model::TransferProgress last = reports_.last();
    if (c.error.empty()) {
      EXPECT_TRUE(last.isCompleted) << c.what;
      EXPECT_EQ(ReadText(downloads + "/photo.jpg"), "bytes") << c.what;
    } else {
      EXPECT_TRUE(last.isError) << c.what;
      EXPECT_FALSE(last.isCompleted) << c.what;
      EXPECT_TRUE(last.message.starts_with("Transfer interrupted: " + c.error)) << last.message;
      EXPECT_EQ(last.bytesTransferred, 5) << c.what;
    }
  }
  syncFile_ = nullptr;
  syncFolder_ = nullptr;
}

TEST_F(SyncFaultsRoute, AStagingFileThatCannotBeMadeIsReportedAsAnError) {
  WriteText(tmp_ / "file", "a file, not a folder");
  setFolder(tmp_ / "file");
  http::Recorder rec = send("photo.jpg", "bytes");
  EXPECT_EQ(rec.status, 500);
  EXPECT_EQ(rec.body, "Failed to create staging file\n");
  model::TransferProgress last = reports_.last();
  EXPECT_TRUE(last.isError);
  EXPECT_TRUE(last.message.starts_with("Transfer interrupted: open " + tmp_ / "file/.transfer_"))
      << last.message;
  EXPECT_TRUE(last.message.ends_with(": not a directory")) << last.message;
  EXPECT_EQ(last.fileName, "photo.jpg");
  EXPECT_EQ(ReadText(tmp_ / "file"), "a file, not a folder");
}

TEST_F(SyncFaultsRoute, AFolderReplacedAfterTheSenderAskedRefusesTheUpload) {
  const std::string downloads = tmp_ / "Downloads";
  const std::string elsewhere = tmp_ / "elsewhere";
  std::filesystem::create_directories(downloads);
  std::filesystem::create_directories(elsewhere);
  struct Case {
    std::string what;
    std::function<void()> swap;
    std::function<void()> undo;
  } cases[] = {
      {"made a link to another folder",
       [&] {
         std::filesystem::rename(downloads, tmp_ / "Downloads.old");
         std::filesystem::create_directory_symlink(elsewhere, downloads);
       },
       [&] {
         std::filesystem::remove(downloads);
         std::filesystem::rename(tmp_ / "Downloads.old", downloads);
       }},
      {"replaced by a new folder",
       [&] {
         std::filesystem::rename(downloads, tmp_ / "Downloads.old");
         std::filesystem::create_directory(downloads);
       },
       [&] {
         std::filesystem::remove(downloads);
         std::filesystem::rename(tmp_ / "Downloads.old", downloads);
       }},
  };
  for (const auto& c : cases) {
    reports_.clear();
    http::Recorder asked = serve("/auth/request", "plan.txt", "");
    ASSERT_EQ(asked.status, 200) << c.what;
    c.swap();
    http::Recorder rec = serve("/transfer", "plan.txt", "the plan");
    EXPECT_EQ(rec.status, 500) << c.what;
    EXPECT_EQ(rec.body, "Failed to create staging file\n") << c.what;
    model::TransferProgress last = reports_.last();
    EXPECT_TRUE(last.isError) << c.what;
    EXPECT_EQ(last.message, "Transfer interrupted: receive folder " + downloads +
                                ": not the folder the transfer was accepted for")
        << c.what;
    EXPECT_TRUE(ListNames(downloads).empty()) << c.what;
    EXPECT_TRUE(ListNames(elsewhere).empty()) << c.what;
    EXPECT_TRUE(ListNames(tmp_ / "Downloads.old").empty()) << c.what;
    c.undo();
  }

  // A folder that exists only as a link by the time of the upload, where none was at the
  // request, is refused too; one the upload creates itself is not.
  std::filesystem::remove(downloads);
  ASSERT_EQ(serve("/auth/request", "a.txt", "").status, 200);
  std::filesystem::create_directory_symlink(elsewhere, downloads);
  EXPECT_EQ(serve("/transfer", "a.txt", "a").status, 500);
  EXPECT_TRUE(ListNames(elsewhere).empty());
  std::filesystem::remove(downloads);
  ASSERT_EQ(serve("/auth/request", "a.txt", "").status, 200);
  EXPECT_EQ(serve("/transfer", "a.txt", "a").status, 200);
  EXPECT_EQ(ReadText(downloads + "/a.txt"), "a");

  // Asked again after the change, the user agrees to the folder as it is now: the link is
  // followed.
  std::filesystem::remove_all(downloads);
  std::filesystem::create_directory_symlink(elsewhere, downloads);
  http::Recorder rec = send("plan.txt", "the plan");
  EXPECT_EQ(rec.status, 200) << rec.body;
  EXPECT_EQ(ReadText(elsewhere + "/plan.txt"), "the plan");
}

// Uploads over sockets in a network namespace of the test's own, where 192.168.1.44 (on lo)
// stands for a trusted device, to a server whose bodies stall after a short time.
class SyncFaultsNet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok());
    folder_ = tmp_ / "Downloads";
    PeerServerOptions options;
    options.bodyStall = 300ms;
    ns_.Run([&] {
      ip({"link", "set", "lo", "up"});
      ip({"addr", "add", "192.168.1.44/32", "dev", "lo"});
      server_ = std::make_unique<PeerServer>(0, "Studio", model::DevicePlatform::kLinux,
                                             reports_.callbacks([this] { return folder_; }),
                                             FixedEnv(Laptop()), options);
      ASSERT_TRUE(server_->Start());
    });
    server_->TrustPeer("192.168.1.44");
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  int connectFrom(const char* from) {
    return lumodesk::testing::ConnectFrom(ns_, from, server_->Port());
  }

  Netns ns_;
  TempDir tmp_;
  std::string folder_;
  Reports reports_;
  std::unique_ptr<PeerServer> server_;
};

TEST_F(SyncFaultsNet, ABodyThatStallsEndsAsInterruptedAndFreesItsThreadAndFile) {
  const size_t threadsBefore = lumodesk::testing::stableThreadCount();
  int fd = connectFrom("192.168.1.44");
  ASSERT_GE(fd, 0);
  http::test::SendText(fd,
                       "POST /transfer HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n"
                       "X-Filename: movie.mp4\r\nX-Sender-Name: Pixel\r\n\r\n" +
                           std::string(200000, 'm'));
  // The sender goes silent with its connection open.
  const std::string answer = http::test::ReadUntilClose(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nTransfer interrupted\n")) << answer;
  model::TransferProgress last = reports_.last();
  EXPECT_TRUE(last.isError);
  EXPECT_EQ(last.message, "Transfer interrupted: http: request body stalled");
  EXPECT_EQ(last.bytesTransferred, 200000);
  EXPECT_EQ(last.totalBytes, 1000000);
  EXPECT_DOUBLE_EQ(last.percentage, 0.2) << "a failed record tells how far it got";
  EXPECT_TRUE(ListNames(folder_).empty()) << "the staging file is gone";
  ::close(fd);
  EXPECT_EQ(lumodesk::testing::settledThreadCount(threadsBefore), threadsBefore);

  // The server goes on serving.
  fd = connectFrom("192.168.1.44");
  ASSERT_GE(fd, 0);
  http::test::SendText(fd,
                       "POST /transfer HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                       "X-Filename: next.txt\r\nConnection: close\r\n\r\nhello");
  EXPECT_TRUE(http::test::ReadUntilClose(fd).ends_with("\r\n\r\nOK"));
  ::close(fd);
  EXPECT_EQ(ReadText(folder_ + "/next.txt"), "hello");
}

// Two devices, each a manager in a namespace of its own, joined by a veth pair whose sending end
// is slowed to 40 Mbit/s so that an upload lasts long enough to be cut.
class SyncFaultsLan : public ::testing::Test {
 protected:
  static constexpr const char* kAlpha = "192.168.70.2";
  static constexpr const char* kBravo = "192.168.70.3";

  void SetUp() override {
    ASSERT_TRUE(a_.ok() && b_.ok());
    a_.Run([&] {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "wlan0", "netns", b_.path()});
      ip({"addr", "add", std::string(kAlpha) + "/24", "dev", "wlan0"});
      ip({"link", "set", "wlan0", "up"});
      tc({"qdisc", "add", "dev", "wlan0", "root", "tbf", "rate", "40mbit", "burst", "32kbit",
          "latency", "400ms"});
    });
    b_.Run([&] {
      ip({"link", "set", "lo", "up"});
      ip({"addr", "add", std::string(kBravo) + "/24", "dev", "wlan0"});
      ip({"link", "set", "wlan0", "up"});
    });
  }
  static void tc(std::vector<std::string> args) {
    args.insert(args.begin(), "tc");
    auto out = RunAndWait(args);
    ASSERT_TRUE(out && out->exitCode == 0) << (out ? out->output : out.error().message);
  }
  std::unique_ptr<Manager> manager(Netns& ns, const std::string& name, const char* address,
                                   const std::string& downloads, ManagerEnvironment env) {
    env.settingsPath = tmp_ / (name + ".json");
    env.hostName = [name] { return std::optional<std::string>(name); };
    env.env = FixedEnv(Laptop(std::string(address) + "/24"));
    auto m = std::make_unique<Manager>(
        0, [downloads] { return downloads; }, nullptr, env);
    ns.Run([&] { ASSERT_TRUE(m->Start()); });
    return m;
  }
  static std::optional<model::TransferProgress> progress(Manager& m) {
    return m.Snapshot().transferProgress;
  }
  static std::string describe(Manager& m) {
    auto p = progress(m);
    return p ? fmt::format("{} ({}/{})", p->message, p->bytesTransferred, p->totalBytes)
             : "nothing";
  }

  Netns a_, b_;
  TempDir tmp_;
};

TEST_F(SyncFaultsLan, ANetworkCutMidUploadEndsWithAnErrorOnBothSidesAndNothingStored) {
  const std::string outbox = tmp_ / "outbox";
  const std::string downloads = tmp_ / "bravo";
  std::filesystem::create_directories(downloads);
  lumodesk::testing::WriteSparse(outbox + "/movie.mkv", "header", 64 << 20);
  WriteText(outbox + "/after.txt", "after the cut");

  ManagerEnvironment alphaEnv, bravoEnv;
  alphaEnv.sendLimits.chunkWrite = 1s;
  bravoEnv.peerServer.bodyStall = 500ms;
  auto alpha = manager(a_, "Alpha", kAlpha, tmp_ / "alpha", alphaEnv);
  auto bravo = manager(b_, "Bravo", kBravo, downloads, bravoEnv);
  // Alpha may have learnt Bravo's key from its beacons and speak TLS: then Bravo knows Alpha by
  // its key, not its address.
  bravo->PeerServer().TrustPeer(kAlpha);
  bravo->PeerServer().TrustPeer(alpha->DeviceFingerprint());
  model::PeerDevice peer;
  peer.id = fmt::format("{}:{}", kBravo, bravo->PeerServer().Port());
  peer.name = "Bravo";
  peer.host = kBravo;
  peer.port = bravo->PeerServer().Port();
  peer.candidateHosts = {kBravo};
  alpha->addOrMergePeer(peer);

  // The send job's thread is started by this call, in the namespace of the calling thread.
  a_.Run([&] {
    ASSERT_TRUE(alpha->SendFilesToPeersWithOptions({peer.id}, {outbox + "/movie.mkv"}, false));
  });
  ASSERT_TRUE(eventually([&] {
    auto p = progress(*bravo);
    return p && p->bytesTransferred > 0 && !p->isCompleted;
  })) << "bytes flow to Bravo; Alpha shows: "
      << describe(*alpha);
  a_.Run([] { ip({"link", "set", "wlan0", "down"}); });

  ASSERT_TRUE(eventually([&] {
    auto p = progress(*alpha);
    return p && p->isError;
  })) << "the sender notices; it shows: "
      << describe(*alpha);
  auto sent = *progress(*alpha);
  EXPECT_EQ(sent.message, "write: i/o timeout");
  EXPECT_EQ(sent.fileName, "movie.mkv");
  EXPECT_GT(sent.bytesTransferred, 0);
  EXPECT_LT(sent.bytesTransferred, 64 << 20);
  EXPECT_DOUBLE_EQ(sent.percentage, static_cast<double>(sent.bytesTransferred) / (64 << 20));
  ASSERT_TRUE(eventually([&] {
    auto p = progress(*bravo);
    return p && p->isError;
  })) << "the receiver notices; it shows: "
      << describe(*bravo);
  auto received = *progress(*bravo);
  EXPECT_EQ(received.message, "Transfer interrupted: http: request body stalled");
  EXPECT_EQ(received.fileName, "movie.mkv");
  EXPECT_EQ(received.totalBytes, 64 << 20);
  EXPECT_GT(received.bytesTransferred, 0);
  EXPECT_DOUBLE_EQ(received.percentage,
                   static_cast<double>(received.bytesTransferred) / (64 << 20));
  EXPECT_TRUE(ListNames(downloads).empty()) << "no partial file and no staging file";

  // With the link back, the next file goes through.
  a_.Run([] {
    tc({"qdisc", "del", "dev", "wlan0", "root"});
    ip({"link", "set", "wlan0", "up"});
  });
  a_.Run([&] {
    ASSERT_TRUE(alpha->SendFilesToPeersWithOptions({peer.id}, {outbox + "/after.txt"}, false));
  });
  ASSERT_TRUE(eventually([&] {
    auto p = progress(*alpha);
    return p && p->fileName == "after.txt" && (p->isCompleted || p->isError);
  }));
  EXPECT_EQ(progress(*alpha)->message, "Sent to Bravo!");
  EXPECT_EQ(ListNames(downloads), std::vector<std::string>{"after.txt"});
  EXPECT_EQ(ReadText(downloads + "/after.txt"), "after the cut");
  alpha->Shutdown();
  bravo->Shutdown();
}

}  // namespace
}  // namespace lumodesk::sync
