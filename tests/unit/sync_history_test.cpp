// Recent transfers: the bounded list, its file beside the settings (exact form, lenient reading,
// saves that never leave a cut-off file), and what the manager lists when files come and go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/testing.h"
#include "http_testing.h"
#include "sync/manager/manager.h"
#include "sync/manager/transfer_history.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::ListNames;
using lumodesk::testing::ModeOf;
using lumodesk::testing::ReadText;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using namespace std::chrono_literals;

// Builds a sent-file record whose id and path both come from the name, with size 5, so each test
// only varies the name and the time.
TransferRecord sentFile(std::string name, int64_t time = 1) {
  TransferRecord r;
  r.id = "id-" + name;
  r.direction = std::string(kHistorySend);
  r.outcome = std::string(kOutcomeSent);
  r.fileName = std::move(name);
  r.path = "/home/u/Downloads/" + r.fileName;
  r.size = 5;
  r.time = time;
  return r;
}

// Reduces a list to its file names in order, so an order or filtering check is a single
// comparison.
std::vector<std::string> names(const std::vector<TransferRecord>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.fileName);
  return out;
}

TEST(SyncHistory, NewestFirstBoundedAndTextsCutAtACharacter) {
  std::vector<TransferRecord> list;
  // Adds three more records than the bound, f0 first; each add puts the new record at the front.
  for (int i = 0; i < static_cast<int>(kMaxHistoryEntries) + 3; ++i) {
    AddTransferRecord(list, sentFile("f" + std::to_string(i)));
  }
  ASSERT_EQ(list.size(), kMaxHistoryEntries);
  // The newest, f52, is at the front, which with three extra adds means the bound is 50; the
  // oldest kept is f3.
  EXPECT_EQ(list.front().fileName, "f52");
  EXPECT_EQ(list.back().fileName, "f3");  // the three oldest went

  // A sender's name is the LAN's text: cut, and never in the middle of "é" (two bytes).
  TransferRecord r = sentFile("x");
  // "a" then kMaxHistoryText bytes, one over the limit; after the loop every odd index holds the
  // lead byte and every even index from 2 its continuation, so the two-byte characters sit at
  // indices 1–2, 3–4 and so on.
  r.peerName = "a" + std::string(kMaxHistoryText, '\xC3');
  for (size_t i = 2; i < r.peerName.size(); i += 2) r.peerName[i] = '\xA9';
  r.path = std::string(kMaxHistoryPath + 10, 'p');
  AddTransferRecord(list, r);
  // Cutting at the limit would end on a lead byte: with a limit of 8, index 7 is a lead byte, so
  // it goes too and 7 bytes remain, ending on a continuation byte.
  EXPECT_EQ(list.front().peerName.size(), kMaxHistoryText - 1);
  EXPECT_EQ(list.front().peerName.back(), '\xA9');
  // Paths have their own limit and are cut to exactly it, ten bytes shorter here.
  EXPECT_EQ(list.front().path.size(), kMaxHistoryPath);
  // Adding past the bound drops the oldest, so the size stays at the bound.
  EXPECT_EQ(list.size(), kMaxHistoryEntries);
}

TEST(SyncHistory, ExactFormAndBackAgain) {
  TransferRecord r = sentFile("a<b>.txt", 1766030000000);
  r.peerId = "192.168.1.7:8922";
  r.peerName = "Bravo";
  r.message = "Sent to Bravo!";
  EXPECT_EQ(EncodeHistory({r}),
            "{\n  \"entries\": [\n    {\n      \"id\": \"id-a\\u003cb\\u003e.txt\",\n"
            "      \"direction\": \"send\",\n      \"outcome\": \"sent\",\n"
            "      \"fileName\": \"a\\u003cb\\u003e.txt\",\n"
            "      \"path\": \"/home/u/Downloads/a\\u003cb\\u003e.txt\",\n      \"size\": 5,\n"
            "      \"time\": 1766030000000,\n      \"peerId\": \"192.168.1.7:8922\",\n"
            "      \"peerName\": \"Bravo\",\n      \"peerFingerprint\": \"\",\n"
            "      \"message\": \"Sent to Bravo!\"\n    }\n  ]\n}");
  // An empty list still writes the entries member.
  EXPECT_EQ(EncodeHistory({}), "{\n  \"entries\": []\n}");
  // Decoding and then encoding again gives the same text, so no member is lost or changed on the
  // way through.
  const auto back = DecodeHistory(EncodeHistory({r, sentFile("b")}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(EncodeHistory(back), EncodeHistory({r, sentFile("b")}));
}

TEST(SyncHistory, ADamagedFileKeepsTheEntriesThatStillRead) {
  const std::string good = R"({"direction":"receive","outcome":"received","fileName":"ok.jpg"})";
  std::string many = R"({"entries":[)";
  // kMaxHistoryEntries + 5 valid entries joined with commas, the first without one.
  for (size_t i = 0; i < kMaxHistoryEntries + 5; ++i) many += (i ? "," : "") + good;
  many += "]}";
  struct Case {
    std::string name, text;
    std::vector<std::string> files;
  } cases[] = {
      {"not JSON", "{\"entries\": [", {}},
      {"an array", "[" + good + "]", {}},
      {"entries not a list", R"({"entries":{"a":1}})", {}},
      {"entries that are not objects", R"({"entries":[1,"x",null,[],)" + good + "]}", {"ok.jpg"}},
      {"members missing or of the wrong kind",
       R"({"entries":[{"outcome":"sent","fileName":"no-direction"},
                      {"direction":"send","fileName":"no-outcome"},
                      {"direction":"send","outcome":"sent"},
                      {"direction":"send","outcome":"sent","fileName":7},
                      {"direction":"send","outcome":"sent","fileName":"kept","size":"big",
                       "time":-4,"path":["x"]}]})",
       {"kept"}},
      {"an outcome this version does not know",
       R"({"entries":[{"direction":"send","outcome":"paused","fileName":"later.iso"}]})",
       {"later.iso"}},
      {"more entries than kept", many, std::vector<std::string>(kMaxHistoryEntries, "ok.jpg")},
  };
  // Text that is unreadable or wrongly shaped gives an empty list. Entries without a direction, an
  // outcome or a string fileName are skipped one by one, and the rest are kept, even with an
  // unknown outcome.
  for (const auto& c : cases) {
    const auto list = DecodeHistory(c.text);
    EXPECT_EQ(names(list), c.files) << c.name;
    for (const auto& r : list) {
      // Numbers that were missing, negative or of the wrong kind never come out negative.
      EXPECT_GE(r.size, 0) << c.name;
      EXPECT_GE(r.time, 0) << c.name;
      // The entry with "size":"big" and "path":["x"] keeps its name, but those mistyped members
      // fall back to 0 and empty.
      if (r.fileName == "kept") {
        EXPECT_EQ(r.size, 0);
        EXPECT_EQ(r.path, "");
      }
    }
  }
}

TEST(SyncHistory, SavedBesideTheSettingsWholeOrNotAtAll) {
  TempDir tmp;
  // The history file sits beside the settings file, whatever the settings file is called.
  const std::string path = HistoryPath(tmp / "conf/lumodesk/config.json");
  EXPECT_EQ(path, tmp / "conf/lumodesk/history.json");
  // No settings path means no history file, and saving to it reports success without writing
  // anything.
  EXPECT_EQ(HistoryPath(""), "");
  EXPECT_TRUE(SaveHistory("", {sentFile("a")}));  // no settings file: nothing to do

  ::umask(022);
  // Saving creates the missing conf/lumodesk folders.
  ASSERT_TRUE(SaveHistory(path, {sentFile("a"), sentFile("b")}));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(tmp / "conf/lumodesk"), 0755u);
  EXPECT_EQ(names(LoadHistory(path)), (std::vector<std::string>{"a", "b"}));

  const std::string before = ReadText(path);
  {
    // Room for a few bytes only: the disk is full.
    lumodesk::testing::FileSizeLimit full(16);
    // Writes are capped at 16 bytes, which cannot hold the new list, so the save fails.
    EXPECT_FALSE(SaveHistory(path, {sentFile("c"), sentFile("a"), sentFile("b")}));
  }
  // The failed save leaves the old file byte for byte, with no leftover temporary file beside it.
  EXPECT_EQ(ReadText(path), before);
  EXPECT_EQ(ListNames(tmp / "conf/lumodesk"), std::vector<std::string>{"history.json"});

  // Far larger than any list we write: not ours, read as none.
  WriteText(path, "{\"entries\":[], \"pad\": \"" + std::string(kMaxHistoryFileBytes, ' ') + "\"}");
  EXPECT_TRUE(LoadHistory(path).empty());
  // A missing file also reads as an empty list.
  EXPECT_TRUE(LoadHistory(tmp / "missing.json").empty());
}

// What the manager lists as a request is declined and a file arrives (under the name this device
// chose, whatever path the sender gave), twice; all of it is there again for the next manager on
// the same settings.
TEST(SyncManagerHistory, DeclinedAndReceivedSurviveARestart) {
  TempDir tmp;
  const std::string downloads = tmp / "Downloads";
  ::mkdir(downloads.c_str(), 0755);
  const std::string settings = tmp / "conf/config.json";
  // Both managers are built on the same settings path, so the second finds the first's history
  // file.
  auto makeEnv = [&] {
    ManagerEnvironment env;
    env.settingsPath = settings;
    env.hostName = [] { return std::optional<std::string>("box"); };
    env.env = test::FixedEnv(test::Laptop());
    return env;
  };
  auto m = std::make_unique<Manager>(
      8922, [downloads] { return downloads; }, nullptr, makeEnv());
  // Records version0 so the test can check later that the changes below raised it, in both the
  // snapshot and History().
  const int64_t version0 = m->Snapshot().historyVersion;
  EXPECT_EQ(m->History().version, version0);
  EXPECT_TRUE(m->History().entries.empty());

  std::mutex mu;
  std::condition_variable changed;
  std::string heldId;
  // Called when an incoming request is held for an answer; the id is stored under mu before
  // notifying, so the waiting test sees it.
  m->SetTransferEvents({.onRequestHeld = [&](const model::IncomingTransferRequest& r) {
    {
      std::lock_guard lock(mu);
      heldId = r.id;
    }
    changed.notify_all();
  }});
  auto serve = [&](const std::string& route, std::string body, http::Headers h) {
    http::Request req = http::MakeRequest("POST", route, std::move(body), std::move(h));
    req.remoteAddress = "192.168.1.44:51000";
    http::Recorder rec;
    m->PeerServer().ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec.body;
  };

  http::Headers ask;
  ask.Add("X-Sender-Name", "Pixel");
  ask.Add("X-Filename", "holiday.mov");
  ask.Add("X-Filesize", "1234");
  // /auth/request waits until this device answers, so it runs on its own thread while the main
  // thread waits for the held id.
  std::thread asking([&] { EXPECT_EQ(serve("/auth/request", "", ask), "DECLINED"); });
  {
    std::unique_lock lock(mu);
    // Waits at most 10 seconds; the predicate guards against spurious wakeups.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !heldId.empty(); }));
  }
  // Declining releases the waiting request, which then answers DECLINED and is recorded with the
  // announced name, size and sender but no path.
  ASSERT_TRUE(m->DeclineIncomingTransfer(heldId));
  asking.join();

  // Trusted, so the upload needs no answer; the name the sender gives climbs out of the folder.
  m->PeerServer().TrustPeer("192.168.1.44");
  http::Headers upload;
  upload.Add("X-Sender-Name", "Pixel");
  // Percent-encoded "../../evil.txt"; the file still lands directly in the downloads folder as
  // evil.txt.
  upload.Add("X-Filename", "..%2F..%2Fevil.txt");
  EXPECT_EQ(serve("/transfer", "bytes", upload), "OK");
  // The same bytes again: this device has them already.
  EXPECT_EQ(serve("/transfer", "bytes", upload), "OK");

  // Entries come newest first: the duplicate, then the received file, then the decline.
  const auto view = m->History();
  EXPECT_GT(view.version, version0);
  EXPECT_EQ(m->Snapshot().historyVersion, view.version);
  ASSERT_EQ(view.entries.size(), 3u);
  const TransferRecord& dup = view.entries[0];
  const TransferRecord& got = view.entries[1];
  const TransferRecord& declined = view.entries[2];
  EXPECT_EQ(declined.direction, kHistoryReceive);
  EXPECT_EQ(declined.outcome, kOutcomeDeclined);
  EXPECT_EQ(declined.fileName, "holiday.mov");
  EXPECT_EQ(declined.size, 1234);
  EXPECT_EQ(declined.peerName, "Pixel");
  EXPECT_EQ(declined.path, "");
  EXPECT_EQ(got.outcome, kOutcomeReceived);
  EXPECT_EQ(got.path, downloads + "/evil.txt");
  EXPECT_EQ(ReadText(got.path), "bytes");
  EXPECT_EQ(got.size, 5);
  EXPECT_EQ(dup.outcome, kOutcomeDuplicate);
  // The duplicate points at the file already on disk but is a record of its own, with a new id.
  EXPECT_EQ(dup.path, got.path);
  EXPECT_NE(dup.id, got.id);

  // The next run reads them back, newest first, and lists on from there.
  m.reset();
  Manager again(
      8922, [downloads] { return downloads; }, nullptr, makeEnv());
  const auto reread = again.History();
  ASSERT_EQ(reread.entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Every member of each re-read entry matches, compared through its JSON form.
    EXPECT_EQ(ToJson(reread.entries[i]), ToJson(view.entries[i])) << i;
  }
  // The history file is written beside config.json with mode 0600.
  EXPECT_EQ(ModeOf(tmp / "conf/history.json"), 0600u);
}

}  // namespace
}  // namespace lumodesk::sync
