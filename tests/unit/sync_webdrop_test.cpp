// Web Drop on the peer server, called without a socket through ServeHTTP: the shared list as
// /poll and /download see it, the download's choice of file (only ever one from the list), its
// ranges and Content-Disposition, the portal page's escaping, and the Manager's list operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "core/text.h"
#include "http/testing.h"
#include "sync/manager/manager.h"
#include "sync/peer_server/peer_server.h"
#include "sync/peer_server/portal_page.h"
#include "sync/peer_server/web_client.h"
#include "sync/peer_server/webdrop.h"
#include "sync_server_reports.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

constexpr const char* kAndroid = "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile";

struct Answer {
  int status = 0;
  http::Headers headers;
  std::string body;
};

class SyncWebDrop : public ::testing::Test {
 protected:
  Answer call(const std::string& target, http::Headers headers = {},
              std::string remote = "192.168.1.44:51000", const std::string& method = "GET") {
    http::Request req = http::MakeRequest(method, target, {}, std::move(headers));
    req.remoteAddress = std::move(remote);
    http::Recorder rec(method == "HEAD");
    server_.ServeHTTP(req, *rec.writer);
    rec.Done();
    return {rec.status, rec.headers, rec.body};
  }
  Answer get(const std::string& target, const std::string& range = {}) {
    http::Headers h;
    if (!range.empty()) h.Add("Range", range);
    return call(target, std::move(h));
  }
  std::vector<model::PeerDevice> reported() {
    std::lock_guard lock(reports_.mu);
    return reports_.peers;
  }
  void forgetReported() {
    std::lock_guard lock(reports_.mu);
    reports_.peers.clear();
  }

  TempDir tmp_;
  // Reports from the server; its receive folder is "." as with no provider.
  test::ServerReports reports_;
  PeerServer server_{8922, "Studio", model::DevicePlatform::kLinux, reports_.callbacks("."),
                     FixedEnv(Laptop())};
};

TEST_F(SyncWebDrop, PollListsTheFilesThatExistInListOrder) {
  EXPECT_EQ(get("/poll").body, "{\"files\":[],\"hasFiles\":false}\n");

  WriteText(tmp_ / "b.txt", "bb");
  WriteText(tmp_ / "a <&>.txt", "a");
  std::filesystem::create_directories(tmp_ / "folder");
  for (const char* name : {"b.txt", "folder", "gone.txt", "a <&>.txt", "b.txt"}) {
    server_.AddSharedFile(tmp_ / name);
  }
  EXPECT_EQ(server_.SharedFilePaths(),
            (std::vector<std::string>{tmp_ / "b.txt", tmp_ / "folder", tmp_ / "gone.txt",
                                      tmp_ / "a <&>.txt"}));
  Answer a = get("/poll");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(a.body,
            "{\"files\":[{\"name\":\"b.txt\",\"size\":2},{\"name\":\"a \\u003c\\u0026\\u003e.txt\","
            "\"size\":1}],\"hasFiles\":true}\n");

  server_.RemoveSharedFile(tmp_ / "b.txt");
  EXPECT_EQ(server_.SharedFileItems().size(), 1u);
  server_.ClearSharedFiles();
  EXPECT_EQ(get("/poll").body, "{\"files\":[],\"hasFiles\":false}\n");
}

// The device PIN is public on the LAN, so a page or a poll that handed it out would let any browser
// there send the very PIN that the desktop's user expects to see. Neither carries it, whatever
// the query asks, and neither changes when the PIN is regenerated.
TEST_F(SyncWebDrop, NeitherThePollNorThePageCarriesTheDevicePin) {
  WriteText(tmp_ / "a.txt", "a");
  server_.AddSharedFile(tmp_ / "a.txt");
  const std::string plain = "{\"files\":[{\"name\":\"a.txt\",\"size\":1}],\"hasFiles\":true}\n";
  const std::string page = get("/").body;
  EXPECT_EQ(page, PortalPage("Studio"));
  EXPECT_EQ(page.find("(PIN:"), std::string::npos);
  std::string pin = server_.DevicePin();
  for (int round = 0; round < 2; ++round) {
    for (const char* target : {"/poll", "/poll?pin=1", "/poll?pin=0", "/poll?pins=1"}) {
      const std::string body = get(target).body;
      EXPECT_EQ(body, plain) << target << " round " << round;
      EXPECT_EQ(body.find(pin), std::string::npos) << target;
    }
    EXPECT_EQ(get("/").body, page) << "round " << round;
    std::string next = server_.RegeneratePin();
    while (next == pin) next = server_.RegeneratePin();
    pin = next;
  }
}

TEST_F(SyncWebDrop, EveryWebDropRouteListsTheBrowserButNotThisMachine) {
  http::Headers android;
  android.Add("User-Agent", kAndroid);
  for (const char* target : {"/poll", "/download?name=x", "/"}) {
    forgetReported();
    call(target, android);
    auto peers = reported();
    ASSERT_EQ(peers.size(), 1u) << target;
    EXPECT_EQ(peers[0].id, "192.168.1.44:web") << target;
    EXPECT_EQ(peers[0].name, "Android (Web)") << target;
    EXPECT_EQ(peers[0].platformLabel, "Android") << target;
    EXPECT_EQ(peers[0].port, 8922) << target;

    forgetReported();
    call(target, android, "127.0.0.1:4000");
    call(target, android, "192.168.1.20:4000");  // this laptop's own LAN address
    EXPECT_TRUE(reported().empty()) << target;
  }
}

// The page names itself only when it asks to send; its polls name nobody. The entry keeps the
// name the user was asked about instead of flipping to the user-agent guess every two seconds,
// and an address that never named itself is still named by the guess.
TEST_F(SyncWebDrop, ABrowserKeepsTheNameItGaveWhenItPolls) {
  server_.TrustPeer("192.168.1.44");
  http::Headers ask;
  ask.Add("User-Agent", kAndroid);
  ask.Add("X-Sender-Name", "Android%20phone");
  ask.Add("X-Filename", "a.txt");
  ask.Add("X-Filesize", "0");
  ASSERT_EQ(call("/auth/request", ask, "192.168.1.44:51000", "POST").status, 200);
  http::Headers android;
  android.Add("User-Agent", kAndroid);
  call("/poll", android);
  call("/", android);
  call("/poll", android, "192.168.1.45:51000");
  auto peers = reported();
  ASSERT_EQ(peers.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peers[i].name, "Android phone (Web)") << i;
  EXPECT_EQ(peers[3].name, "Android (Web)");

  // Bounded: the oldest of more addresses than it holds is named by the guess again.
  WebClientNames names;
  EXPECT_EQ(names.Given("10.0.0.1", "Device"), "Device");
  EXPECT_EQ(names.Given("10.0.0.1", "Kim"), "Kim");
  EXPECT_EQ(names.Given("10.0.0.1", ""), "Kim");
  EXPECT_EQ(names.Given("10.0.0.1", "Device"), "Kim");
  for (size_t i = 0; i < WebClientNames::kCapacity; ++i) {
    names.Given("10.0.1." + std::to_string(i), "other");
  }
  EXPECT_EQ(names.Given("10.0.0.1", ""), "");
  EXPECT_EQ(names.Given("10.0.1.1", ""), "other");
}

TEST_F(SyncWebDrop, DownloadServesOnlySharedFilesWithOneRangeAtMost) {
  const std::string first = tmp_ / "one/photo.jpg", second = tmp_ / "two/photo.jpg";
  WriteText(first, "0123456789");
  WriteText(second, "abcdefghij");
  WriteText(tmp_ / "secret.txt", "not shared");
  server_.AddSharedFile(first);
  server_.AddSharedFile(second);
  std::filesystem::create_directories(tmp_ / "dir");
  server_.AddSharedFile(tmp_ / "dir");

  struct Case {
    std::string target, range;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"/download?name=photo.jpg", "", 200, "0123456789", ""},  // the first of equal names
      {"/download?name=photo.jpg", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"/download?name=photo.jpg", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"/download?name=photo.jpg", "bytes=0-1,4-5", 200, "0123456789", ""},  // several: all
      {"/download?name=photo.jpg", "bytes=20-30", 416, "invalid range: failed to overlap\n",
       "bytes */10"},
      {"/download?name=PHOTO.JPG", "", 404, "No file currently shared.\n", ""},
      {"/download?name=secret.txt", "", 404, "No file currently shared.\n", ""},
      {"/download?name=" + tmp_.path().substr(1) + "/secret.txt", "", 404,
       "No file currently shared.\n", ""},
      {"/download?name=../secret.txt", "", 404, "No file currently shared.\n", ""},
      {"/download?name=..", "", 404, "No file currently shared.\n", ""},
      {"/download?name=dir", "", 404, "File unavailable.\n", ""},
      {"/download", "", 404, "File unavailable.\n", ""},  // the last one added: a folder
  };
  for (const auto& c : cases) {
    Answer a = get(c.target, c.range);
    const std::string what = c.target + " " + c.range;
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(a.body, c.body) << what;
    EXPECT_EQ(a.headers.Get("Content-Range"), c.contentRange) << what;
    if (a.status == 200 || a.status == 206) {
      EXPECT_EQ(a.headers.Get("Content-Type"), "application/octet-stream") << what;
      EXPECT_EQ(a.headers.Get("Content-Disposition"),
                "attachment; filename=\"photo.jpg\"; filename*=UTF-8''photo.jpg")
          << what;
      EXPECT_FALSE(a.headers.Get("Last-Modified").empty()) << what;
    }
    if (a.status == 404) {
      EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8") << what;
      EXPECT_EQ(a.headers.Get("Access-Control-Allow-Origin"), "*") << what;
    }
  }

  // The first file goes after it was listed: the name now means the second one; and the last
  // one added, removed from disk, cannot be opened.
  std::filesystem::remove(first);
  EXPECT_EQ(get("/download?name=photo.jpg").body, "abcdefghij");
  server_.RemoveSharedFile(tmp_ / "dir");
  std::filesystem::remove(second);
  Answer gone = get("/download");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "File not found.\n");
  server_.ClearSharedFiles();
  EXPECT_EQ(get("/download").body, "No file currently shared.\n");
}

TEST_F(SyncWebDrop, DownloadNamesSurviveQuotesAndNonAscii) {
  struct Case {
    std::string name, disposition;
  } cases[] = {
      {"say \"hi\".txt",
       "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
      {"Grüße 北京.pdf",
       "attachment; filename=\"Grüße 北京.pdf\"; "
       "filename*=UTF-8''Gr%C3%BC%C3%9Fe%20%E5%8C%97%E4%BA%AC.pdf"},
      {"a\r\nSet-Cookie: x;b\\c%.txt",
       "attachment; filename=\"aSet-Cookie: x;b_c%.txt\"; "
       "filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x%3Bb%5Cc%25.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadDisposition(c.name), c.disposition) << c.name;
  }
  // Through the route: the name in the query is percent-decoded, and the file found by it.
  for (const auto& c : cases) {
    if (c.name.find('\n') != std::string::npos) continue;
    WriteText(tmp_ / c.name, "x");
    server_.AddSharedFile(tmp_ / c.name);
    Answer a = get("/download?name=" + QueryEscape(c.name));
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.headers.Get("Content-Disposition"), c.disposition) << c.name;
  }
}

TEST_F(SyncWebDrop, PortalPageShowsAMarkupNameAsText) {
  server_.SetDeviceName("<img src=x onerror=alert(1)> \"Bob's\" & {{name}}");
  Answer a = get("/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  const std::string html = "&lt;img src=x onerror=alert(1)&gt; &#34;Bob&#39;s&#34; &amp; {{name}}";
  EXPECT_NE(a.body.find("Send to " + html + "</span>"), std::string::npos);
  EXPECT_NE(a.body.find("Send Files to " + html + "</h2>"), std::string::npos);
  EXPECT_NE(a.body.find("<div id=\"link\">Connected to " + html + "</div>"), std::string::npos);
  EXPECT_NE(a.body.find("const DEVICE_NAME = \"\\u003cimg src=x onerror=alert(1)\\u003e "
                        "\\\"Bob's\\\" \\u0026 {{name}}\";"),
            std::string::npos);
  EXPECT_EQ(a.body.find("<img"), std::string::npos);
  EXPECT_NE(a.body.find("<title>Lumodesk - Web Drop</title>"), std::string::npos);

  // A closing script tag in the name cannot end the script.
  EXPECT_EQ(PortalPage("</script><script>x()</script>").find("</script><script>x"),
            std::string::npos);
  EXPECT_EQ(get("/index.html").status, 404);
}

// Only the page refuses to be framed by other sites; every other answer stays what devices that
// speak the plain protocol know.
TEST_F(SyncWebDrop, OnlyThePortalPageForbidsFraming) {
  for (const char* method : {"GET", "HEAD"}) {
    Answer page = call("/", {}, "192.168.1.44:51000", method);
    EXPECT_EQ(page.status, 200) << method;
    EXPECT_EQ(page.headers.Get("X-Frame-Options"), "DENY") << method;
    EXPECT_EQ(page.headers.Get("Content-Security-Policy"), kPortalContentSecurityPolicy) << method;
  }
  EXPECT_NE(std::string(kPortalContentSecurityPolicy).find("frame-ancestors 'none'"),
            std::string::npos);
  for (const char* target : {"/info", "/poll", "/download", "/index.html"}) {
    Answer a = get(target);
    EXPECT_FALSE(a.headers.Has("X-Frame-Options")) << target;
    EXPECT_FALSE(a.headers.Has("Content-Security-Policy")) << target;
  }
}

TEST(SyncWebDropManager, ListOperationsNotifyAndLeaveTheSourceVersion) {
  TempDir tmp;
  WriteText(tmp / "a.txt", "aaa");
  ManagerEnvironment env;
  env.settingsPath = tmp / "config.json";
  env.hostName = [] { return std::optional<std::string>("box"); };
  env.env = FixedEnv(Laptop());
  std::vector<model::SyncSnapshot> seen;
  Manager m(
      8922, {}, [&seen](const model::SyncSnapshot& s) { seen.push_back(s); }, env);

  m.ShareFileViaWebDrop(tmp / "a.txt");
  m.ShareFileViaWebDrop(tmp / "a.txt");
  m.ShareFileViaWebDrop(tmp / "gone.txt");
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_EQ(seen.back().sharedFiles.size(), 1u);
  EXPECT_EQ(seen.back().sharedFiles[0].name, "a.txt");
  EXPECT_EQ(m.PeerServer().SharedFilePaths(),
            (std::vector<std::string>{tmp / "a.txt", tmp / "gone.txt"}));
  m.RemoveSharedFile(tmp / "a.txt");
  EXPECT_TRUE(seen.back().sharedFiles.empty());
  EXPECT_EQ(m.PeerServer().SharedFilePaths(), std::vector<std::string>{tmp / "gone.txt"});
  m.ClearSharedFiles();
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_TRUE(m.PeerServer().SharedFilePaths().empty());
  for (const auto& s : seen) EXPECT_EQ(s.sourceFilesVersion, 0);
}

}  // namespace
}  // namespace lumodesk::sync
