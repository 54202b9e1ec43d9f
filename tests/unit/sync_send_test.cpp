// The sending side without sockets: the request heads, the hosts tried, the job texts, the digest
// cache, the Web Drop list, the removal of sent sources and the /api/sync/send route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/routes_sync.h"
#include "http/testing.h"
#include "sync/manager/manager.h"
#include "sync/manager/send_summary.h"
#include "sync/manager/source_removal.h"
#include "sync/net/peer_features.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_send.h"
#include "sync/peer_server/shared_files.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

// The expected heads show the encoding used for the sender name, file name and camera fields: a
// space becomes '+', '&' becomes %26, '%' becomes %25 and '/' becomes %2F. Metadata headers are
// added only for fields that are set, in the order digest, capture time, make, model. They sit
// between X-Supports-Precheck and Content-Length.
TEST(SyncSendWire, AuthorizationHeadCarriesTheMetadataThatIsKnownInOrder) {
  dedup::FileMetadata none;
  dedup::FileMetadata photo;
  photo.sha256 = std::string(64, 'a');
  photo.captureTime = 1765000000123;
  photo.make = "Google Inc";
  photo.model = "Pixel 8/Pro";
  // start ends at X-Supports-Precheck so the optional metadata lines can be spliced in between it
  // and end.
  const std::string start =
      "POST /auth/request HTTP/1.1\r\nHost: 192.168.1.44:8922\r\nX-Sender-Name: Studio+PC%26Co\r\n"
      "X-Sender-Platform: LINUX\r\nX-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8930\r\n"
      "X-Filename: IMG+1%25.jpg\r\nX-Filesize: 123456\r\nX-Verification-PIN: 123456\r\n"
      "X-Supports-Precheck: 1\r\n";
  const std::string end = "Content-Length: 0\r\nConnection: close\r\n\r\n";
  // Every argument but the metadata is fixed, so the two expectations differ only in the optional
  // headers.
  auto build = [](const dedup::FileMetadata& m) {
    return BuildAuthRequest("192.168.1.44", 8922, "Studio PC&Co", model::DevicePlatform::kLinux,
                            "192.168.1.20", 8930, "IMG 1%.jpg", 123456, "123456", m);
  };
  EXPECT_EQ(build(none), start + end);
  EXPECT_EQ(build(photo), start + "X-File-SHA256: " + std::string(64, 'a') +
                              "\r\nX-Exif-Timestamp: 1765000000123\r\n"
                              "X-Camera-Make: Google+Inc\r\nX-Camera-Model: Pixel+8%2FPro\r\n" +
                              end);
  // The upload head has its own order: Content-Type and Content-Length come first, with no
  // platform, port or PIN. A zero size still writes both Content-Length: 0 and X-Filesize: 0.
  EXPECT_EQ(BuildUploadRequest("192.168.1.44", 8922, 0, "a b.txt", "Studio PC", "192.168.1.20"),
            "POST /transfer HTTP/1.1\r\nHost: 192.168.1.44:8922\r\n"
            "Content-Type: application/octet-stream\r\nContent-Length: 0\r\n"
            "X-Filename: a+b.txt\r\nX-Filesize: 0\r\nX-Sender-Name: Studio+PC\r\n"
            "X-Sender-Host: 192.168.1.20\r\nConnection: close\r\n\r\n");
}

// What our devices tell each other, and the heads of a negotiated connection: the list in place
// of "Connection: close", which stays when keep-alive is not agreed.
TEST(SyncSendWire, FeatureListsAndTheHeadsOfANegotiatedConnection) {
  // The cases show the parsing rules: words are split on commas, trimmed and matched without
  // regard to case. Empty items and unknown words such as tls are skipped. A word must match
  // whole, so keep-alivex, if-approved-not and batches set nothing. Empty items count toward the
  // word bound, so forty commas keep keep-alive out of reach.
  struct Parsed {
    std::string list;
    PeerFeatures features;
  } lists[] = {
      {"keep-alive, digest-on-demand", {true, true}},
      {"DIGEST-ON-DEMAND,Keep-Alive", {true, true}},
      {"keep-alive, digest-on-demand, if-approved", {true, true, true}},
      {"If-Approved", {false, false, true}},
      {"Transfer-Control", {false, false, false, true}},
      {"if-approved-not", {false, false, false}},
      {"Batch, if-approved", {.ifApproved = true, .batch = true}},
      {"batches", {false, false, false, false}},
      {" keep-alive ,, tls, identity", {true, false}},
      {"keep-alive digest-on-demand", {false, false}},  // one unknown word
      {"keep-alivex", {false, false}},
      {"", {false, false}},
      // Words past the bound are not read.
      {std::string(40, ',') + "keep-alive", {false, false}},
  };
  // The list is streamed with a failure so the failing case can be seen.
  for (const auto& c : lists) EXPECT_EQ(ParseFeatures(c.list), c.features) << c.list;
  // FormatFeatures writes the known names in lowercase, joined by comma and space, in field order.
  // Parsing that text gives back kOwnFeatures, as the next line checks.
  EXPECT_EQ(FormatFeatures(kOwnFeatures),
            "keep-alive, digest-on-demand, if-approved, transfer-control, batch");
  EXPECT_EQ(ParseFeatures(FormatFeatures(kOwnFeatures)), kOwnFeatures);
  // The probe is a GET carrying our full list and Content-Length: 0, with no Connection: close
  // line.
  EXPECT_EQ(BuildFeaturesProbe("192.168.1.44", 8922),
            "GET /lumodesk/features HTTP/1.1\r\nHost: 192.168.1.44:8922\r\n"
            "X-Lumodesk-Features: keep-alive, digest-on-demand, if-approved, "
            "transfer-control, batch\r\nContent-Length: "
            "0\r\n\r\n");

  // The features line always carries our own full list, even when the agreed set is smaller, as
  // the third ends case shows.
  const std::string list =
      "X-Lumodesk-Features: keep-alive, digest-on-demand, if-approved, "
      "transfer-control, batch\r\n";
  // No metadata is passed here, so Content-Length follows X-Supports-Precheck directly.
  const std::string authStart =
      "POST /auth/request HTTP/1.1\r\nHost: 192.168.1.44:8922\r\nX-Sender-Name: Studio\r\n"
      "X-Sender-Platform: LINUX\r\nX-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8922\r\n"
      "X-Filename: a.txt\r\nX-Filesize: 5\r\nX-Verification-PIN: 654321\r\n"
      "X-Supports-Precheck: 1\r\nContent-Length: 0\r\n";
  const std::string uploadStart =
      "POST /transfer HTTP/1.1\r\nHost: 192.168.1.44:8922\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: 5\r\n"
      "X-Filename: a.txt\r\nX-Filesize: 5\r\nX-Sender-Name: Studio\r\n"
      "X-Sender-Host: 192.168.1.20\r\n";
  // With nothing agreed, the head ends exactly as for a plain peer. Any agreed feature adds our
  // list. Connection: close is dropped only when keep-alive is agreed.
  struct Agreed {
    PeerFeatures agreed;
    std::string end;
  } ends[] = {
      {{}, "Connection: close\r\n\r\n"},
      {{.keepAlive = true, .digestOnDemand = true}, list + "\r\n"},
      {{.keepAlive = false, .digestOnDemand = true}, list + "Connection: close\r\n\r\n"},
  };
  // The auth and upload heads must end the same way for the same agreed set.
  for (const auto& c : ends) {
    EXPECT_EQ(BuildAuthRequest("192.168.1.44", 8922, "Studio", model::DevicePlatform::kLinux,
                               "192.168.1.20", 8922, "a.txt", 5, "654321", {}, c.agreed),
              authStart + c.end);
    EXPECT_EQ(
        BuildUploadRequest("192.168.1.44", 8922, 5, "a.txt", "Studio", "192.168.1.20", c.agreed),
        uploadStart + c.end);
  }
  // Asked only if approved: the header only to a peer that agreed it, and never on the upload.
  const std::string askStart =
      "POST /auth/request HTTP/1.1\r\nHost: 192.168.1.44:8922\r\nX-Sender-Name: Studio\r\n"
      "X-Sender-Platform: LINUX\r\nX-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8922\r\n"
      "X-Filename: a.txt\r\nX-Filesize: 5\r\nX-Verification-PIN: 654321\r\n"
      "X-Supports-Precheck: 1\r\n";
  // The If-Approved header goes just before Content-Length, and only when the agreed set has
  // if-approved. A peer that agreed keep-alive and digest but not if-approved gets no header,
  // though the request asked for it.
  struct Asked {
    std::string what;
    PeerFeatures agreed;
    std::string rest;
  } asked[] = {
      {"agreed", kOwnFeatures,
       "X-Lumodesk-If-Approved: 1\r\nContent-Length: 0\r\n" + list + "\r\n"},
      {"a peer of ours without it",
       {.keepAlive = true, .digestOnDemand = true},
       "Content-Length: 0\r\n" + list + "\r\n"},
      {"a plain peer", {}, "Content-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  // The trailing true asks that the transfer go ahead only if approved.
  for (const auto& c : asked) {
    EXPECT_EQ(BuildAuthRequest("192.168.1.44", 8922, "Studio", model::DevicePlatform::kLinux,
                               "192.168.1.20", 8922, "a.txt", 5, "654321", {}, c.agreed, true),
              askStart + c.rest)
        << c.what;
  }
}

// The cases show that a port, a scheme and a trailing slash are stripped from each entry, and an
// address already taken is not listed again. The fe80::1 candidate is left out.
TEST(SyncSendWire, CandidateHostsBestFirstThenTheListedOnesEachOnce) {
  struct Case {
    std::string host;
    std::vector<std::string> candidates;
    std::vector<std::string> want;
  } cases[] = {
      // The one on this laptop's /24 first, even when listed last.
      {"10.8.0.2", {"192.168.1.44"}, {"192.168.1.44", "10.8.0.2"}},
      {"192.168.1.44:8922", {"192.168.1.44", "http://10.0.0.9/"}, {"192.168.1.44", "10.0.0.9"}},
      // This laptop's own address is never picked but still listed as a clean address.
      {"192.168.1.20", {}, {"192.168.1.20"}},
      // Nothing usable: the host as given, trimmed.
      {"  printer.local ", {"fe80::1"}, {"printer.local"}},
  };
  // A fixed environment gives the same interfaces and resolver on any machine, so the /24 choice
  // is repeatable.
  const Env env = FixedEnv(Laptop());
  for (const auto& c : cases) {
    model::PeerDevice peer;
    peer.host = c.host;
    peer.candidateHosts = c.candidates;
    EXPECT_EQ(SendCandidateHosts(peer, env.Interfaces(), env.Resolver()), c.want) << c.host;
  }
}

// From the cases, the fourth value is the count of web devices and the fifth is the count of moved
// files. When a send fails, the failure text replaces both the web note and the move note, as the
// second case shows with one web device.
TEST(SyncSendJobs, SummariesLabelsAndBrowserPeers) {
  struct Case {
    ParallelOutcome o;
    std::string want;
  } cases[] = {
      {{2, 1, 3, 0, 0}, "Sent to 2/3 devices (1 failed; source kept)"},
      {{0, 2, 2, 1, 0}, "Sent to 0/2 devices (2 failed; source kept)"},
      {{2, 0, 2, 0, 3}, "Moved 3 file(s) to 2/2 devices (removed from this device)!"},
      {{1, 0, 1, 2, 0}, "Sent to 1/1 devices (+ staged for 2 web)!"},
      {{3, 0, 3, 0, 0}, "Sent to 3/3 devices!"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParallelSummary(c.o), c.want);
  // The first argument is the file count and the second the web device count.
  EXPECT_EQ(StagedMessage(2, 1), "Staged 2 file(s) for 1 web device(s)! Download in browser.");
  // The label is the base name of the first path, plus the count of the other paths.
  EXPECT_EQ(SendLabel({"/d/a.txt"}), "a.txt");
  EXPECT_EQ(SendLabel({"/d/a.txt", "/d/b.txt", "/e/c"}), "a.txt (+2 more)");

  // Either the ":web" id suffix or the "(Web)" name marks a browser peer. The name alone is enough
  // once the id has a port.
  model::PeerDevice p;
  p.id = "192.168.1.7:web";
  EXPECT_TRUE(IsBrowserPeer(p));
  p.id = "192.168.1.7:8922";
  EXPECT_FALSE(IsBrowserPeer(p));
  p.name = "iPhone (Web)";
  EXPECT_TRUE(IsBrowserPeer(p));
}

// For a single failure, a "write: " prefix is dropped, a repeated file name after "File not found"
// is dropped, and a capitalised sentence start is lowercased. Two or more failures give a count,
// and only the first is named, followed by "...".
TEST(SyncSendJobs, ABatchToOneDeviceWithFailuresNamesTheFirstAndCountsTheRest) {
  const std::string head = "Sent 2 of 3 files to Bravo \u2014 ";
  struct Case {
    int sent;
    std::vector<FailedFile> failed;
    std::string want;
  } cases[] = {
      {2,
       {{"first.bin", "write: connection reset by peer"}},
       head + "first.bin failed: connection reset by peer"},
      // A source gone before its turn; the name is said once.
      {2,
       {{"second.bin", "File not found: second.bin"}},
       head + "second.bin failed: file not found"},
      {2,
       {{"a.txt", "Transfer declined by Bravo"}},
       head + "a.txt failed: transfer declined by Bravo"},
      // Not a sentence start: kept as it is.
      {2, {{"a.txt", "HTTP 500"}}, head + "a.txt failed: HTTP 500"},
      {1,
       {{"first.bin", "write: i/o timeout"}, {"third.bin", "File not found: third.bin"}},
       "Sent 1 of 3 files to Bravo \u2014 2 failed (first.bin: i/o timeout, ...)"},
      {0,
       {{"a", "Cannot reach Bravo (192.168.1.44:8922): connection refused"},
        {"b", "x"},
        {"c", "y"}},
       "Sent 0 of 3 files to Bravo \u2014 3 failed (a: cannot reach Bravo (192.168.1.44:8922): "
       "connection refused, ...)"},
  };
  for (const auto& c : cases) {
    // The total in the head is the sent count plus the number of failures, for example 1 + 2 = 3.
    EXPECT_EQ(SequentialSummary({c.sent, "Bravo", c.failed}), c.want);
  }
}

// Removal returns true only when it deleted an existing regular file. A missing path, a protected
// .sh file and a directory all give false and leave the disk as it was.
TEST(SyncSendJobs, OnlyExistingUnprotectedFilesAreRemoved) {
  TempDir tmp;
  WriteText(tmp / "photo.jpg", "x");
  WriteText(tmp / "tool.sh", "x");
  std::filesystem::create_directories(tmp / "folder");
  EXPECT_TRUE(safeRemoveSourceFile(tmp / "photo.jpg"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "photo.jpg"));
  EXPECT_FALSE(safeRemoveSourceFile(tmp / "photo.jpg"));  // gone
  EXPECT_FALSE(safeRemoveSourceFile(tmp / "tool.sh"));    // protected
  EXPECT_FALSE(safeRemoveSourceFile(tmp / "folder"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "tool.sh"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "folder"));
}

// Paths keep the order they were first added, and a repeated add is ignored. A directory and a
// missing file are still recorded, but Items lists only existing regular files with their name and
// size.
TEST(SyncSharedFiles, EachPathOnceInOrderAndOnlyFilesListed) {
  TempDir tmp;
  WriteText(tmp / "a.txt", "aaa");
  WriteText(tmp / "b.txt", "b");
  std::filesystem::create_directories(tmp / "dir");
  SharedFiles list;
  for (const char* name : {"a.txt", "dir", "b.txt", "a.txt", "gone.txt"}) list.Add(tmp / name);
  // Four paths are recorded, since the second a.txt was dropped as a duplicate.
  EXPECT_EQ(list.Paths(), (std::vector<std::string>{tmp / "a.txt", tmp / "dir", tmp / "b.txt",
                                                    tmp / "gone.txt"}));
  auto items = list.Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, tmp / "a.txt");
  EXPECT_EQ(items[0].name, "a.txt");
  // The size is 3, the byte count of "aaa".
  EXPECT_EQ(items[0].size, 3);
  EXPECT_EQ(items[1].path, tmp / "b.txt");
  // Removing one path keeps the order of the rest, so dir moves to the front.
  list.Remove(tmp / "a.txt");
  EXPECT_EQ(list.Paths().front(), tmp / "dir");
  list.Clear();
  EXPECT_TRUE(list.Paths().empty());
}

// A reader that counts and can be held, to see several jobs wait for one reading.
struct HeldReader {
  // mu guards open and is the mutex cv waits on.
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  // The count is atomic because it is raised before the lock is taken and read by the test thread
  // without it.
  std::atomic<int> calls{0};
  // The returned reader captures this, so the HeldReader must outlive any cache built from it.
  DigestCache::Reader fn() {
    return [this](const std::string& path, std::stop_token stop) {
      // The count is raised before waiting, so the test can see that a reading has started while
      // the gate is shut.
      ++calls;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return open; });
      return dedup::ExtractMetadata(path, stop);
    };
  }
  // open is changed under the lock and then every waiter is woken, so no waiter misses the change
  // between its check and its sleep.
  void set(bool isOpen) {
    {
      std::lock_guard lock(mu);
      open = isOpen;
    }
    cv.notify_all();
  }
};

TEST(SyncDigestCache, OneReadingPerFileVersionSharedByConcurrentJobs) {
  TempDir tmp;
  const std::string path = tmp / "a.txt";
  WriteText(path, "hello");
  HeldReader reader;
  DigestCache cache(reader.fn());
  // Shutting the gate before the jobs start makes the first reading block, so the other jobs
  // arrive while it is still under way.
  reader.set(false);
  std::vector<std::string> digests(3);
  {
    // Each jthread joins when this block ends, so all three digests are written before they are
    // checked.
    std::vector<std::jthread> jobs;
    // Each thread writes only its own element of digests, so the writes do not race.
    for (auto& d : digests) jobs.emplace_back([&] { d = cache.Get(path).sha256; });
    while (reader.calls.load() == 0) std::this_thread::yield();
    reader.set(true);
  }
  // This is the digest expected for the five-byte content written above.
  const std::string hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  EXPECT_EQ(digests, std::vector<std::string>(3, hello));
  // Three concurrent Gets caused exactly one reading.
  EXPECT_EQ(cache.Reads(), 1);
  // An unchanged file is served from the cache, so the read count stays at 1.
  EXPECT_EQ(cache.Get(path).sha256, hello);
  EXPECT_EQ(cache.Reads(), 1);

  // Same size, new content and time: a new version, read again.
  WriteText(path, "world");
  // Setting the mtime explicitly makes the version differ even if the rewrite lands in the same
  // time step, since the size stays at 5 bytes.
  lumodesk::testing::SetMtimeMs(path, 1765000000000);
  EXPECT_EQ(cache.Get(path).sha256,
            "486ea46224d1bb4fb680f34f7c9ad96a8f24ec88be73ea8e5a6c65260e9cb8a7");
  EXPECT_EQ(cache.Reads(), 2);
  // A file that cannot be looked up is read (and found unreadable) every time.
  EXPECT_EQ(cache.Get(tmp / "missing").sha256, "");
  EXPECT_EQ(cache.Get(tmp / "missing").sha256, "");
  EXPECT_EQ(cache.Reads(), 4);
}

// A reading cut short by a stop request gives an empty digest that is not cached. The next Get
// therefore reads again and gets a full 64-character digest, which makes two readings.
TEST(SyncDigestCache, AStoppedReadingIsNotRemembered) {
  TempDir tmp;
  const std::string path = tmp / "a.txt";
  WriteText(path, "hello");
  DigestCache cache;
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(cache.Get(path, stopped.get_token()).sha256, "");
  EXPECT_EQ(cache.Get(path).sha256.size(), 64u);
  EXPECT_EQ(cache.Reads(), 2);
}

// The route over a manager that knows one browser peer: sending to it stages the files and
// touches no network.
TEST(SyncSendRoute, AnswersOkOrTheSelectionError) {
  TempDir tmp;
  WriteText(tmp / "a.txt", "a");
  // Settings go to the temp directory, and the host name and environment are fixed, so the manager
  // touches nothing on the machine.
  ManagerEnvironment env;
  env.settingsPath = tmp / "config.json";
  env.hostName = [] { return std::optional<std::string>("box"); };
  env.env = FixedEnv(Laptop());
  Manager m(0, {}, {}, env);
  model::PeerDevice phone;
  phone.id = "192.168.1.77:web";
  phone.name = "iPhone (Web)";
  phone.host = "192.168.1.77";
  phone.port = 8922;
  phone.candidateHosts = {"192.168.1.77"};
  // The ":web" id makes this a browser peer, so a send to it stages files instead of connecting.
  m.addOrMergePeer(phone);
  http::Server server{http::ServerOptions{}};
  app::RegisterSyncRoutes(server, m);
  const std::string file = tmp / "a.txt";

  // The cases show that a non-empty peerIds wins over peerId, and that peerId alone works when
  // peerIds is absent. An empty peerIds with an unknown peerId matches no one. An empty file list
  // and an unparseable body both get the selection error. Every answer body ends in a newline.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"peerIds":["192.168.1.77:web"],"peerId":"nobody","filePaths":[")" + file + R"("]})", 200,
       R"({"ok":true})"},
      {R"({"peerId":"192.168.1.77:web","filePaths":[")" + file + R"("],"deleteSource":true})", 200,
       R"({"ok":true})"},
      {R"({"peerIds":[],"peerId":"nobody","filePaths":[")" + file + R"("]})", 400,
       R"({"error":"no matching peers found"})"},
      {R"({"peerIds":["192.168.1.77:web"],"filePaths":[]})", 400,
       R"({"error":"select at least one device and one file"})"},
      {"{not json", 400, R"({"error":"select at least one device and one file"})"},
  };
  for (const auto& c : cases) {
    // Done is called before status and body are read, so the recorder holds the finished response.
    http::Request req = http::MakeRequest("POST", "/api/sync/send", c.body);
    http::Recorder rec;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, c.status) << c.body;
    EXPECT_EQ(rec.body, c.answer + "\n") << c.body;
  }
  // Staged once, whatever the move flag said; nothing deleted.
  EXPECT_EQ(m.PeerServer().SharedFilePaths(), std::vector<std::string>{file});
  EXPECT_TRUE(std::filesystem::exists(file));
  auto snap = m.Snapshot();
  ASSERT_EQ(snap.sharedFiles.size(), 1u);
  ASSERT_TRUE(snap.transferProgress);
  // One file and one device give the staged message, marked completed at a percentage of 1.0.
  EXPECT_EQ(snap.transferProgress->message,
            "Staged 1 file(s) for 1 web device(s)! Download in browser.");
  EXPECT_EQ(snap.transferProgress->fileName, "a.txt");
  EXPECT_TRUE(snap.transferProgress->isCompleted);
  EXPECT_EQ(snap.transferProgress->percentage, 1.0);
  // No source was removed, so the source files version is still 0.
  EXPECT_EQ(snap.sourceFilesVersion, 0);
}

}  // namespace
}  // namespace lumodesk::sync

namespace lumodesk::sync {
namespace {

// The upload names its id and batch place only to a peer that agreed transfer-control: a plain
// peer gets the head it always got.
TEST(SyncSendWire, TheUploadNamesItsIdAndBatchOnlyToAPeerOfOurs) {
  const std::string plain =
      "POST /transfer HTTP/1.1\r\nHost: 192.168.1.44:8922\r\nContent-Type: "
      "application/octet-stream\r\nContent-Length: 5\r\nX-Filename: a.txt\r\nX-Filesize: 5\r\n"
      "X-Sender-Name: Studio\r\nX-Sender-Host: 192.168.1.20\r\n";
  // With nothing agreed, the id and batch place are dropped and the head ends with Connection:
  // close, as for any plain peer.
  EXPECT_EQ(BuildUploadRequest("192.168.1.44", 8922, 5, "a.txt", "Studio", "192.168.1.20", {},
                               "abc-1", BatchPlace{3, 12}),
            plain + "Connection: close\r\n\r\n");
  PeerFeatures ours = kOwnFeatures;
  const std::string tail =
      "X-Lumodesk-Features: keep-alive, digest-on-demand, if-approved, transfer-control, "
      "batch\r\n\r\n";
  // Once transfer-control is agreed, the transfer id comes first and then the batch place, written
  // as index/total from BatchPlace{3, 12}. Our list follows, with no Connection: close because
  // keep-alive is agreed.
  EXPECT_EQ(BuildUploadRequest("192.168.1.44", 8922, 5, "a.txt", "Studio", "192.168.1.20", ours,
                               "abc-1", BatchPlace{3, 12}),
            plain + "X-Lumodesk-Transfer-Id: abc-1\r\nX-Lumodesk-Batch: 3/12\r\n" + tail);
  // Without a batch place, only the id header is added.
  EXPECT_EQ(
      BuildUploadRequest("192.168.1.44", 8922, 5, "a.txt", "Studio", "192.168.1.20", ours, "abc-1"),
      plain + "X-Lumodesk-Transfer-Id: abc-1\r\n" + tail);
}

}  // namespace
}  // namespace lumodesk::sync

namespace lumodesk::sync {
namespace {

// A cancel names a transfer under way; one that has ended (or never was) is told so, in both
// directions, and changes nothing shown.
TEST(SyncSendRoute, ACancelOfATransferNotUnderWaySaysItHasEnded) {
  TempDir tmp;
  ManagerEnvironment env;
  env.settingsPath = tmp / "config.json";
  env.hostName = [] { return std::optional<std::string>("box"); };
  env.env = FixedEnv(Laptop());
  // The manager has no transfer under way, so every cancel names something that is not running.
  Manager m(0, {}, {}, env);
  http::Server server{http::ServerOptions{}};
  app::RegisterSyncRoutes(server, m);
  // An unknown send id, an unknown receive id, a missing id and an unparseable body all get the
  // same 400 answer.
  for (const char* body : {R"({"direction":"send","transferId":"s0"})",
                           R"({"direction":"receive","transferId":"r0-12345678"})",
                           R"({"direction":"send"})", "{not json"}) {
    http::Request req = http::MakeRequest("POST", "/api/sync/cancel", body);
    http::Recorder rec;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, 400) << body;
    EXPECT_EQ(rec.body, "{\"error\":\"this transfer has already ended\"}\n") << body;
  }
  // A refused cancel must not leave any transfer progress in the snapshot.
  EXPECT_FALSE(m.Snapshot().transferProgress);
}

}  // namespace
}  // namespace lumodesk::sync
