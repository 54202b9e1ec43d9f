// Cancelling an upload from either side, as the receiver keeps account of it: who may cancel,
// and that a body all here is sealed against any later cancel.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync/net/peer_features.h"
#include "sync/peer_server/upload_registry.h"

namespace lumodesk::sync {
namespace {

using State = UploadRegistry::State;

TEST(SyncUploadCancel, WhoMayCancelAndWhenTheBodyIsSealed) {
  // kStrangerCancel names the same transfer id from another address, which shows that the id alone
  // does not let anyone cancel.
  enum Step { kSenderCancel, kStrangerCancel, kReceiverCancel, kSeal, kEnd };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<bool> answers;  // of each cancel, in order
    State after;
  } cases[] = {
      {"the sender mid-body", {kSenderCancel, kSeal}, {true}, State::kCancelledBySender},
      {"the receiver mid-body", {kReceiverCancel, kSeal}, {true}, State::kCancelledByReceiver},
      {"another address cannot", {kStrangerCancel, kSeal}, {false}, State::kSealed},
      {"after the whole body: refused",
       {kSeal, kSenderCancel, kReceiverCancel},
       {false, false},
       State::kSealed},
      {"after the end: refused", {kSeal, kEnd, kSenderCancel}, {false}, State::kEnded},
      {"the first cancel decides",
       {kReceiverCancel, kSenderCancel},
       {true, false},
       State::kCancelledByReceiver},
      {"a repeated sender cancel is still yes",
       {kSenderCancel, kSenderCancel},
       {true, true},
       State::kCancelledBySender},
  };
  for (const auto& c : cases) {
    UploadRegistry reg;
    // Begin yields the receiver's own id for the upload, which CancelByReceiver, Seal, End and
    // StateOf take. The sender side is named by its address and transfer id instead.
    const std::optional<std::string> id = reg.Begin("192.168.1.20", "abc-1");
    ASSERT_TRUE(id) << c.what;
    std::vector<bool> answers;
    for (Step step : c.steps) {
      switch (step) {
        case kSenderCancel:
          answers.push_back(reg.CancelBySender("192.168.1.20", "abc-1"));
          break;
        case kStrangerCancel:
          answers.push_back(reg.CancelBySender("192.168.1.66", "abc-1"));
          break;
        case kReceiverCancel:
          answers.push_back(reg.CancelByReceiver(*id));
          break;
        case kSeal:
          reg.Seal(*id);
          break;
        case kEnd:
          reg.End(*id);
          break;
      }
    }
    // Comparing whole vectors also catches a cancel that was answered when none was expected,
    // since the counts must match too.
    EXPECT_EQ(answers, c.answers) << c.what;
    // For example, in "the first cancel decides" the receiver's cancel answers true, the sender's
    // later one answers false, and the state stays kCancelledByReceiver.
    EXPECT_EQ(reg.StateOf(*id), c.after) << c.what;
  }
}

// A sender cancel that arrives before any Begin is still answered true and is remembered. The next
// Begin from that same address and id is refused once, while a Begin from another address with the
// same id goes through.
TEST(SyncUploadCancel, ACancelThatOvertakesItsUploadRefusesItOnce) {
  UploadRegistry reg;
  EXPECT_TRUE(reg.CancelBySender("192.168.1.20", "early"));
  EXPECT_TRUE(reg.Begin("192.168.1.66", "early")) << "only the sender's own upload is refused";
  EXPECT_FALSE(reg.Begin("192.168.1.20", "early"));
  EXPECT_TRUE(reg.Begin("192.168.1.20", "early")) << "the refusal is used up";
  // Plain senders name no id; the receiver's own cancel still reaches their uploads.
  auto plain = reg.Begin("192.168.1.21", "");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(reg.CancelByReceiver(*plain));
  // An id the registry never issued is refused rather than cancelling anything.
  EXPECT_FALSE(reg.CancelByReceiver("r999-nothing"));
}

// A stranger sends 5000 cancels for ids that never began. The memory of early cancels holds fewer
// than that, so "fake-0" is pushed out, while the upload already running is not touched.
TEST(SyncUploadCancel, MadeUpIdsAreForgottenAndTheUploadsUnderWayKept) {
  UploadRegistry reg;
  auto running = reg.Begin("192.168.1.20", "mine");
  ASSERT_TRUE(running);
  for (int i = 0; i < 5000; ++i) reg.CancelBySender("192.168.1.66", "fake-" + std::to_string(i));
  // The oldest made-up ids are gone: their uploads would come through.
  EXPECT_TRUE(reg.Begin("192.168.1.66", "fake-0"));
  // The flood leaves this upload still receiving and still cancellable by its own sender.
  EXPECT_EQ(reg.StateOf(*running), State::kReceiving);
  EXPECT_TRUE(reg.CancelBySender("192.168.1.20", "mine"));
}

// ParseBatch reads "index/total" with digits only and no spaces. The index must be at least 1 and
// no more than total, so "4/3" and "0/3" fail, and a total of 2000000 is refused as too large.
TEST(SyncUploadCancel, WireFormsOfTheExtension) {
  struct Case {
    const char* value;
    std::optional<int64_t> index;
  } batches[] = {
      {"3/12", 3},
      {"1/1", 1},
      {"0/3", std::nullopt},
      {"4/3", std::nullopt},
      {"3", std::nullopt},
      {"a/3", std::nullopt},
      {" 3/12", std::nullopt},
      {"1/2000000", std::nullopt},
  };
  for (const auto& b : batches) {
    auto got = ParseBatch(b.value);
    EXPECT_EQ(got ? std::optional<int64_t>(got->index) : std::nullopt, b.index) << b.value;
  }
  // ValidTransferId refuses empty ids, spaces, slashes, CR/LF that could add a header line, and
  // ids longer than 64 characters.
  EXPECT_TRUE(ValidTransferId("0b7e9c1a-1f2d-4c3b-9a8e-123456789abc"));
  for (const char* bad : {"", "a b", "a/b", "x\r\nX-Evil: 1"})
    EXPECT_FALSE(ValidTransferId(bad)) << bad;
  EXPECT_FALSE(ValidTransferId(std::string(65, 'a')));
  // The cancel request has an empty body and closes its connection, and its features header lists
  // every extension this side speaks.
  EXPECT_EQ(BuildCancelRequest("192.168.1.44", 8922, "abc"),
            "POST /lumodesk/cancel HTTP/1.1\r\nHost: 192.168.1.44:8922\r\n"
            "X-Lumodesk-Transfer-Id: abc\r\n"
            "X-Lumodesk-Features: keep-alive, digest-on-demand, if-approved, transfer-control, "
            "batch\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace lumodesk::sync
