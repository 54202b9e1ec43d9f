/*
 * Tests the file routes by registering them on an in-process server over a temporary home and
 * checking each answer's status, parsed JSON and exact raw text. Call sends a POST when given a
 * body and a GET otherwise, dispatches it into a recorder, and requires every answer to be JSON
 * ending in a newline. The tests cover listings, operations that take bodies, and thumbnails.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/routes_files.h"
#include "core/text.h"
#include "files_fixture.h"
#include "http/testing.h"

namespace lumodesk::app {
namespace {

class FileRoutes : public files::testing::TempHome {
 protected:
  // The base setup runs first so that home_ exists before the Service is built on it; the
  // registered routes then use that service.
  void SetUp() override {
    TempHome::SetUp();
    svc_ = std::make_unique<files::Service>(home_);
    RegisterFileRoutes(server_, *svc_);
  }

  struct Answer {
    int status;
    nlohmann::json body;
    std::string raw;
  };
  // An empty body always means GET, so a POST with no body cannot be sent; Call("/api/delete")
  // reaches the delete route as a GET.
  Answer Call(const std::string& target, const std::string& body = {}) {
    http::Request req = http::MakeRequest(body.empty() ? "GET" : "POST", target, body);
    http::Recorder rec;
    server_.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json") << target;
    EXPECT_TRUE(rec.body.ends_with("\n")) << target;
    // Parsing with exceptions off turns a malformed answer into a discarded value, so a bad body
    // fails the comparisons instead of aborting the test.
    return {rec.status, nlohmann::json::parse(rec.body, nullptr, false), rec.body};
  }
  std::string Q(const std::string& s) { return QueryEscape(s); }

  http::Server server_{http::ServerOptions{}};
  std::unique_ptr<files::Service> svc_;
};

TEST_F(FileRoutes, ListingsAndTheirShapes) {
  EXPECT_EQ(Call("/api/recent-downloads").raw, "{\"items\":[]}\n");
  EXPECT_EQ(Call("/api/default-download-path").body, nlohmann::json({{"path", Path("Downloads")}}));
  EXPECT_EQ(Call("/api/open-privacy-settings").raw, "{\"ok\":true}\n");

  Write("Downloads/new.txt", "n", 3'000'000);
  Write("Downloads/old.txt", "o", 2'000'000);
  Dir("Downloads/sub", 1'000'000);
  Write("Downloads/.secret", "s", 4'000'000);
  auto dir = Call("/api/dir?path=" + Q(Path("Downloads")));
  ASSERT_EQ(dir.status, 200) << dir.raw;
  // Three items because .secret is left out without hidden=1; the folder comes first even though
  // its time is the oldest.
  ASSERT_EQ(dir.body["items"].size(), 3u);
  EXPECT_EQ(dir.body["items"][0]["name"], "sub");
  EXPECT_EQ(dir.body["items"][1]["name"], "new.txt");
  EXPECT_EQ(dir.body["items"][2]["name"], "old.txt");
  EXPECT_FALSE(dir.body.contains("accessIssue"));
  EXPECT_TRUE(dir.raw.starts_with(R"({"items":[{"id":")")) << dir.raw;

  // Only "1" asks for hidden entries.
  EXPECT_EQ(Call("/api/recent-downloads?hidden=true").body["items"].size(), 3u);
  // The fourth item is .secret, the only hidden entry written.
  EXPECT_EQ(Call("/api/recent-downloads?hidden=1").body["items"].size(), 4u);
  EXPECT_EQ(Call("/api/dir?hidden=1&path=" + Q(Path("Downloads"))).body["items"].size(), 4u);

  auto notDir = Call("/api/dir?path=" + Q(Path("Downloads/new.txt")));
  EXPECT_EQ(notDir.status, 400);
  EXPECT_EQ(notDir.body["error"], "open " + Path("Downloads/new.txt") + ": not a directory");

  auto roots = Call("/api/roots");
  ASSERT_EQ(roots.status, 200);
  EXPECT_EQ(roots.body[0]["name"], "Downloads");
  EXPECT_EQ(roots.body[0]["isDirectory"], true);
}

TEST_F(FileRoutes, OperationsTakeTheirBodies) {
  Write("Downloads/a.txt", "a");
  auto renamed =
      Call("/api/rename", R"({"path":")" + Path("Downloads/a.txt") + R"(","newName":" b.txt "})");
  EXPECT_EQ(renamed.raw, "{\"ok\":true}\n");
  EXPECT_EQ(Read(Path("Downloads/b.txt")), "a");

  auto badName =
      Call("/api/rename", R"({"path":")" + Path("Downloads/b.txt") + R"(","newName":"x/y"})");
  EXPECT_EQ(badName.status, 400);
  EXPECT_EQ(badName.raw, "{\"error\":\"invalid file name\"}\n");

  EXPECT_EQ(
      Call("/api/mkdir", R"({"parentPath":")" + Path("Downloads") + R"(","name":"Box"})").status,
      200);
  auto moved =
      Call("/api/move", R"({"sourcePaths":[")" + Path("Downloads/b.txt") +
                            R"(", "/nowhere"],"destDir":")" + Path("Downloads/Box") + R"("})");
  // One of the two sources does not exist, yet the call succeeds and counts only the file that
  // moved.
  EXPECT_EQ(moved.raw, "{\"moved\":1}\n");
  EXPECT_EQ(Read(Path("Downloads/Box/b.txt")), "a");

  EXPECT_EQ(Call("/api/delete", R"({"path":")" + Path("Downloads/Box") + R"("})").status, 200);
  EXPECT_FALSE(Exists(Path("Downloads/Box")));

  // A missing or malformed body runs the operation with empty values.
  auto noBody = Call("/api/delete");
  EXPECT_EQ(noBody.status, 400);
  // The empty path shows as nothing between "stat" and the colon.
  EXPECT_EQ(noBody.body["error"], "stat : no such file or directory");
  EXPECT_EQ(Call("/api/delete", "{").body["error"], "stat : no such file or directory");
  EXPECT_EQ(Call("/api/move", "{").body["error"], "mkdir : no such file or directory");
}

TEST_F(FileRoutes, ThumbNeverFails) {
  // Even a missing file answers 200, with an empty dataUrl.
  auto missing = Call("/api/thumb?path=" + Q(Path("none.jpg")));
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.raw, "{\"dataUrl\":\"\"}\n");
}

}  // namespace
}  // namespace lumodesk::app
