/*
 * Drives the JSON HTTP routes for notes and quick jump by dispatching requests straight into an
 * http::Server. The fixture registers both route sets on one server, backed by a temporary folder
 * and a fixed clock. call() returns the status, the parsed body and the raw text, after checking
 * that every answer is JSON ending in a newline. The tests cover saving and listing, refused
 * bodies, service errors turned into error objects, and the quick jump list.
 */
#include <gtest/gtest.h>

#include "app/routes_notes.h"
#include "app/routes_quickjump.h"
#include "http/testing.h"
#include "test_support.h"

namespace lumodesk::app {
namespace {

using lumodesk::testing::ListNames;
using lumodesk::testing::TempDir;

class NoteRoutesTest : public ::testing::Test {
 protected:
  // The quick jump sources reuse the temporary folder and the same fixed clock as the notes
  // service.
  NoteRoutesTest() {
    RegisterNoteRoutes(server_, notes_);
    quickjump::Sources s;
    s.downloadDir = [this] { return tmp_.path(); };
    s.nowMs = [] { return int64_t{1'765'000'000'000}; };
    quickjump_ = std::make_unique<quickjump::Service>(std::move(s));
    RegisterQuickJumpRoutes(server_, *quickjump_);
  }

  struct Answer {
    int status;
    nlohmann::json body;
    std::string raw;
  };
  // Dispatch writes into a Recorder, and Done is called before the recorded status, headers and
  // body are read. The body is parsed with exceptions turned off, so an answer that is not JSON
  // gives a discarded value instead of throwing.
  Answer call(const std::string& method, const std::string& path, const std::string& body = {}) {
    http::Request req = http::MakeRequest(method, path, body);
    http::Recorder rec;
    server_.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json");
    EXPECT_TRUE(rec.body.ends_with("\n"));
    return {rec.status, nlohmann::json::parse(rec.body, nullptr, false), rec.body};
  }
  std::string memos() const { return tmp_ / "LumoMemos"; }

  TempDir tmp_;
  notes::Service notes_{[this] { return tmp_.path(); }, [] { return int64_t{1'765'000'000'000}; }};
  std::unique_ptr<quickjump::Service> quickjump_;
  http::Server server_{http::ServerOptions{}};
};

// POST saves, and any other method on /api/notes lists. Unknown keys and filePath are ignored, a
// null tag is dropped and #a from the content is appended. The < and > in the title come out as
// unicode escapes. The saved object serializes with id as its first key.
TEST_F(NoteRoutesTest, PostSavesAndEveryOtherMethodLists) {
  EXPECT_EQ(call("GET", "/api/notes").raw, "[]\n");
  auto saved = call("POST", "/api/notes",
                    R"({"title":"Hi <there>","content":"#a body","tags":["b",null],"colorHex":"",)"
                    R"("isPinned":true,"filePath":"/ignored","extra":1})");
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["id"], "note_Hi_there_1765000000000.md");
  EXPECT_EQ(saved.body["tags"], nlohmann::json({"b", "a"}));
  EXPECT_EQ(saved.body["isPinned"], true);
  EXPECT_NE(saved.raw.find("Hi \\u003cthere\\u003e"), std::string::npos);
  // PUT does not save; it returns the list, which holds only the note saved above, equal to the
  // POST answer.
  auto listed = call("PUT", "/api/notes");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0], saved.body);
  EXPECT_TRUE(saved.raw.starts_with(R"({"id":"note_Hi_there_1765000000000.md","title":)"));
}

// Broken JSON, an empty body, wrongly typed fields and a non-object body all answer 400 with a
// non-empty error. The notes folder stays empty.
TEST_F(NoteRoutesTest, UndecodableSaveIsRefusedAndWritesNothing) {
  for (const char* body : {"{", "", R"({"title":5})", R"({"tags":"a"})", R"({"tags":[1]})",
                           R"({"isPinned":"yes"})", "[1]"}) {
    auto answer = call("POST", "/api/notes", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_FALSE(answer.body["error"].get<std::string>().empty()) << body;
  }
  EXPECT_TRUE(ListNames(memos()).empty());
}

// Service errors come back as error objects. An id with a path part is refused with 400 before any
// file is touched, and an undecodable delete body counts as an invalid id. With no notes saved
// yet, an undecodable prompt body reports no notes selected.
TEST_F(NoteRoutesTest, DeletePinAndPromptReportServiceErrors) {
  auto refused = call("POST", "/api/notes/delete", R"({"id":"../secret.md"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.raw, "{\"error\":\"invalid note id\"}\n");
  EXPECT_EQ(call("GET", "/api/notes/delete", "{").body["error"], "invalid note id");
  EXPECT_EQ(call("POST", "/api/notes/pin", R"({"id":"x.md"})").body["error"],
            "note not found: x.md");
  EXPECT_EQ(call("POST", "/api/notes/gemini-prompt", "{").body["error"], "no notes selected");

  auto saved = call("POST", "/api/notes", R"({"title":"One","content":"text"})");
  const std::string id = saved.body["id"];
  auto pinned = call("POST", "/api/notes/pin", R"({"id":")" + id + "\"}");
  EXPECT_EQ(pinned.status, 200);
  EXPECT_EQ(pinned.body["isPinned"], true);
  auto prompt =
      call("POST", "/api/notes/gemini-prompt", R"({"noteIds":[")" + id + R"("],"topic":"T"})");
  ASSERT_EQ(prompt.status, 200);
  EXPECT_NE(prompt.body["prompt"].get<std::string>().find("### Memory #1: One"), std::string::npos);
  // An undecodable body means all notes and no topic.
  auto all = call("GET", "/api/notes/gemini-prompt", "not json");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body["prompt"].get<std::string>().find("Focus Theme"), std::string::npos);
  auto deleted = call("POST", "/api/notes/delete", R"({"id":")" + id + "\"}");
  EXPECT_EQ(deleted.raw, "{\"ok\":true}\n");
}

// With nothing set up, quick jump answers five items. The first is a url entry, which carries no
// fileItem key.
TEST_F(NoteRoutesTest, QuickJumpAnswersAListOfItems) {
  auto items = call("GET", "/api/quickjump");
  ASSERT_EQ(items.status, 200);
  ASSERT_TRUE(items.body.is_array());
  ASSERT_EQ(items.body.size(), 5u);
  EXPECT_EQ(items.body[0]["type"], "url");
  EXPECT_FALSE(items.body[0].contains("fileItem"));
}

}  // namespace
}  // namespace lumodesk::app
