// One question per batch: the batch headers as they are read from the LAN (bounds and hostile
// values), as our sender writes them, and the consent a batch holds on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/net/peer_batch.h"
#include "sync/net/peer_features.h"
#include "sync/peer_client/peer_send.h"
#include "sync/peer_server/batch_consent.h"
#include "sync/peer_server/limits.h"

namespace lumodesk::sync {
namespace {

using namespace std::chrono_literals;

// A 32-character id that every case expects to be accepted, so it sits between the 16-character
// shortest id and kMaxBatchIdLength.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// An empty argument leaves its header out entirely, so a case such as "no bytes" stands for a
// missing header rather than one with an empty value.
http::Headers batchHeaders(const std::string& id, const std::string& count,
                           const std::string& bytes, const std::string& names) {
  http::Headers h;
  if (!id.empty()) h.Add(std::string(kBatchIdHeader), id);
  if (!count.empty()) h.Add(std::string(kBatchCountHeader), count);
  if (!bytes.empty()) h.Add(std::string(kBatchBytesHeader), bytes);
  if (!names.empty()) h.Add(std::string(kBatchNamesHeader), names);
  return h;
}

// Each case gives the raw header values and the size of the file in this very request; a
// declaration also needs a count from 2 to kMaxBatchFiles and decimal bytes of at least that file
// size.
TEST(SyncBatchWire, DeclarationsAreReadWithinTheirBounds) {
  using Names = std::vector<std::string>;
  // "/b" adds two characters, so longNames is exactly kMaxBatchNamesBytes long and tooLong is two
  // over.
  const std::string longNames = std::string(kMaxBatchNamesBytes - 2, 'n') + "/b";
  const std::string tooLong = std::string(kMaxBatchNamesBytes, 'n') + "/b";
  struct Case {
    std::string what, id, count, bytes, names;
    int64_t fileSize;
    bool batch;        // the request names a batch
    bool declaration;  // ... and declares it
    int64_t wantCount, wantBytes;
    Names wantNames;
  } cases[] = {
      {"well formed",
       kId,
       "200",
       "5000",
       "a.jpg/b+c.jpg",
       10,
       true,
       true,
       200,
       5000,
       {"a.jpg", "b c.jpg"}},
      {"blanks around the values",
       std::string(" ") + kId + " ",
       " 3 ",
       " 30 ",
       "",
       10,
       true,
       true,
       3,
       30,
       {}},
      {"an id only", kId, "", "", "", 10, true, false, 0, 0, {}},
      {"the shortest id", "abcdefghij-_ABCD", "2", "0", "", 0, true, true, 2, 0, {}},
      {"an id too short", "abcdefghij-_ABC", "2", "10", "", 0, false, false, 0, 0, {}},
      {"an id too long",
       std::string(kMaxBatchIdLength + 1, 'a'),
       "2",
       "10",
       "",
       0,
       false,
       false,
       0,
       0,
       {}},
      {"the longest id",
       std::string(kMaxBatchIdLength, 'a'),
       "2",
       "10",
       "",
       0,
       true,
       true,
       2,
       10,
       {}},
      {"an id with a path in it",
       "../../0123456789abcdef",
       "2",
       "10",
       "",
       0,
       false,
       false,
       0,
       0,
       {}},
      {"an id with a blank inside", "0123456789 abcdef", "2", "10", "", 0, false, false, 0, 0, {}},
      {"a count of one is no batch", kId, "1", "10", "", 0, true, false, 0, 0, {}},
      {"a count of zero", kId, "0", "10", "", 0, true, false, 0, 0, {}},
      {"a negative count", kId, "-5", "10", "", 0, true, false, 0, 0, {}},
      {"the largest count",
       kId,
       std::to_string(kMaxBatchFiles),
       "10",
       "",
       0,
       true,
       true,
       kMaxBatchFiles,
       10,
       {}},
      {"a count over the bound",
       kId,
       std::to_string(kMaxBatchFiles + 1),
       "10",
       "",
       0,
       true,
       false,
       0,
       0,
       {}},
      {"a count past 64 bits", kId, "99999999999999999999999", "10", "", 0, true, false, 0, 0, {}},
      {"a count that is not a number", kId, "2x", "10", "", 0, true, false, 0, 0, {}},
      {"a count in hex", kId, "0x10", "10", "", 0, true, false, 0, 0, {}},
      {"no bytes", kId, "2", "", "", 0, true, false, 0, 0, {}},
      {"negative bytes", kId, "2", "-1", "", 0, true, false, 0, 0, {}},
      {"bytes below this very file", kId, "2", "9", "", 10, true, false, 0, 0, {}},
      {"bytes that are not a number", kId, "2", "1e9", "", 0, true, false, 0, 0, {}},
      {"more names than files", kId, "2", "10", "a/b/c/d", 0, true, true, 2, 10, {"a", "b"}},
      {"names past those shown",
       kId,
       "9",
       "10",
       "a/b/c/d/e/f/g",
       0,
       true,
       true,
       9,
       10,
       {"a", "b", "c", "d", "e"}},
      {"undecodable and empty names skipped",
       kId,
       "9",
       "10",
       "%zz//+/x%2Fy",
       0,
       true,
       true,
       9,
       10,
       {"x/y"}},
      {"names at the length bound",
       kId,
       "2",
       "10",
       longNames,
       0,
       true,
       true,
       2,
       10,
       {std::string(kMaxBatchNamesBytes - 2, 'n'), "b"}},
      {"names past the length bound are none", kId, "2", "10", tooLong, 0, true, true, 2, 10, {}},
  };
  // Names come back decoded, with '+' as a space and "%2F" as '/'. Only as many as the count
  // allows are kept, and at most five: "a/b/c/d" with a count of 2 gives a and b.
  for (const auto& c : cases) {
    const BatchRequest got =
        ParseBatchRequest(batchHeaders(c.id, c.count, c.bytes, c.names), c.fileSize);
    EXPECT_EQ(!got.id.empty(), c.batch) << c.what;
    // ASSERT rather than EXPECT, so that a case whose declaration wrongly comes back empty stops
    // here before the optional is dereferenced below.
    ASSERT_EQ(got.declaration.has_value(), c.declaration) << c.what;
    if (!c.declaration) continue;
    EXPECT_EQ(got.declaration->count, c.wantCount) << c.what;
    EXPECT_EQ(got.declaration->bytes, c.wantBytes) << c.what;
    EXPECT_EQ(got.declaration->names, c.wantNames) << c.what;
  }
}

// '/' separates names, so spaces become '+', and '/', '%' and non-ASCII bytes are percent-encoded,
// as in "x/y%" becoming "x%2Fy%25".
TEST(SyncBatchWire, NamesGoEscapedAndBounded) {
  EXPECT_EQ(FormatBatchNames({"a b.jpg", "x/y%.txt", "ü.png"}), "a+b.jpg/x%2Fy%25.txt/%C3%BC.png");
  EXPECT_EQ(FormatBatchNames({"1", "2", "3", "4", "5", "6"}), "1/2/3/4/5") << "the first five";
  // A name that does not fit ends the list: the ones before it go.
  const std::string big(kMaxBatchNamesBytes, 'b');
  // "a" plus a separator plus big would pass the bound, so the list ends at "a" and "c" is dropped
  // even though it alone would fit.
  EXPECT_EQ(FormatBatchNames({"a", big, "c"}), "a");
  // A single name exactly at the bound is still sent whole.
  EXPECT_EQ(FormatBatchNames({big}).size(), kMaxBatchNamesBytes);
  // What our sender writes, our receiver reads back as it was.
  const std::vector<std::string> names{"Holiday 2026.jpg", "a+b&c=d.pdf", "Ω/../x"};
  // These names carry '+', '&', '=', '/' and non-ASCII text, all characters the escaping must
  // round-trip. The file size of 3 stays within the declared 9 bytes, so the declaration is
  // accepted.
  http::Headers h = batchHeaders(kId, "3", "9", FormatBatchNames(names));
  EXPECT_EQ(ParseBatchRequest(h, 3).declaration->names, names);
}

// The expected requests show the batch headers after the sender's own headers and before
// Content-Length. Count, Bytes and Names appear only for a declared batch, and a merely named one
// sends its Id alone.
TEST(SyncBatchWire, OnlyAPeerThatNamedBatchGetsTheHeaders) {
  const SendBatch declared{
      .id = kId, .declare = true, .count = 200, .bytes = 4096, .names = {"a b.jpg", "c.jpg"}};
  const SendBatch named{.id = kId};
  PeerFeatures ours = kOwnFeatures;
  PeerFeatures noBatch = kOwnFeatures;
  noBatch.batch = false;
  // Every argument but the agreed features, the batch and ifApproved is fixed, so the requests can
  // differ only through those three.
  auto auth = [](const PeerFeatures& agreed, const SendBatch* batch, bool ifApproved) {
    return BuildAuthRequest("192.168.1.44", 8922, "Studio", model::DevicePlatform::kLinux,
                            "192.168.1.20", 8922, "a b.jpg", 5, "482913", {}, agreed, ifApproved,
                            batch);
  };
  const std::string head =
      "POST /auth/request HTTP/1.1\r\nHost: 192.168.1.44:8922\r\nX-Sender-Name: Studio\r\n"
      "X-Sender-Platform: LINUX\r\nX-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8922\r\n"
      "X-Filename: a+b.jpg\r\nX-Filesize: 5\r\nX-Verification-PIN: 482913\r\n"
      "X-Supports-Precheck: 1\r\n";
  const std::string tail =
      "Content-Length: 0\r\nX-Lumodesk-Features: keep-alive, digest-on-demand, if-approved, "
      "transfer-control, batch\r\n\r\n";
  EXPECT_EQ(auth(ours, &declared, false),
            head +
                "X-Lumodesk-Batch-Id: 0123456789abcdef0123456789abcdef\r\n"
                "X-Lumodesk-Batch-Count: 200\r\nX-Lumodesk-Batch-Bytes: 4096\r\n"
                "X-Lumodesk-Batch-Names: a+b.jpg/c.jpg\r\n" +
                tail);
  // X-Lumodesk-If-Approved comes before the batch id in the header order.
  EXPECT_EQ(auth(ours, &named, true),
            head +
                "X-Lumodesk-If-Approved: 1\r\n"
                "X-Lumodesk-Batch-Id: 0123456789abcdef0123456789abcdef\r\n" +
                tail);
  // A peer that did not name the word, and a plain peer, see the request as without a batch.
  EXPECT_EQ(auth(noBatch, &declared, false), auth(noBatch, nullptr, false));
  // With no agreed features, the features header is absent and the request ends with "Connection:
  // close" instead.
  EXPECT_EQ(auth({}, &declared, false), head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
  // A fresh id must pass the same check the receiver applies, and two calls must not repeat.
  EXPECT_TRUE(IsBatchId(NewBatchId()));
  EXPECT_NE(NewBatchId(), NewBatchId());
}

// The consent a batch holds, on a clock that moves only when told.
class SyncBatchConsent : public ::testing::Test {
 protected:
  // Time points are plain offsets from the clock's epoch, so the test alone decides what time each
  // call sees.
  BatchConsent::TimePoint at(std::chrono::milliseconds ms) { return BatchConsent::TimePoint(ms); }
  // The id and host default to those of the batch every test opens.
  bool take(const std::string& name, int64_t size, std::chrono::milliseconds when,
            const std::string& id = kId, const std::string& host = "192.168.1.44") {
    return consent_.Take(host, id, name, size, at(when));
  }
  BatchConsent consent_;
};

TEST_F(SyncBatchConsent, ABatchLetsInItsDeclaredFilesAndNoMore) {
  // The declaration allows 3 files and 100 bytes with no names. "a" takes 10 bytes, leaving 90;
  // asking for "a" again takes nothing more, so "b" at 90 fits exactly and then even 1 byte is
  // refused.
  consent_.Open("192.168.1.44", kId, {3, 100, {}}, at(0ms));
  EXPECT_FALSE(take("a", 10, 0ms, "ffffffffffffffffffff")) << "another id";
  EXPECT_FALSE(take("a", 10, 0ms, kId, "192.168.1.45")) << "another host";
  EXPECT_TRUE(take("a", 10, 0ms));
  EXPECT_TRUE(take("a", 10, 1ms)) << "the same file asked for again counts once";
  EXPECT_FALSE(take("b", 91, 2ms)) << "more bytes than are left";
  EXPECT_FALSE(take("b", -1, 2ms)) << "a negative size";
  EXPECT_TRUE(take("b", 90, 3ms)) << "exactly the bytes left";
  EXPECT_FALSE(take("c", 1, 4ms)) << "the bytes are used up";
  // Reopening resets both budgets, so c, d and e use all three files and a fourth is refused.
  consent_.Open("192.168.1.44", kId, {3, 100, {}}, at(5ms));
  EXPECT_TRUE(take("c", 0, 5ms)) << "an id accepted again starts afresh";
  EXPECT_TRUE(take("d", 0, 5ms));
  EXPECT_TRUE(take("e", 0, 5ms));
  EXPECT_FALSE(take("f", 0, 5ms)) << "past the count";
}

TEST_F(SyncBatchConsent, ABatchInUseNeverLapsesAndAnIdleOneDoes) {
  // The budgets are set large so that only the idle limit can refuse a file here.
  consent_.Open("192.168.1.44", kId, {kMaxBatchFiles, 1'000'000, {}}, at(0ms));
  // An hour of files, each within the idle limit of the one before.
  std::chrono::milliseconds t{0};
  // Twelve takes, each 1 ms short of the idle limit after the one before, keep the batch alive
  // throughout.
  for (int i = 0; i < 12; ++i) {
    t += kBatchIdleLimit - 1ms;
    EXPECT_TRUE(take("f" + std::to_string(i), 1, t)) << i;
  }
  // One large file whose upload outlasts the idle limit many times over.
  consent_.UploadStarted("192.168.1.44", at(t));
  // Between UploadStarted and UploadEnded no idle time is counted, however long the upload runs.
  t += 5 * kBatchIdleLimit;
  EXPECT_TRUE(take("during", 1, t)) << "an upload runs";
  t += 5 * kBatchIdleLimit;
  consent_.UploadEnded("192.168.1.44", at(t));
  t += kBatchIdleLimit - 1ms;
  EXPECT_TRUE(take("after", 1, t)) << "in use from the upload's end";
  // Exactly the idle limit has now passed since the last take, which already counts as lapsed.
  t += kBatchIdleLimit;
  EXPECT_FALSE(take("late", 1, t)) << "a sender that went quiet";
  EXPECT_EQ(consent_.Count(), 0u) << "forgotten";
  consent_.UploadStarted("192.168.1.44", at(t));
  consent_.UploadEnded("192.168.1.44", at(t));
  EXPECT_FALSE(take("late", 1, t)) << "an upload does not revive a lapsed batch";
}

TEST_F(SyncBatchConsent, BatchesAreBoundedPerHostAndInAll) {
  // The loop runs kMaxBatchesPerHost + 1 times on one host, opened 1 ms apart. Each id is 16
  // copies of one letter, which is the shortest accepted length.
  for (size_t i = 0; i <= kMaxBatchesPerHost; ++i) {
    consent_.Open("192.168.1.44", std::string(16, static_cast<char>('a' + i)), {2, 10, {}},
                  at(std::chrono::milliseconds(i)));
  }
  EXPECT_EQ(consent_.Count(), kMaxBatchesPerHost);
  EXPECT_FALSE(take("x", 1, 10ms, std::string(16, 'a'))) << "the least recently used went";
  // Batch 'b' was opened second, so it survived while 'a', the oldest, was evicted.
  EXPECT_TRUE(take("x", 1, 10ms, std::string(16, 'b')));
  // Splitting i over two octets keeps each below 200, so every address is valid and distinct. The
  // loop opens eight more hosts than the total bound allows.
  for (size_t i = 0; i < kMaxBatchesTotal + 8; ++i) {
    consent_.Open("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200), kId,
                  {2, 10, {}}, at(20ms));
  }
  EXPECT_EQ(consent_.Count(), kMaxBatchesTotal);
  // Dropping one host removes exactly its one batch.
  consent_.Drop("10.0.0.70");
  EXPECT_EQ(consent_.Count(), kMaxBatchesTotal - 1);
  consent_.Clear();
  EXPECT_EQ(consent_.Count(), 0u);
}

}  // namespace
}  // namespace lumodesk::sync
